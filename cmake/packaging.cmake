# Install rules for the manual pages and the bash completion, and the Debian
# package: `cmake --install BUILD` puts the programs (their rules are in the
# top CMakeLists.txt), corvane.1, linkshed.1 and the completion in the usual
# places; `cpack -G DEB` in the build directory makes corvane_*.deb from the
# same rules.
include(GNUInstallDirs)

# Manual pages: compressed the way Debian ships them (gzip -9n: no name, no
# time stamp, so the package is the same from run to run) when gzip is there,
# else installed as they are; man reads both.
set(CORVANE_MAN_PAGES corvane.1 linkshed.1 linkshed-run.1)
find_program(CORVANE_GZIP gzip)
if(CORVANE_GZIP)
  set(CORVANE_MAN_OUTPUTS)
  foreach(page IN LISTS CORVANE_MAN_PAGES)
    set(source ${CMAKE_SOURCE_DIR}/docs/${page})
    set(packed ${CMAKE_BINARY_DIR}/man/${page}.gz)
    add_custom_command(
      OUTPUT ${packed}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
      COMMAND ${CMAKE_COMMAND} -E copy ${source} ${CMAKE_BINARY_DIR}/man/${page}
      COMMAND ${CORVANE_GZIP} -9nf ${CMAKE_BINARY_DIR}/man/${page}
      DEPENDS ${source}
      COMMENT "Compressing ${page}"
      VERBATIM)
    list(APPEND CORVANE_MAN_OUTPUTS ${packed})
  endforeach()
  add_custom_target(manpages ALL DEPENDS ${CORVANE_MAN_OUTPUTS})
  # The install test installs from the build tree, compressed pages included.
  if(TARGET e2e_tests)
    add_dependencies(e2e_tests manpages)
  endif()
  install(FILES ${CORVANE_MAN_OUTPUTS} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
else()
  list(TRANSFORM CORVANE_MAN_PAGES PREPEND ${CMAKE_SOURCE_DIR}/docs/)
  install(FILES ${CORVANE_MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

# The runner of linkshed scripts, beside the programs.
install(PROGRAMS ${CMAKE_SOURCE_DIR}/src/linkshed/linkshed-run DESTINATION ${CMAKE_INSTALL_BINDIR})

# bash-completion loads completions/<command> on the first Tab after it.
install(FILES ${CMAKE_SOURCE_DIR}/completion/corvane ${CMAKE_SOURCE_DIR}/completion/linkshed
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)

# ---- Debian package ------------------------------------------------------

set(CORVANE_PACKAGE_MAINTAINER "corvane developers <corvane@localhost.invalid>"
    CACHE STRING "Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME corvane)
set(CPACK_PACKAGE_VENDOR "corvane developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${CORVANE_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "command-line fetcher for web, FTP, news, POP3, time, finger and gopher")
set(CPACK_PACKAGE_DESCRIPTION
    "corvane fetches one URL per run and saves what it receives: a web page or\n"
    "file over HTTP/1.0 (optionally stripped of its markup, optionally listing\n"
    "the page's links), an FTP file, listing or every file matching a wildcard,\n"
    "the newsgroup list or a range of articles chosen by words in their\n"
    "subjects, a range of POP3 mail, the daytime of a server (optionally\n"
    "setting the local clock), a finger or gopher query, or a local file.\n"
    "It shows colour progress on the terminal, keeps an optional session log\n"
    "and ends a stalled run with a watchdog.\n"
    "\n"
    "linkshed turns the links of a saved HTML page into a script of corvane\n"
    "download lines.")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${CORVANE_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS bash-completion)
# linkshed-run schedules its downloads with GNU parallel, which brings files
# back from other machines with rsync.
set(CORVANE_RUNNER_DEPENDS "parallel")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS rsync)

# The run-time libraries are read from the programs by dpkg-shlibdeps (package
# dpkg-dev); without it the package names the libraries a g++ build links.
find_program(CORVANE_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(CORVANE_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "${CORVANE_RUNNER_DEPENDS}")
else()
  message(STATUS "dpkg-shlibdeps not found: the package depends on libc6, libstdc++6, libgcc-s1 and libssl3")
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= 2.34), libstdc++6 (>= 12), libgcc-s1 (>= 3.0), libssl3 (>= 3.0), ${CORVANE_RUNNER_DEPENDS}")
endif()

include(CPack)
