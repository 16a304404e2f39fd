# Run by cpack for the Debian package, on the staged installation before it is
# packed: the package depends on what the build names
# (CPACK_DEBIAN_PACKAGE_DEPENDS), then on the libraries that dpkg-shlibdeps
# reads off its dynamically linked programs (the program and wrangler's
# workerd), in the order CPack's own reading gives.
#
# CPack's own reading runs `file` once for every installed file, some 1,500
# with wrangler's packages, which is most of the package's time on a busy
# machine; here the programs are found by their ELF header, and `file` and
# dpkg-shlibdeps run once each.
file(GLOB_RECURSE installed LIST_DIRECTORIES false "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")
set(elf_files)
foreach(path IN LISTS installed)
  if(IS_SYMLINK "${path}")
    continue()
  endif()
  file(READ "${path}" magic LIMIT 4 HEX)
  if(magic STREQUAL "7f454c46")
    list(APPEND elf_files "${path}")
  endif()
endforeach()

find_program(QUORVANE_FILE_TOOL file REQUIRED)
find_program(QUORVANE_SHLIBDEPS dpkg-shlibdeps REQUIRED)
execute_process(COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C ${QUORVANE_FILE_TOOL} -N -F "\t" ${elf_files}
  OUTPUT_VARIABLE descriptions RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "file could not describe ${elf_files}")
endif()
string(REPLACE "\n" ";" descriptions "${descriptions}")
set(programs)
foreach(line IN LISTS descriptions)
  if(line MATCHES "^([^\t]+)\t.*ELF.*dynamically linked")
    list(APPEND programs "${CMAKE_MATCH_1}")
  endif()
endforeach()
if(NOT programs)
  message(FATAL_ERROR "no dynamically linked program in ${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
endif()

# dpkg-shlibdeps wants a source package's control file in its working folder;
# this one lies beside the staged package, not in it.
set(work "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/../shlibdeps")
file(MAKE_DIRECTORY "${work}/debian")
file(WRITE "${work}/debian/control" "")
execute_process(COMMAND ${QUORVANE_SHLIBDEPS} --ignore-missing-info -O ${programs}
  WORKING_DIRECTORY "${work}"
  OUTPUT_VARIABLE found ERROR_VARIABLE errors RESULT_VARIABLE status
  OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "dpkg-shlibdeps failed on ${programs}: ${errors}")
endif()
string(REGEX REPLACE "^.*Depends=" "" libraries "${found}")
if(CPACK_DEBIAN_PACKAGE_DEPENDS)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "${CPACK_DEBIAN_PACKAGE_DEPENDS}, ${libraries}")
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "${libraries}")
endif()
message(STATUS "Depends: ${CPACK_DEBIAN_PACKAGE_DEPENDS}")
