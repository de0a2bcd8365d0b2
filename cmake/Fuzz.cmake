# libFuzzer targets. A normal build leaves them out; a fuzz build (clang,
# -DCORVANTIQUE_FUZZ=ON) holds only them and what they link, every object
# instrumented for coverage and the address and undefined-behaviour
# sanitizers. Each target runs as a test for CORVANTIQUE_FUZZ_SECONDS.
#
#   corvantique_fuzz(NAME dsd_fuzz_dsf SOURCES fuzz/dsf_fuzz.cpp DEPS dsd
#                    [DICT file] [MAX_LEN bytes] [SEEDS corpus-name])
#
# SEEDS names a folder under the fuzz build's corpus that the seed test
# (fuzz_seeds) fills from the fixture generators before any target runs.

set(CORVANTIQUE_FUZZ_SECONDS 30 CACHE STRING "How long each fuzz target runs as a test")

if(CORVANTIQUE_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "CORVANTIQUE_FUZZ needs clang (CC=clang CXX=clang++)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
    -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
  add_custom_target(fuzz_targets)
  set(CORVANTIQUE_FUZZ_WORK ${CMAKE_BINARY_DIR}/fuzz)
  add_test(NAME fuzz_seeds
    COMMAND bash ${CMAKE_SOURCE_DIR}/tests/fixtures/fuzz-seeds.sh ${CORVANTIQUE_FUZZ_WORK}/seeds)
  set_tests_properties(fuzz_seeds PROPERTIES FIXTURES_SETUP fuzz_seeds LABELS fuzz)
endif()

function(corvantique_fuzz)
  if(NOT CORVANTIQUE_FUZZ)
    return()
  endif()
  cmake_parse_arguments(F "" "NAME;DICT;MAX_LEN;SEEDS" "SOURCES;DEPS" ${ARGN})
  if(NOT F_MAX_LEN)
    set(F_MAX_LEN 65536)
  endif()
  add_executable(${F_NAME} ${F_SOURCES})
  target_link_libraries(${F_NAME} PRIVATE ${F_DEPS})
  target_link_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
  corvantique_defaults(${F_NAME})
  set_target_properties(${F_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CORVANTIQUE_FUZZ_WORK}/bin)
  add_dependencies(fuzz_targets ${F_NAME})

  # The run grows its own corpus from the seeds; a crash, leak or slow input
  # stays under artifacts/ with the target's name.
  set(corpus ${CORVANTIQUE_FUZZ_WORK}/corpus/${F_NAME})
  set(args -max_total_time=${CORVANTIQUE_FUZZ_SECONDS} -max_len=${F_MAX_LEN} -timeout=10 -rss_limit_mb=2048
    -print_final_stats=1 -artifact_prefix=${CORVANTIQUE_FUZZ_WORK}/artifacts/${F_NAME}-)
  if(F_DICT)
    list(APPEND args -dict=${F_DICT})
  endif()
  set(dirs ${corpus})
  if(F_SEEDS)
    list(APPEND dirs ${CORVANTIQUE_FUZZ_WORK}/seeds/${F_SEEDS})
  endif()
  add_test(NAME ${F_NAME}
    COMMAND bash -c "mkdir -p \"$1\" \"$2\" && shift 2 && exec \"$@\"" fuzz
      ${corpus} ${CORVANTIQUE_FUZZ_WORK}/artifacts $<TARGET_FILE:${F_NAME}> ${args} ${dirs})
  # Room beyond the run for building the corpus from seeds and the final merge.
  math(EXPR timeout "${CORVANTIQUE_FUZZ_SECONDS} * 2 + 540")
  set_tests_properties(${F_NAME} PROPERTIES LABELS fuzz FIXTURES_REQUIRED fuzz_seeds
    TIMEOUT ${timeout} ENVIRONMENT "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0;UBSAN_OPTIONS=print_stacktrace=1")
endfunction()
