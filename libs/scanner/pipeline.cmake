# The scan pipeline (scanner::pipeline, scanner::cue, scanner::lrc and the
# phases); included from CMakeLists.txt.
find_package(fmt REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc)

corvantique_library(NAME scanner-pipeline
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/src/pipeline_text.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/cue.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/lrc.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/identity.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/pipeline_status.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/pipeline_paths.cpp
  DEPS shared-types
  PRIVATE_DEPS fmt::fmt OpenSSL::Crypto ICU::uc)

corvantique_test(NAME scanner_pipeline_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tests/cue_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/lrc_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/identity_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/pipeline_status_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/pipeline_paths_test.cpp
  DEPS scanner-pipeline)

# The scan job itself: the phases over the database, the probe and the readers.

corvantique_library(NAME scanner
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/src/pipeline_records.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/pipeline_files.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/pipeline_job.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/pipeline_walk.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/pipeline_batch.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/pipeline_track_input.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/pipeline_cue.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/pipeline_sacd.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/pipeline_clean.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/folders_names.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/folders_tree.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/lyrics.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/covers_phase.cpp
  DEPS scanner-pipeline scanner-probe scanner-tags db sacd shared-types
  PRIVATE_DEPS fmt::fmt)

corvantique_test(NAME scanner_scan_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tests/pipeline_scan_fixture.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/pipeline_scan_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/pipeline_move_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/folders_tree_test.cpp
  DEPS scanner fixture-gen)
