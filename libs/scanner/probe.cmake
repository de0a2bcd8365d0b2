# The probe (scanner::probe, scanner::format) and the walk set-up
# (scanner::folders walker and folder identifiers); included from CMakeLists.txt.
set(SCANNER_PROBE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/src/format.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/probe_head.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/probe_paths.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/probe_codec.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/probe_outcome.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/probe_failure.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/probe_dop.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/probe_dsd.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/probe_sacd.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/probe_tags.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/probe.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/folders_walker.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/folders_id.cpp
)

find_package(nlohmann_json REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc)

corvantique_library(NAME scanner-probe
  SOURCES ${SCANNER_PROBE_SOURCES}
  DEPS scanner-pipeline scanner-tags shared-types dsd sacd ffmpeg-bridge nlohmann_json::nlohmann_json
  PRIVATE_DEPS ICU::uc)

corvantique_test(NAME scanner_probe_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tests/format_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/probe_head_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/probe_paths_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/probe_codec_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/probe_outcome_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/probe_ffprobe_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/probe_folders_test.cpp
  DEPS scanner-probe)

corvantique_test(NAME scanner_probe_driver_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tests/probe_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/tag_fixtures.cpp
  DEPS scanner-probe fixture-gen)
