# Tag and property reading (scanner::tags, scanner::opening and the tag facts
# of scanner::probe); included from CMakeLists.txt.
find_package(fmt REQUIRED)
find_package(nlohmann_json REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(TAGS_TAGLIB REQUIRED IMPORTED_TARGET taglib)

corvantique_library(NAME scanner-tags
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/src/tags.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/tags_text.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/tags_sniff.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/tags_stream.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/tags_chunks.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/tags_adts.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/tags_taglib.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/tags_opening.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/tags_facts.cpp
  DEPS dsd nlohmann_json::nlohmann_json
  PRIVATE_DEPS fmt::fmt PkgConfig::TAGS_TAGLIB shared-types)

corvantique_test(NAME scanner_tags_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tests/tag_fixtures.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/tags_facts_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/tags_sniff_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/tags_table_test.cpp
  DEPS scanner-tags fixture-gen PkgConfig::TAGS_TAGLIB)
