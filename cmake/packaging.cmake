# What ships. Windows: the release zip (target release-zip), the same bytes
# from the same commit wherever and whenever it is built. Linux:
# brantix-cli, its man page and bash completion for `cmake --install` and a Debian package
# for `cpack`.
if(WIN32)
  set(BRANTIX_ZIP "${CMAKE_BINARY_DIR}/${BRANTIX_ZIP_NAME}")
  # Always runs, so the workflow prints the checksums every time; packing
  # a megabyte costs well under a second.
  add_custom_target(release-zip
    COMMAND ${CMAKE_COMMAND} "-DSOURCE_DIR=${PROJECT_SOURCE_DIR}"
            "-DSTAGE_DIR=${CMAKE_BINARY_DIR}/release-zip"
            "-DPROGRAMS=$<TARGET_FILE:brantix>|$<TARGET_FILE:brantix-cli>"
            "-DZIP=${BRANTIX_ZIP}" -P "${PROJECT_SOURCE_DIR}/cmake/release-zip.cmake"
    VERBATIM)
  add_dependencies(release-zip brantix brantix-cli)
else()
  include(GNUInstallDirs)
  configure_file(docs/brantix-cli.1 "${CMAKE_BINARY_DIR}/brantix-cli.1" @ONLY)
  install(TARGETS brantix-cli RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
  install(FILES "${CMAKE_BINARY_DIR}/brantix-cli.1" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
  # Where bash-completion loads a command's script from on first use.
  install(FILES cli/brantix-cli.bash DESTINATION "${CMAKE_INSTALL_DATADIR}/bash-completion/completions"
          RENAME brantix-cli)

  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGE_NAME brantix-cli)
  set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "encode and decode ARM branch instructions")
  set(CPACK_PACKAGE_CONTACT "Brantix developers")
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION devel)
  set(CPACK_STRIP_FILES ON)
  # dpkg-shlibdeps (dpkg-dev) finds the exact library versions; without it
  # the libraries a g++ program links are named by hand.
  find_program(BRANTIX_DPKG_SHLIBDEPS dpkg-shlibdeps)
  if(BRANTIX_DPKG_SHLIBDEPS)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  else()
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libgcc-s1, libstdc++6")
  endif()
  include(CPack)
endif()
