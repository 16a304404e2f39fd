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

# The tests' time scale (tests/time_scale.hpp): every wait of the harnesses
# and every test's time limit follows the machine's load while the tests run,
# between 1 and 8 times an idle machine's. QUORVANE_TEST_TIME_SCALE, when
# given, is the least stretch.
set(quorvane_largest_time_scale 8)
set(quorvane_least_time_scale "$ENV{QUORVANE_TEST_TIME_SCALE}")
if(quorvane_least_time_scale MATCHES "^[1-9][0-9]*$"
   AND quorvane_least_time_scale GREATER quorvane_largest_time_scale)
  set(quorvane_largest_time_scale ${quorvane_least_time_scale})
endif()

# quorvane_scaled_seconds(OUT SECONDS): the CTest time-out of a test that may
# run SECONDS on an idle machine and ends its own waits, at the largest stretch.
function(quorvane_scaled_seconds out seconds)
  math(EXPR scaled "${seconds} * ${quorvane_largest_time_scale}")
  set(${out} ${scaled} PARENT_SCOPE)
endfunction()

# quorvane_add_test_within(NAME name SECONDS s COMMAND ... [WORKING_DIRECTORY dir]):
# a test that may run S seconds on an idle machine, stretched by the load
# while it runs (tests/load_deadline.sh ends it when it runs longer). CTest's
# own time-out is only the backstop, at the largest stretch: a time-out taken
# when the tests start would not follow a load that comes later.
function(quorvane_add_test_within)
  cmake_parse_arguments(arg "" "NAME;SECONDS;WORKING_DIRECTORY" "COMMAND" ${ARGN})
  set(directory)
  if(arg_WORKING_DIRECTORY)
    set(directory WORKING_DIRECTORY ${arg_WORKING_DIRECTORY})
  endif()
  add_test(NAME ${arg_NAME}
    COMMAND ${PROJECT_SOURCE_DIR}/tests/load_deadline.sh ${arg_SECONDS} ${arg_COMMAND}
    ${directory})
  math(EXPR backstop "${arg_SECONDS} * ${quorvane_largest_time_scale} + 60")
  set_tests_properties(${arg_NAME} PROPERTIES TIMEOUT ${backstop})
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
