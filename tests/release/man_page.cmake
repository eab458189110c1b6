# The man page renders without a warning, has the usual sections, and names
# exactly the options --help names: a new option fails here until the page
# documents it; the same for the CLI guide, docs/cli.md. Called with
# -DEXE=brantix-cli -DPAGE=brantix-cli.1 -DGUIDE=docs/cli.md
cmake_minimum_required(VERSION 3.25)
set(failures 0)

# Options as words of their own: --name or -x, not the hyphen in brantix-cli
# or 24-bit, nor a lone - or --.
function(options_in text out)
  string(REGEX MATCHALL "(^|[] \t\n[(,|`])--?[A-Za-z][A-Za-z0-9-]*" found "${text}")
  list(TRANSFORM found REPLACE "^[] \t\n[(,|`]" "")
  list(REMOVE_DUPLICATES found)
  list(SORT found)
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

execute_process(COMMAND "${EXE}" --help OUTPUT_VARIABLE help RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${EXE} --help exited with ${status}")
endif()
file(READ "${PAGE}" page)

# The page carries the version --version prints, every placeholder filled.
execute_process(COMMAND "${EXE}" --version OUTPUT_VARIABLE version_line)
string(REGEX MATCH "[0-9][0-9.]*" version "${version_line}")
string(REGEX MATCH "\n\\.TH [^\n]*" title "\n${page}")
if(version STREQUAL "" OR NOT title MATCHES "Brantix ${version}\"")
  message(SEND_ERROR "the page's .TH line [${title}] does not carry version ${version}")
  math(EXPR failures "${failures} + 1")
endif()
if(page MATCHES "@[A-Z_]+@")
  message(SEND_ERROR "the page holds an unfilled placeholder: ${CMAKE_MATCH_0}")
  math(EXPR failures "${failures} + 1")
endif()

execute_process(COMMAND groff -man -ww -z "${PAGE}" RESULT_VARIABLE status
                OUTPUT_VARIABLE groff_out ERROR_VARIABLE groff_out)
if(NOT status EQUAL 0 OR NOT groff_out STREQUAL "")
  message(SEND_ERROR "groff -man -ww -z ${PAGE} (${status}):\n${groff_out}")
  math(EXPR failures "${failures} + 1")
endif()

set(expected NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" EXAMPLES)
string(REGEX MATCHALL "\n\\.SH [^\n]*" headings "\n${page}")
list(TRANSFORM headings REPLACE "^\n\\.SH \"?([^\"]*)\"?$" "\\1")
if(NOT headings STREQUAL expected)
  message(SEND_ERROR "sections: ${headings}\nexpected: ${expected}")
  math(EXPR failures "${failures} + 1")
endif()

# The page's text with hyphens and font changes as a reader sees them.
string(REPLACE "\\-" "-" text "${page}")
string(REGEX REPLACE "\\\\f[BIRP]" "" text "${text}")
options_in("${help}" help_options)
options_in("${text}" page_options)
set(only_help ${help_options})
list(REMOVE_ITEM only_help ${page_options})
set(only_page ${page_options})
list(REMOVE_ITEM only_page ${help_options})
if(only_help)
  message(SEND_ERROR "in --help but not in ${PAGE}: ${only_help}")
  math(EXPR failures "${failures} + 1")
endif()
if(only_page)
  message(SEND_ERROR "in ${PAGE} but not in --help: ${only_page}")
  math(EXPR failures "${failures} + 1")
endif()

# An example pasted into a shell runs as shown: a # after a blank, which
# the shell takes for a comment, is quoted.
string(REPLACE "\\(aq" "'" shown "${text}")
string(REGEX MATCHALL "\n\\$ [^\n]*" example_lines "\n${shown}")
foreach(example IN LISTS example_lines)
  string(REGEX REPLACE "'[^']*'" "''" unquoted "${example}")
  if(unquoted MATCHES "[ \t]#")
    message(SEND_ERROR "the page's example [${example}] has an unquoted # after a blank")
    math(EXPR failures "${failures} + 1")
  endif()
endforeach()
if(NOT example_lines)
  message(SEND_ERROR "no \"$ \" example lines found in ${PAGE}")
  math(EXPR failures "${failures} + 1")
endif()

# The guide, as text: its options are what --help names, no more, no less.
file(READ "${GUIDE}" guide)
options_in("${guide}" guide_options)
set(only_help ${help_options})
list(REMOVE_ITEM only_help ${guide_options})
set(only_guide ${guide_options})
list(REMOVE_ITEM only_guide ${help_options})
if(only_help)
  message(SEND_ERROR "in --help but not in ${GUIDE}: ${only_help}")
  math(EXPR failures "${failures} + 1")
endif()
if(only_guide)
  message(SEND_ERROR "in ${GUIDE} but not in --help: ${only_guide}")
  math(EXPR failures "${failures} + 1")
endif()
if(NOT help_options)
  message(SEND_ERROR "no options found in --help")
  math(EXPR failures "${failures} + 1")
endif()

if(NOT failures EQUAL 0)
  message(FATAL_ERROR "${failures} problems with the man page or the guide")
endif()
message("options in both: ${help_options}")
