# Run by cpack for the Debian package, on the staged installation before it is
# packed: marks the installation as the package manager's, so that the
# program never replaces it by itself, and adds lintian's overrides, which
# concern the package alone.
file(GLOB_RECURSE programs "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/bin/quorvane")
list(LENGTH programs count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "no single bin/quorvane in ${CPACK_TEMPORARY_INSTALL_DIRECTORY}: ${programs}")
endif()
get_filename_component(bin "${programs}" DIRECTORY)
get_filename_component(prefix "${bin}" DIRECTORY)
file(WRITE "${prefix}/lib/quorvane/package-manager"
  "This installation belongs to the system's package manager (dpkg); update it with apt.\n")
file(MAKE_DIRECTORY "${prefix}/share/lintian/overrides")
file(COPY_FILE "${CMAKE_CURRENT_LIST_DIR}/lintian-overrides"
  "${prefix}/share/lintian/overrides/quorvane")
