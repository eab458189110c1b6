# The site's zip is the same bytes however often and wherever it is packed:
# two packings from copies of the site with other file times and another
# stage folder. Called with -DSOURCE_DIR= -DSITE_DIR= -DWORK_DIR=
file(REMOVE_RECURSE "${WORK_DIR}")
foreach(run one two)
  file(COPY "${SITE_DIR}/" DESTINATION "${WORK_DIR}/${run}/site")
endforeach()
execute_process(COMMAND touch -d "2001-02-03 04:05:06" ${WORK_DIR}/two/site/index.html
                ${WORK_DIR}/two/site/brantix-engine.wasm COMMAND_ERROR_IS_FATAL ANY)
foreach(run one two)
  execute_process(COMMAND ${CMAKE_COMMAND} "-DSOURCE_DIR=${SOURCE_DIR}" "-DSITE_DIR=${WORK_DIR}/${run}/site"
                  "-DSTAGE_DIR=${WORK_DIR}/${run}/stage" "-DZIP=${WORK_DIR}/${run}/site.zip"
                  -P "${SOURCE_DIR}/web/site_zip.cmake" COMMAND_ERROR_IS_FATAL ANY OUTPUT_QUIET ERROR_QUIET)
  file(SHA256 "${WORK_DIR}/${run}/site.zip" hash_${run})
endforeach()
if(NOT hash_one STREQUAL hash_two)
  message(FATAL_ERROR "two packings of one site differ: ${hash_one} ${hash_two}")
endif()
execute_process(COMMAND unzip -Z1 "${WORK_DIR}/one/site.zip" OUTPUT_VARIABLE names COMMAND_ERROR_IS_FATAL ANY)
foreach(name index.html brantix.js brantix-engine.js brantix-engine.wasm brantix-wasm.js
             brantix-image-engine.js brantix-image-engine.wasm brantix-image-wasm.js style.css
             brantix.ico SHA256SUMS)
  if(NOT names MATCHES "brantix-web/${name}\n")
    message(FATAL_ERROR "the zip lacks ${name}:\n${names}")
  endif()
endforeach()
message("site zip: ${hash_one}")
