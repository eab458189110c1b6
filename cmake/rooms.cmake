# The rooms and what each may use, checked at configure time: a room's
# headers are visible only to the libraries that link it, so a link added
# against these rules is refused here, before any include can follow it.
#   core/   nothing of the others     image/  only core/
#   patch/  core/ and image/          files/  nothing of the engine
#   front ends (cli/, ui/, the page: brantix-engine, the core alone, and the
#   image worker's brantix-image-engine): the engine, never each other
set(brantix_room_brantix_core "")
set(brantix_room_brantix_image brantix_core)
set(brantix_room_brantix_patch brantix_core brantix_image)
set(brantix_room_brantix_file_io "")
set(brantix_room_brantix_cli brantix_core brantix_image brantix_patch brantix_file_io)
set(brantix_room_brantix_ui brantix_core)
set(brantix_room_brantix-engine brantix_core)
set(brantix_room_brantix-image-engine brantix_core brantix_image brantix_patch)
# Not rooms: build settings every target may take.
set(brantix_room_common brantix_warnings brantix_version)

function(brantix_check_rooms)
  foreach(room brantix_core brantix_image brantix_patch brantix_file_io brantix_cli brantix_ui
               brantix-engine brantix-image-engine)
    if(NOT TARGET ${room})
      continue()
    endif()
    get_target_property(links ${room} LINK_LIBRARIES)
    get_target_property(interface ${room} INTERFACE_LINK_LIBRARIES)
    foreach(link IN LISTS links interface)
      # $<LINK_ONLY:x> is how CMake records a static library's private link.
      string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" link "${link}")
      if(NOT link MATCHES "^brantix_" OR link IN_LIST brantix_room_common)
        continue()
      endif()
      if(NOT link IN_LIST brantix_room_${room})
        message(FATAL_ERROR "${room} links ${link}, which its room may not use "
                            "(cmake/rooms.cmake says what each room may use)")
      endif()
    endforeach()
  endforeach()
endfunction()
