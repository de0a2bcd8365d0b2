# Flags every target of ours gets; third-party sources are built without them.
# Line tables only in RelWithDebInfo: enough for profiles and backtraces,
# and against -g a unit compiles in two thirds of the time and a program
# links a tenth of the debugging data. A Debug build keeps full information.
function(corvantique_defaults target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic $<$<CONFIG:RelWithDebInfo>:-g1>)
endfunction()

# corvantique_listing(<file> <inputs...>): writes the list of inputs to
# <file>, touching it only when the list changes. Ninja reruns a command when
# an input is newer, not when one is gone, so a command over a globbed set
# names this file among its inputs to run again when a file is removed.
function(corvantique_listing file)
  string(REPLACE ";" "\n" listed "${ARGN}")
  file(CONFIGURE OUTPUT ${file} CONTENT "${listed}\n")
endfunction()

# A library of ours: include/ is public, src/*.cpp are its sources.
#   corvantique_library(NAME db SOURCES ... DEPS ...)
function(corvantique_library)
  cmake_parse_arguments(L "" "NAME" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${L_NAME} STATIC ${L_SOURCES})
  target_include_directories(${L_NAME} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
  target_link_libraries(${L_NAME} PUBLIC ${L_DEPS} PRIVATE ${L_PRIVATE_DEPS})
  corvantique_defaults(${L_NAME})
  # The standard headers every unit parses again (a third of a small unit's
  # compile), once per library.
  list(LENGTH L_SOURCES n)
  if(n GREATER_EQUAL 6)
    target_precompile_headers(${L_NAME} PRIVATE
      <tl/expected.hpp> <algorithm> <atomic> <chrono> <cstdint> <functional> <map> <memory> <mutex> <optional>
      <span> <string> <string_view> <unordered_map> <utility> <variant> <vector>)
  endif()
endfunction()

# The tests' own code at -Og with line tables only: against -O2 -g that
# halves a test file's compile (code generation and debug information of
# GoogleTest's templates were two thirds of it), and -Og takes a sixth less
# than -O1 (find_process_test.cpp: 11 s against 13 s). The code under test
# keeps the build's flags; a Debug build keeps full debugging information.
# -pthread in every configuration: some test programs take it from their
# libraries (GTK's flags), and the _REENTRANT it defines must be the same in
# the shared precompiled header and every test file, or GCC ignores the header.
# -Wno-subobject-linkage: the files of a test unit are included into it, so
# GCC takes each file's fixtures, whose bases are file-local, for a header's.
set(CORVANTIQUE_TEST_FLAGS -pthread -Wno-subobject-linkage $<$<CONFIG:RelWithDebInfo>:-Og -g1>)

# GoogleTest and the standard headers most test files take, parsed once for
# every test program: they were a third of a small test file's compile. The
# header is built in this one target and reused by every test, so the flags
# and the macros GoogleTest reads must be the tests' own (GCC refuses a
# precompiled header made with other ones, and -Winvalid-pch says so).
function(_corvantique_test_pch)
  if(TARGET corvantique_test_pch)
    return()
  endif()
  set(src ${CMAKE_BINARY_DIR}/corvantique_test_pch.cpp)
  if(NOT EXISTS ${src})
    file(WRITE ${src} "")
  endif()
  # An executable, so that it is compiled as position-independent executable
  # code like the tests.
  add_executable(corvantique_test_pch ${src})
  target_link_libraries(corvantique_test_pch PRIVATE GTest::gtest GTest::gtest_main)
  corvantique_defaults(corvantique_test_pch)
  target_compile_options(corvantique_test_pch PRIVATE ${CORVANTIQUE_TEST_FLAGS})
  set_target_properties(corvantique_test_pch PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/pch)
  target_precompile_headers(corvantique_test_pch PRIVATE
    <gtest/gtest.h> <tl/expected.hpp> <algorithm> <atomic> <chrono> <condition_variable> <filesystem> <fstream>
    <functional> <map> <memory> <mutex> <optional> <set> <span> <sstream> <string> <thread> <unordered_map>
    <variant> <vector>)
endfunction()

# A GoogleTest program registered with CTest, case by case.
#   corvantique_test(NAME db_tests [SERIAL] SOURCES ... DEPS ...)
# SERIAL runs its cases alone: cases that play in real time and compare
# what a device heard sample for sample.
# Its files are compiled eight to a unit: they repeat the same GoogleTest and
# library templates, and a test program then compiles in about half the time.
# A file whose file-local helpers share names with another file's is marked
# SKIP_UNITY_BUILD_INCLUSION next to its program and compiled on its own.
function(corvantique_test)
  cmake_parse_arguments(T "SERIAL" "NAME" "SOURCES;DEPS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  set_target_properties(${T_NAME} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  target_link_libraries(${T_NAME} PRIVATE ${T_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  # A fuzz build keeps the unit tests defined (their CMake files refer to
  # them) but neither builds nor runs them.
  if(CORVANTIQUE_FUZZ)
    set_target_properties(${T_NAME} PROPERTIES EXCLUDE_FROM_ALL ON)
    return()
  endif()
  corvantique_defaults(${T_NAME})
  _corvantique_test_pch()
  target_precompile_headers(${T_NAME} REUSE_FROM corvantique_test_pch)
  target_compile_options(${T_NAME} PRIVATE ${CORVANTIQUE_TEST_FLAGS})
  set_target_properties(${T_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  # Paths are compiled in: the discovered tests' properties take one
  # environment entry only.
  target_compile_definitions(${T_NAME} PRIVATE
    CORVANTIQUE_TEST_BIN_DIR="${CMAKE_BINARY_DIR}/bin"
    CORVANTIQUE_SOURCE_ROOT="${CMAKE_SOURCE_DIR}")
  set(serial)
  if(T_SERIAL)
    set(serial RUN_SERIAL ON)
  endif()
  gtest_discover_tests(${T_NAME}
    DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "CORVANTIQUE_DISCOVERY=0" ${serial})
endfunction()
