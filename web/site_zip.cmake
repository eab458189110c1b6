# Packs the site into its own zip in a fixed order with fixed times and
# modes, so two builds of one commit give the same bytes (as the Windows
# zip). Called with -DSOURCE_DIR= -DSITE_DIR= -DSTAGE_DIR= -DZIP=
cmake_minimum_required(VERSION 3.25)

include("${CMAKE_CURRENT_LIST_DIR}/../cmake/reproducible-zip.cmake")
brantix_zip_epoch(epoch "${SOURCE_DIR}")

set(entries index.html brantix.js brantix-engine.js brantix-engine.wasm brantix-wasm.js
    brantix-image-engine.js brantix-image-engine.wasm brantix-image-wasm.js style.css brantix.ico)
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
execute_process(COMMAND touch -d "@${epoch}" brantix-web WORKING_DIRECTORY "${STAGE_DIR}"
                COMMAND_ERROR_IS_FATAL ANY)
brantix_pack_zip(zip_hash "site zip" "${STAGE_DIR}" "${ZIP}" "${epoch}" ${paths})
get_filename_component(zip_name "${ZIP}" NAME)
message("Site: ${ZIP}\nSHA-256 of the site's files (the zip's SHA256SUMS) and of the zip:\n"
        "${sums}${zip_hash}  ${zip_name}")
