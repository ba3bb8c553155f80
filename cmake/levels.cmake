# The module levels, the one table of them: the build refuses a dependency on a module of the
# same or a higher level, and the include check holds every #include to the declared
# dependencies. A module uses only lower levels; none reaches up.
#
#   level  modules
#   0      platform
#   1      core
#   2      shims, hashing
#   3      strings
#   4      containers, time
#   5      polling
#   6      env
#   7      console, pipes
#   8      startup
#   9      app
set(KORVO_LEVEL_platform 0)
set(KORVO_LEVEL_core 1)
set(KORVO_LEVEL_shims 2)
set(KORVO_LEVEL_hashing 2)
set(KORVO_LEVEL_strings 3)
set(KORVO_LEVEL_containers 4)
set(KORVO_LEVEL_time 4)
set(KORVO_LEVEL_polling 5)
set(KORVO_LEVEL_env 6)
set(KORVO_LEVEL_console 7)
set(KORVO_LEVEL_pipes 7)
set(KORVO_LEVEL_startup 8)
set(KORVO_LEVEL_app 9)
