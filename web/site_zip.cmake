# Packs the site into its own zip in a fixed order with fixed times and
# modes, so two builds of one commit give the same bytes (as the Windows
# zip). Called with -DSOURCE_DIR= -DSITE_DIR= -DSTAGE_DIR= -DZIP=
cmake_minimum_required(VERSION 3.25)

set(epoch "$ENV{SOURCE_DATE_EPOCH}")
if(NOT epoch MATCHES "^[0-9]+$")
  execute_process(COMMAND git -C "${SOURCE_DIR}" log -1 --format=%ct
                  OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(NOT epoch MATCHES "^[0-9]+$")
    set(epoch 315532800)
  endif()
endif()
find_program(zip_program zip)
if(NOT zip_program)
  message(FATAL_ERROR "site zip: the zip program is missing (Debian package zip)")
endif()

set(entries index.html brantix.js brantix-engine.js brantix-engine.wasm brantix-wasm.js style.css brantix.ico)
file(REMOVE_RECURSE "${STAGE_DIR}")
file(MAKE_DIRECTORY "${STAGE_DIR}/brantix-web")
set(sums "")
set(paths)
foreach(name IN LISTS entries)
  file(COPY_FILE "${SITE_DIR}/${name}" "${STAGE_DIR}/brantix-web/${name}")
  file(CHMOD "${STAGE_DIR}/brantix-web/${name}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  file(SHA256 "${SITE_DIR}/${name}" hash)
  string(APPEND sums "${hash}  ${name}\n")
  list(APPEND paths "brantix-web/${name}")
endforeach()
file(WRITE "${STAGE_DIR}/brantix-web/SHA256SUMS" "${sums}")
file(CHMOD "${STAGE_DIR}/brantix-web/SHA256SUMS" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
list(APPEND paths brantix-web/SHA256SUMS)
execute_process(COMMAND touch -d "@${epoch}" brantix-web ${paths} WORKING_DIRECTORY "${STAGE_DIR}"
                COMMAND_ERROR_IS_FATAL ANY)
file(REMOVE "${ZIP}")
execute_process(COMMAND env TZ=UTC0 "${zip_program}" -q -X -D "${ZIP}" ${paths}
                WORKING_DIRECTORY "${STAGE_DIR}" COMMAND_ERROR_IS_FATAL ANY)
file(SHA256 "${ZIP}" zip_hash)
get_filename_component(zip_name "${ZIP}" NAME)
message("Site: ${ZIP}\nSHA-256 of the site's files (the zip's SHA256SUMS) and of the zip:\n"
        "${sums}${zip_hash}  ${zip_name}")
