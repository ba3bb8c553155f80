# Doxygen's input filter for korvo's headers (Doxygen runs "awk -f comment_filter.awk FILE" and
# reads what it prints). The headers state their contracts in plain // comments, as the code base
# writes them everywhere; this turns them into documentation without changing a header:
#   - the comment that opens a header describes the file (@file), and the file and everything
#     it declares in namespace korvo join the page of its module, named by its folder;
#   - a comment right above a declaration documents it; a trailing comment after a member or an
#     enumerator ("int x;  // why") documents that member;
#   - a comment that stands alone (a blank line after it) describes the module on its page, in
#     the order of the header;
#   - characters Doxygen would read as commands, tags or links (\ @ < > & # % $) are written
#     as themselves, except inside `code` spans;
#   - an indented example or table (two blanks or more, after an empty comment line) is shown
#     as written, in a code block.
# Rules of dashes (// -----) and formatter switches are dropped.

function escape(text,    out, i, j, c, span, in_code) {
  out = ""
  in_code = 0
  for (i = 1; i <= length(text); i++) {
    c = substr(text, i, 1)
    if (c == "`") {
      in_code = !in_code
    } else if (c == "\"" && !in_code && (j = index(substr(text, i + 1), "\"")) > 0) {
      # Doxygen reads nothing in a quoted text, but a backslash before the closing quote would
      # escape that quote: a quoted text with a special character in it gets escaped quotes,
      # which open no quoted text, and its characters escaped as elsewhere.
      span = substr(text, i + 1, j - 1)
      out = out (span ~ /[\\@<>&#%$]/ ? "\\\"" escape(span) "\\\"" : "\"" span "\"")
      i += j
      continue
    } else if (!in_code && index("\\@<>&#%$", c) > 0) {
      out = out "\\"
    }
    out = out c
  }
  return out
}

# The comment's text: what follows "//" and one blank.
function comment_text(line) {
  sub(/^[ \t]*\/\/ ?/, "", line)
  return line
}

# The lines of the block as Doxygen is to read them: an indented run of lines (two blanks or
# more) that opens the block or follows an empty line is an example or a table, kept as written
# in a code block (indented two more, nothing escaped); every other line is text.
function render(    i, in_code) {
  in_code = 0
  for (i = 1; i <= count; i++) {
    if (lines[i] ~ /^  / && (in_code || i == 1 || lines[i - 1] ~ /^[ \t]*$/)) {
      in_code = 1
      shown[i] = "  " lines[i]
    } else {
      in_code = lines[i] ~ /^  / && in_code
      shown[i] = escape(lines[i])
    }
  }
}

function flush(kind,    i) {
  if (count == 0) return
  render()
  if (kind == "file") {
    print "/// @file"
    for (i = 1; i <= count; i++) print indent[i] "/// " shown[i]
    print "/// @ingroup " module
    # A chief header's opening comment is its module's contract: it opens the module's page.
    if (chief) {
      print ""
      print "/// @addtogroup " module
      print "/// @details"
      for (i = 1; i <= count; i++) print indent[i] "/// " shown[i]
    }
  } else if (kind == "module") {
    # A group cannot be added to itself: the open group is closed around the description.
    if (grouped) print "/** @} */"
    print "/// @addtogroup " module
    print "/// @details"
    for (i = 1; i <= count; i++) print indent[i] "/// " shown[i]
    if (grouped) open_group()
    else print ""
  } else {
    # Kept until the declarations it documents are known (end_run).
    docs = 0
    for (i = 1; i <= count; i++) doc[++docs] = indent[i] "/// " shown[i]
  }
  count = 0
}

# Prints one line of code: a trailing comment after a member, an enumerator or a parameter
# documents it, and the module's group opens and closes inside namespace korvo (Doxygen puts
# the members of a namespace block into a group only when the group is opened within it).
function code(line,    head, rest) {
  if (match(line, /[;,{][ \t]+\/\/ /)) {
    head = substr(line, 1, RSTART)
    rest = substr(line, RSTART + 1)
    sub(/^[ \t]+\/\/ /, "", rest)
    line = head "  ///< " escape(rest)
  }
  if (line ~ /^}  \/\/ namespace korvo/ && grouped) { print "/** @} */"; grouped = 0 }
  print line
  if (line ~ /^namespace korvo[a-z_:]* \{/ && !grouped) { open_group(); grouped = 1 }
}

# A comment above several declarations in a row ("// The module's start-up and shut-down."
# above XStart and XStop) documents each of them: it is written again above each, so that each
# is filed by its own kind (a function among the functions). A member group would take the
# comment for all its members, but Doxygen lists an unnamed group after the variables, where its
# functions read as variables.
function end_run(    i, j, start) {
  if (!running) return
  start = 1
  for (i = 1; i <= run; i++) {
    if (i == start)
      for (j = 1; j <= docs; j++) print doc[j]
    code(runs[i])
    if (runs[i] ~ /;[ \t]*(\/\/.*)?$/) start = i + 1
  }
  running = 0
  run = 0
  docs = 0
}

function open_group() {
  print ""
  print "/** @addtogroup " module
  print " *  @{"
  print " */"
}

BEGIN {
  count = 0
  top = 1
  grouped = 0
  running = 0
  run = 0
  docs = 0
  module = ""
}

FNR == 1 {
  top = 1
  grouped = 0
  count = 0
  module = FILENAME
  sub(/\/[^\/]*$/, "", module)
  sub(/^.*\//, "", module)
  # Named for the module's given name rather than a concern, as the install rules pick them:
  # _alloc.h, Korvo.h, _ASCIO.h, platform.h.
  name = FILENAME
  sub(/^.*\//, "", name)
  chief = name ~ /^[_A-Z]/ || name == module ".h"
}

/^[ \t]*\/\/ *-----/ || /^[ \t]*\/\/ clang-format (on|off)/ { end_run(); print ""; next }

/^[ \t]*\/\// {
  end_run()
  count++
  lines[count] = comment_text($0)
  match($0, /^[ \t]*/)
  indent[count] = substr($0, 1, RLENGTH)
  next
}

/^[ \t]*$/ {
  end_run()
  if (top) {
    if (count > 0) flush("file")
    else { print "/// @file"; print "/// @ingroup " module }
    top = 0
  } else {
    flush("module")
  }
  print
  next
}

{
  if (top) {
    if (count > 0) flush("file")
    else { print "/// @file"; print "/// @ingroup " module }
    top = 0
    code($0)
  } else if (count > 0) {
    flush("member")
    if ($0 ~ /[{}]/ || $0 ~ /^[ \t]*#/) {
      for (i = 1; i <= docs; i++) print doc[i]
      docs = 0
      code($0)
    } else {
      running = 1
      run = 1
      runs[1] = $0
    }
  } else if (running && $0 !~ /[{}]/ && $0 !~ /^[ \t]*#/) {
    runs[++run] = $0
  } else {
    end_run()
    code($0)
  }
}

END {
  end_run()
  flush("module")
  if (grouped) print "/** @} */"
}
