# `cmake --install` puts exactly brantix-cli, its man page and its bash
# completion under the prefix, and `cpack` makes a Debian package of the
# same three files.
# Called with -DBUILD_DIR= -DWORK_DIR= -DVERSION=
cmake_minimum_required(VERSION 3.25)
set(failures 0)
file(REMOVE_RECURSE "${WORK_DIR}")

set(prefix "${WORK_DIR}/prefix")
execute_process(COMMAND ${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${prefix}"
                RESULT_VARIABLE status OUTPUT_VARIABLE log ERROR_VARIABLE log)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${status}):\n${log}")
endif()
file(GLOB_RECURSE installed RELATIVE "${prefix}" "${prefix}/*")
list(SORT installed)
if(NOT installed STREQUAL
   "bin/brantix-cli;share/bash-completion/completions/brantix-cli;share/man/man1/brantix-cli.1")
  message(SEND_ERROR "installed: ${installed}")
  math(EXPR failures "${failures} + 1")
endif()
execute_process(COMMAND "${prefix}/bin/brantix-cli" --version OUTPUT_VARIABLE version_line)
if(NOT version_line STREQUAL "brantix-cli ${VERSION}\n")
  message(SEND_ERROR "installed brantix-cli --version: ${version_line}")
  math(EXPR failures "${failures} + 1")
endif()

execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE arch
                OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND cpack --config "${BUILD_DIR}/CPackConfig.cmake" -B "${WORK_DIR}/package"
                RESULT_VARIABLE status OUTPUT_VARIABLE log ERROR_VARIABLE log)
set(deb "${WORK_DIR}/package/brantix-cli_${VERSION}_${arch}.deb")
if(NOT status EQUAL 0 OR NOT EXISTS "${deb}")
  message(FATAL_ERROR "cpack (${status}) made no ${deb}:\n${log}")
endif()
execute_process(COMMAND dpkg-deb --field "${deb}" Package Version Architecture
                OUTPUT_VARIABLE fields)
if(NOT fields STREQUAL "Package: brantix-cli\nVersion: ${VERSION}\nArchitecture: ${arch}\n")
  message(SEND_ERROR "package fields:\n${fields}")
  math(EXPR failures "${failures} + 1")
endif()
execute_process(COMMAND dpkg-deb --contents "${deb}" OUTPUT_VARIABLE contents)
string(REGEX MATCHALL "\\./usr/[^\n]*[^/\n]\n" files "${contents}")
if(NOT files STREQUAL
   "./usr/bin/brantix-cli\n;./usr/share/bash-completion/completions/brantix-cli\n;./usr/share/man/man1/brantix-cli.1\n")
  message(SEND_ERROR "package files:\n${contents}")
  math(EXPR failures "${failures} + 1")
endif()

if(NOT failures EQUAL 0)
  message(FATAL_ERROR "${failures} problems with the install or the package")
endif()
file(REMOVE_RECURSE "${WORK_DIR}")
