# What both zips share: the time every entry carries and the packing itself,
# so two builds of one commit give the same bytes. Info-ZIP's -X leaves out
# the uid, gid and access times that CMake's own zip writer stores; TZ=UTC0
# because a zip holds local time.

# SOURCE_DATE_EPOCH when given, else the commit time, else 1980-01-01, the
# earliest time a zip entry can hold.
function(brantix_zip_epoch out source_dir)
  set(epoch "$ENV{SOURCE_DATE_EPOCH}")
  if(NOT epoch MATCHES "^[0-9]+$")
    execute_process(COMMAND git -C "${source_dir}" log -1 --format=%ct
                    OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(NOT epoch MATCHES "^[0-9]+$")
      set(epoch 315532800)
    endif()
  endif()
  set(${out} "${epoch}" PARENT_SCOPE)
endfunction()

# The entries (paths under stage_dir, in this order) stamped with epoch and
# packed into zip; zip's SHA-256 in out.
function(brantix_pack_zip out what stage_dir zip epoch)
  find_program(zip_program zip)
  if(NOT zip_program)
    message(FATAL_ERROR "${what}: the zip program is missing (Debian package zip)")
  endif()
  execute_process(COMMAND touch -d "@${epoch}" ${ARGN} WORKING_DIRECTORY "${stage_dir}"
                  COMMAND_ERROR_IS_FATAL ANY)
  # zip adds to an archive that exists; start from nothing.
  file(REMOVE "${zip}")
  execute_process(COMMAND env TZ=UTC0 "${zip_program}" -q -X -D "${zip}" ${ARGN}
                  WORKING_DIRECTORY "${stage_dir}" COMMAND_ERROR_IS_FATAL ANY)
  file(SHA256 "${zip}" hash)
  set(${out} "${hash}" PARENT_SCOPE)
endfunction()
