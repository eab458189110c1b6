# The examples of the user docs, run as a reader would paste them: each
# "$ " line of a ```console block runs in sh with the built brantix-cli
# first on PATH, and must print the lines after it (its standard output,
# then its standard error) up to the next "$ " line or the block's end. A
# command exits 0 unless it ends in "# exit status N". The commands of one
# file run in turn in one empty folder, so an example may use a file an
# earlier one wrote.
# Called with -DEXE=brantix-cli -DROOT=folder -DPAGES=README.md|docs/cli.md
# -DWORK_DIR=folder
cmake_minimum_required(VERSION 3.25)

get_filename_component(bin "${EXE}" DIRECTORY)
get_filename_component(name "${EXE}" NAME)
if(NOT name STREQUAL "brantix-cli")
  message(FATAL_ERROR "EXE must be the program named brantix-cli, not ${name}")
endif()

set(failures 0)
set(total 0)

# Runs one example; its expected output is in `expected` (lines, each
# ending in a newline).
function(run_example page number command expected)
  string(REGEX MATCH "# exit status ([0-9]+)[ \t]*$" annotated "${command}")
  set(want_status 0)
  if(annotated)
    set(want_status "${CMAKE_MATCH_1}")
  endif()
  execute_process(COMMAND env "PATH=${bin}:$ENV{PATH}" sh -c "${command}"
                  WORKING_DIRECTORY "${work}" RESULT_VARIABLE status
                  OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(got "${out}${err}")
  if(NOT status STREQUAL want_status OR NOT got STREQUAL expected)
    message(SEND_ERROR "${page}:${number}: $ ${command}\n"
                       "exited ${status} (expected ${want_status}) and printed\n${got}"
                       "instead of\n${expected}")
    math(EXPR count "${failures} + 1")
    set(failures ${count} PARENT_SCOPE)
  endif()
endfunction()

string(REPLACE "|" ";" pages "${PAGES}")
foreach(page IN LISTS pages)
  set(work "${WORK_DIR}/${page}.examples")
  file(REMOVE_RECURSE "${work}")
  file(MAKE_DIRECTORY "${work}")
  file(READ "${ROOT}/${page}" text)
  # Lines as offsets: a CMake list cannot hold Markdown (a lone [ joins
  # two elements).
  set(in_console FALSE)
  set(command "")
  set(expected "")
  set(examples 0)
  set(offset 0)
  set(number 0)
  string(LENGTH "${text}" size)
  while(offset LESS size)
    string(SUBSTRING "${text}" ${offset} -1 rest)
    string(FIND "${rest}" "\n" length)
    if(length EQUAL -1)
      string(LENGTH "${rest}" length)
    endif()
    string(SUBSTRING "${rest}" 0 ${length} line)
    math(EXPR offset "${offset} + ${length} + 1")
    math(EXPR number "${number} + 1")
    if(NOT in_console)
      if(line MATCHES "^```console[ \t]*$")
        set(in_console TRUE)
      endif()
      continue()
    endif()
    if(line MATCHES "^```" OR line MATCHES "^\\$ ")
      if(NOT command STREQUAL "")
        run_example("${page}" ${command_line} "${command}" "${expected}")
        math(EXPR examples "${examples} + 1")
      endif()
      set(command "")
      set(expected "")
      if(line MATCHES "^```")
        set(in_console FALSE)
      else()
        string(SUBSTRING "${line}" 2 -1 command)
        set(command_line ${number})
      endif()
    elseif(command STREQUAL "")
      message(SEND_ERROR "${page}:${number}: output before any \"$ \" command: ${line}")
      math(EXPR failures "${failures} + 1")
    else()
      string(APPEND expected "${line}\n")
    endif()
  endwhile()
  if(in_console)
    message(SEND_ERROR "${page}: a ```console block is not closed")
    math(EXPR failures "${failures} + 1")
  endif()
  if(examples EQUAL 0)
    message(SEND_ERROR "${page}: no examples found (```console blocks of \"$ \" lines)")
    math(EXPR failures "${failures} + 1")
  endif()
  message("${page}: ${examples} examples")
  math(EXPR total "${total} + ${examples}")
endforeach()

if(NOT failures EQUAL 0)
  message(FATAL_ERROR "${failures} problems with the docs' examples")
endif()
message("all ${total} examples print what the docs say")
