# Adds every direct sub-folder of DIR that has a CMakeLists.txt.
function(quorvane_add_area_folders dir)
  file(GLOB children LIST_DIRECTORIES true CONFIGURE_DEPENDS ${dir}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY ${child} AND EXISTS ${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# The tests' time scale (tests/time_scale.hpp): scripts/test sets
# QUORVANE_TEST_TIME_SCALE from the machine before configuring, and every
# test's CTest time-out grows with the waits inside it.
set(quorvane_test_time_scale 1)
if(DEFINED ENV{QUORVANE_TEST_TIME_SCALE} AND "$ENV{QUORVANE_TEST_TIME_SCALE}" MATCHES "^[1-9][0-9]*$")
  set(quorvane_test_time_scale $ENV{QUORVANE_TEST_TIME_SCALE})
endif()

# quorvane_scaled_seconds(OUT SECONDS): SECONDS of an idle machine, on this one.
function(quorvane_scaled_seconds out seconds)
  math(EXPR scaled "${seconds} * ${quorvane_test_time_scale}")
  set(${out} ${scaled} PARENT_SCOPE)
endfunction()

# quorvane_library(NAME SOURCES ... [LIBS ...]): one area library; headers are
# included as "area/file.hpp" from src/.
function(quorvane_library name)
  cmake_parse_arguments(arg "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} STATIC ${arg_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${arg_LIBS})
endfunction()

# quorvane_test(NAME LABELS ... SOURCES ... [LIBS ...] [ENVIRONMENT ...]):
# a GoogleTest program whose cases are registered with CTest under LABELS.
function(quorvane_test name)
  cmake_parse_arguments(arg "" "" "LABELS;SOURCES;LIBS;ENVIRONMENT" ${ARGN})
  add_executable(${name} ${arg_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${arg_LIBS} GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    QUORVANE_SOURCE_DIR="${PROJECT_SOURCE_DIR}" QUORVANE_BINARY_DIR="${PROJECT_BINARY_DIR}")
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS "${arg_LABELS}" ENVIRONMENT "${arg_ENVIRONMENT}")
endfunction()
