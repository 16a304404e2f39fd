# The program `quorvane`: start-up, the shell and the compiled-in interface.
#
# The interface is built with its own tool chain (npm run build in ui/) into the
# build folder, every output file is compressed by quorvane_embed into one
# generated source, and that source is compiled into the program. The list of
# files comes from the build output, never from this file.

find_program(QUORVANE_NPM npm REQUIRED)

set(quorvane_ui_dir ${PROJECT_SOURCE_DIR}/ui)
set(quorvane_ui_dist ${PROJECT_BINARY_DIR}/ui-dist)
set(quorvane_ui_stamp ${PROJECT_BINARY_DIR}/ui-dist.stamp)
set(quorvane_interface_cpp ${PROJECT_BINARY_DIR}/generated/interface_files.cpp)

file(GLOB_RECURSE quorvane_ui_sources CONFIGURE_DEPENDS ${quorvane_ui_dir}/src/* ${quorvane_ui_dir}/public/*)
list(APPEND quorvane_ui_sources
  ${quorvane_ui_dir}/index.html
  ${quorvane_ui_dir}/vite.config.ts
  ${quorvane_ui_dir}/package-lock.json)

# Built into the build folder rather than ui/dist, so that several build
# folders never write the same output at once.
add_custom_command(
  OUTPUT ${quorvane_ui_stamp}
  COMMAND ${QUORVANE_NPM} run --silent build -- --outDir ${quorvane_ui_dist} --emptyOutDir
          --logLevel warn
  COMMAND ${CMAKE_COMMAND} -E touch ${quorvane_ui_stamp}
  WORKING_DIRECTORY ${quorvane_ui_dir}
  DEPENDS ${quorvane_ui_sources}
  COMMENT "Building the interface"
  VERBATIM)

add_custom_command(
  OUTPUT ${quorvane_interface_cpp}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/generated
  COMMAND quorvane_embed ${quorvane_ui_dist} ${quorvane_interface_cpp}
  DEPENDS ${quorvane_ui_stamp} quorvane_embed
  COMMENT "Compressing the interface files"
  VERBATIM)

quorvane_library(qv_interface_files
  SOURCES ${quorvane_interface_cpp}
  LIBS qv_shell)

set(quorvane_startup_sources
  ${CMAKE_CURRENT_LIST_DIR}/main.cpp
  ${CMAKE_CURRENT_LIST_DIR}/startup.cpp
  ${CMAKE_CURRENT_LIST_DIR}/self_check.cpp
  ${CMAKE_CURRENT_LIST_DIR}/app_context.cpp)
set(quorvane_startup_libs qv_shell qv_interface_files qv_folders qv_process PkgConfig::BROTLI)

# The dispatcher is linked once it exists; until then (or with
# QUORVANE_NO_DISPATCH, for working on the shell alone) every call is answered
# "Command {name} not found".
option(QUORVANE_NO_DISPATCH "Build the program without the dispatcher" OFF)
if(EXISTS ${CMAKE_CURRENT_LIST_DIR}/dispatch.cmake AND NOT QUORVANE_NO_DISPATCH)
  list(APPEND quorvane_startup_sources ${CMAKE_CURRENT_LIST_DIR}/command_bridge.cpp)
  list(APPEND quorvane_startup_libs qv_dispatch qv_json)
  set(QUORVANE_HAVE_DISPATCH ON)
else()
  set(QUORVANE_HAVE_DISPATCH OFF)
endif()

add_executable(quorvane ${quorvane_startup_sources})
target_include_directories(quorvane PRIVATE ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(quorvane PRIVATE ${quorvane_startup_libs})
# The one version of the program: what --version prints, what the window's
# bridge tells the interface and what the update check compares.
target_compile_definitions(quorvane PRIVATE
  QUORVANE_VERSION="${PROJECT_VERSION}"
  QUORVANE_VERSION_MAJOR=${PROJECT_VERSION_MAJOR}
  QUORVANE_VERSION_MINOR=${PROJECT_VERSION_MINOR}
  QUORVANE_VERSION_MICRO=${PROJECT_VERSION_PATCH})
if(QUORVANE_HAVE_DISPATCH)
  target_compile_definitions(quorvane PRIVATE QUORVANE_HAVE_DISPATCH)
endif()
# The end-to-end tests expect answers of real commands only with the dispatcher.
set_property(GLOBAL PROPERTY QUORVANE_HAVE_DISPATCH ${QUORVANE_HAVE_DISPATCH})
