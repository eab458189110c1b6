# Builds the release twice, from two copies of the source tree at paths of
# different lengths and at different seconds, and checks that the exes and
# the zip come out byte for byte the same, with no link time stamp and no
# build folder inside. Called with -DSOURCE_DIR= -DWORK_DIR= -DZIP_NAME=
cmake_minimum_required(VERSION 3.25)

set(clones "${WORK_DIR}/a" "${WORK_DIR}/second-clone/somewhere/deeper")
set(outputs ui/brantix.exe cli/brantix-cli.exe ${ZIP_NAME})

# The working tree as it is (build output aside), with .git so the commit
# time is read as in a real clone.
file(GLOB entries LIST_DIRECTORIES true "${SOURCE_DIR}/*" "${SOURCE_DIR}/.*")
list(FILTER entries EXCLUDE REGEX "/build$")
file(REMOVE_RECURSE "${WORK_DIR}")

set(failures 0)
set(last_second "")
foreach(clone IN LISTS clones)
  file(MAKE_DIRECTORY "${clone}")
  file(COPY ${entries} DESTINATION "${clone}")
  # A link time stamp would differ between the two builds only if they
  # fall in different seconds.
  string(TIMESTAMP second "%s")
  while(second STREQUAL last_second)
    execute_process(COMMAND ${CMAKE_COMMAND} -E sleep 0.2)
    string(TIMESTAMP second "%s")
  endwhile()
  set(last_second "${second}")
  execute_process(COMMAND ${CMAKE_COMMAND} --workflow --preset release
                  WORKING_DIRECTORY "${clone}" RESULT_VARIABLE status
                  OUTPUT_VARIABLE log ERROR_VARIABLE log)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "release build in ${clone} failed (${status}):\n${log}")
  endif()
endforeach()

list(GET clones 0 first)
list(GET clones 1 second)
foreach(output IN LISTS outputs)
  set(one "${first}/build/release/${output}")
  set(two "${second}/build/release/${output}")
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files "${one}" "${two}"
                  RESULT_VARIABLE differ)
  if(NOT differ EQUAL 0)
    message(SEND_ERROR "${output} differs between ${first} and ${second}")
    math(EXPR failures "${failures} + 1")
  endif()
endforeach()

foreach(exe ui/brantix.exe cli/brantix-cli.exe)
  set(path "${second}/build/release/${exe}")
  # TimeDateStamp of the COFF header: 8 bytes past the PE offset at 0x3C.
  file(READ "${path}" lfanew OFFSET 60 LIMIT 4 HEX)
  string(REGEX REPLACE "(..)(..)(..)(..)" "0x\\4\\3\\2\\1" lfanew "${lfanew}")
  math(EXPR stamp_offset "${lfanew} + 8")
  file(READ "${path}" stamp OFFSET ${stamp_offset} LIMIT 4 HEX)
  if(NOT stamp STREQUAL "00000000")
    message(SEND_ERROR "${exe}: link time stamp ${stamp}, expected none")
    math(EXPR failures "${failures} + 1")
  endif()
  file(STRINGS "${path}" paths REGEX "second-clone")
  if(paths)
    message(SEND_ERROR "${exe} holds its build folder: ${paths}")
    math(EXPR failures "${failures} + 1")
  endif()
endforeach()

# The entries and their order.
execute_process(COMMAND ${CMAKE_COMMAND} -E tar tf "${second}/build/release/${ZIP_NAME}"
                OUTPUT_VARIABLE listing OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status)
if(NOT status EQUAL 0
   OR NOT listing STREQUAL "brantix.exe\nbrantix-cli.exe\nREADME.txt\nbrantix-cli.txt\nSHA256SUMS")
  message(SEND_ERROR "zip entries:\n${listing}")
  math(EXPR failures "${failures} + 1")
endif()

# The guides as a Windows user opens them: the README and the CLI guide,
# not the development guide, with a byte order mark and CR LF only, and
# links to each other by the names they have in the zip.
set(unpacked "${WORK_DIR}/unpacked")
file(ARCHIVE_EXTRACT INPUT "${second}/build/release/${ZIP_NAME}" DESTINATION "${unpacked}")
foreach(pair "README.txt|README.md|brantix-cli.txt" "brantix-cli.txt|docs/cli.md|README.txt")
  string(REPLACE "|" ";" pair "${pair}")
  list(GET pair 0 name)
  list(GET pair 1 source)
  list(GET pair 2 other)
  # file(READ) drops CRs from text: the line ends are looked at as bytes,
  # a space after each, for an LF (0a) after a byte that is no CR (0d).
  file(READ "${unpacked}/${name}" bytes HEX)
  string(REGEX REPLACE "(..)" "\\1 " bytes "${bytes}")
  file(READ "${unpacked}/${name}" text)
  file(READ "${SOURCE_DIR}/${source}" original)
  string(REGEX MATCH "^[^\n]*" title "${original}")
  if(NOT bytes MATCHES "^ef bb bf " OR bytes MATCHES "([^0 ][^ ]|0[^d ]) 0a "
     OR NOT bytes MATCHES " 0d 0a " OR NOT text MATCHES "${title}\n"
     OR NOT text MATCHES "\\]\\(${other}")
    message(SEND_ERROR "${name} is not ${source} as CR LF text with a byte order mark, "
                       "linking to ${other}")
    math(EXPR failures "${failures} + 1")
  endif()
endforeach()

if(failures EQUAL 0)
  file(REMOVE_RECURSE "${WORK_DIR}")
else()
  message(FATAL_ERROR "${failures} differences; the two builds are kept in ${WORK_DIR}")
endif()
