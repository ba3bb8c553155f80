/* peak_rss PROGRAM ARGS...: runs the program and writes its peak resident set in KiB, as the
 * kernel accounts it for the ended child, to descriptor 3; the exit status is the program's.
 * The benchmark cannot read that figure for its own children: the kernel counts into a
 * child's peak the memory of the process image it replaces, which for a child of the
 * benchmark is the benchmark's. This program is static and small, so its own image adds
 * next to nothing. */
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc < 2) return 127;
  pid_t pid = fork();
  if (pid < 0) return 127;
  if (pid == 0) {
    close(3);
    execvp(argv[1], argv + 1);
    _exit(127);
  }
  int status = 0;
  struct rusage usage;
  if (wait4(pid, &status, 0, &usage) != pid) return 127;
  dprintf(3, "%ld\n", usage.ru_maxrss);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
