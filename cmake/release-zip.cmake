# Packs the release zip: the programs, the README and the CLI guide as text
# files and SHA256SUMS, in a fixed order with fixed times and modes, so two
# builds of one commit give the same bytes.
# Called with -DSOURCE_DIR= -DSTAGE_DIR= -DPROGRAMS=a|b -DZIP=
cmake_minimum_required(VERSION 3.25)

include("${CMAKE_CURRENT_LIST_DIR}/reproducible-zip.cmake")
brantix_zip_epoch(epoch "${SOURCE_DIR}")

file(REMOVE_RECURSE "${STAGE_DIR}")
file(MAKE_DIRECTORY "${STAGE_DIR}")
string(REPLACE "|" ";" programs "${PROGRAMS}")
set(entries)
set(sums "")
foreach(program IN LISTS programs)
  get_filename_component(name "${program}" NAME)
  file(COPY_FILE "${program}" "${STAGE_DIR}/${name}")
  file(CHMOD "${STAGE_DIR}/${name}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
       GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  file(SHA256 "${program}" hash)
  string(APPEND sums "${hash}  ${name}\n")
  list(APPEND entries "${name}")
endforeach()
# The guides as Notepad opens them on any Windows the exe runs on: .txt, CR
# LF (Notepad before Windows 10 shows LF text as one line) and a UTF-8 byte
# order mark (else it reads the text as the ANSI code page). Their links to
# each other name the files beside them.
string(ASCII 239 187 191 bom)
foreach(pair "README.md|README.txt" "docs/cli.md|brantix-cli.txt")
  string(REPLACE "|" ";" pair "${pair}")
  list(GET pair 0 source)
  list(GET pair 1 name)
  file(READ "${SOURCE_DIR}/${source}" text)
  string(REPLACE "](docs/cli.md" "](brantix-cli.txt" text "${text}")
  string(REPLACE "](../README.md" "](README.txt" text "${text}")
  string(REPLACE "\n" "\r\n" text "${text}")
  file(WRITE "${STAGE_DIR}/${name}" "${bom}${text}")
endforeach()
file(WRITE "${STAGE_DIR}/SHA256SUMS" "${sums}")
foreach(name README.txt brantix-cli.txt SHA256SUMS)
  file(CHMOD "${STAGE_DIR}/${name}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  list(APPEND entries "${name}")
endforeach()

brantix_pack_zip(zip_hash "release zip" "${STAGE_DIR}" "${ZIP}" "${epoch}" ${entries})
get_filename_component(zip_name "${ZIP}" NAME)
message("Release: ${ZIP}\nSHA-256 of the programs (the zip's SHA256SUMS) and of the zip:\n"
        "${sums}${zip_hash}  ${zip_name}")
