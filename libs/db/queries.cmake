# The library queries: typed reads and mutations of every area, on top of
# the database core above.
target_sources(db PRIVATE
  src/counts.cpp
  src/first_fill.cpp
  src/browse.cpp
  src/search_hits.cpp
  src/entity_rows.cpp
  src/entities_apply.cpp
  src/entities_albums.cpp
  src/entity_texts.cpp
  src/entities_prune.cpp
  src/entities_succession.cpp
  src/entities_readers.cpp
  src/images.cpp
  src/library.cpp
  src/folders.cpp
  src/lyrics.cpp
  src/auth.cpp
  src/queue.cpp
  src/user_data.cpp
  src/metadata.cpp
  src/user_data_jobs.cpp
  src/zones.cpp
  src/output_settings.cpp
  src/quality.cpp
  src/stream.cpp
  src/mixer.cpp
  src/track_order.cpp
  src/scan/files.cpp
  src/scan/jobs.cpp
  src/scan/walk.cpp
  src/scan/clean.cpp
  src/scan/sheets.cpp
  src/scan/covers.cpp
  src/folder_tree.cpp
  src/image_writes.cpp
  src/user_data_reads.cpp
  src/browse_sql.cpp)

corvantique_test(NAME db_queries_tests
  SOURCES
    tests/fixture.cpp
    tests/queries/query_db.cpp
    tests/queries/entities_apply_test.cpp
    tests/queries/entities_read_test.cpp
    tests/queries/search_hits_test.cpp
    tests/queries/search_postings_test.cpp
    tests/queries/images_test.cpp
    tests/queries/library_test.cpp
    tests/queries/auth_test.cpp
    tests/queries/queue_test.cpp
    tests/queries/zones_test.cpp
    tests/queries/zone_mutations_test.cpp
    tests/queries/stream_test.cpp
    tests/queries/metadata_test.cpp
  DEPS db SQLite::SQLite3 fixture-gen)
# The page reader of the full-text index is checked on its own.
target_include_directories(db_queries_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
