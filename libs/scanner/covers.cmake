# Cover intake of a scan (scanner::covers): the image store, the cover
# collection of an album, the image records and the images phase; included
# from CMakeLists.txt.
corvantique_library(NAME scanner-covers
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/src/covers_store.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/covers_types.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/covers_collect.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/covers_records.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/covers_reads.cpp
  DEPS db scanner-tags scanner-pipeline cover-pipeline shared-types)

corvantique_test(NAME scanner_covers_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tests/covers_fixture.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/tag_fixtures.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/covers_store_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/covers_collect_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/covers_records_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/covers_images_test.cpp
  DEPS scanner-covers cover-pictures fixture-gen)

# The images phase over the database; the scan pipeline's covers step calls it.
target_sources(scanner-covers PRIVATE ${CMAKE_CURRENT_LIST_DIR}/src/covers_images.cpp)
target_link_libraries(scanner PUBLIC scanner-covers)

# The scanner program around the scan pipeline (libs/scanner/bin/scanner).
find_package(nlohmann_json REQUIRED)
add_library(scanner-program STATIC
  ${CMAKE_CURRENT_LIST_DIR}/bin/scanner/args.cpp
  ${CMAKE_CURRENT_LIST_DIR}/bin/scanner/progress.cpp
  ${CMAKE_CURRENT_LIST_DIR}/bin/scanner/run.cpp)
target_include_directories(scanner-program PUBLIC ${CMAKE_CURRENT_LIST_DIR}/bin/scanner)
target_link_libraries(scanner-program PUBLIC scanner scanner-covers db shared-types
  PRIVATE nlohmann_json::nlohmann_json)
corvantique_defaults(scanner-program)
target_link_libraries(corvantique-scanner PRIVATE scanner-program)

corvantique_test(NAME scanner_program_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tests/covers_fixture.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/scanner_program_test.cpp
  DEPS scanner-program cover-pictures fixture-gen nlohmann_json::nlohmann_json)
add_dependencies(scanner_program_tests corvantique-scanner)
target_compile_definitions(scanner_program_tests PRIVATE SCANNER_PROGRAM="$<TARGET_FILE:corvantique-scanner>")
