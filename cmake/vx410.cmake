# Adds every immediate subfolder of the current folder that has a CMakeLists.txt,
# so a new folder joins the build without editing its parent.
function(vx410_add_subdirs)
  file(GLOB children RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(dir ${children})
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
      add_subdirectory(${dir})
    endif()
  endforeach()
endfunction()

# vx410_test(NAME src... LIBS lib...): a GoogleTest program registered with CTest.
# Tests must not touch the user's registry or simulator state: each test sets
# VX410_REGISTRY, VX410_SIM_HOME and TMPDIR to private places of its own.
function(vx410_test name)
  cmake_parse_arguments(T "" "" "LIBS" ${ARGN})
  add_executable(${name} ${T_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  # Tests find the sources (scripts, fixtures) and the build output (driver,
  # tools) through these two definitions.
  target_compile_definitions(${name} PRIVATE
    VX410_TEST_SOURCE_DIR="${CMAKE_SOURCE_DIR}" VX410_TEST_BUILD_DIR="${CMAKE_BINARY_DIR}")
  # Parameterised cases are named by their name generators; a case without
  # one keeps its index rather than the raw bytes of its parameter.
  # Each test is labelled with its program, so that a build holding only some
  # programs (the thread sanitizer's) runs just theirs: ctest -L.
  gtest_discover_tests(${name}
    NO_PRETTY_VALUES
    PROPERTIES LABELS ${name}
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/tests
    DISCOVERY_TIMEOUT 60)
endfunction()
