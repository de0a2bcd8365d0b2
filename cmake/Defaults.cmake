# Flags every target of ours gets; third-party sources are built without them.
function(corvantique_defaults target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
endfunction()

# A library of ours: include/ is public, src/*.cpp are its sources.
#   corvantique_library(NAME db SOURCES ... DEPS ...)
function(corvantique_library)
  cmake_parse_arguments(L "" "NAME" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${L_NAME} STATIC ${L_SOURCES})
  target_include_directories(${L_NAME} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
  target_link_libraries(${L_NAME} PUBLIC ${L_DEPS} PRIVATE ${L_PRIVATE_DEPS})
  corvantique_defaults(${L_NAME})
endfunction()

# A GoogleTest program registered with CTest, case by case.
#   corvantique_test(NAME db_tests SOURCES ... DEPS ...)
function(corvantique_test)
  cmake_parse_arguments(T "" "NAME" "SOURCES;DEPS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  # A fuzz build keeps the unit tests defined (their CMake files refer to
  # them) but neither builds nor runs them.
  if(CORVANTIQUE_FUZZ)
    set_target_properties(${T_NAME} PROPERTIES EXCLUDE_FROM_ALL ON)
    return()
  endif()
  corvantique_defaults(${T_NAME})
  # The tests' own code at -O1 with line tables only: that halves a test
  # file's compile (code generation and debug information of GoogleTest's
  # templates were two thirds of it), while the code under test keeps the
  # build's flags. A Debug build keeps full debugging information.
  target_compile_options(${T_NAME} PRIVATE $<$<CONFIG:RelWithDebInfo>:-O1 -g1>)
  set_target_properties(${T_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  # Paths are compiled in: the discovered tests' properties take one
  # environment entry only.
  target_compile_definitions(${T_NAME} PRIVATE
    CORVANTIQUE_TEST_BIN_DIR="${CMAKE_BINARY_DIR}/bin"
    CORVANTIQUE_SOURCE_ROOT="${CMAKE_SOURCE_DIR}")
  gtest_discover_tests(${T_NAME}
    DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "CORVANTIQUE_DISCOVERY=0")
endfunction()
