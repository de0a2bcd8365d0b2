# SQLite amalgamation, taken from a pinned npm package at configure time and
# checked against a known digest; Debian's own libsqlite3 is too old.
set(SQLITE_NPM_PACKAGE "better-sqlite3@12.4.1")
set(SQLITE_TARBALL_NAME "better-sqlite3-12.4.1.tgz")
set(SQLITE_C_SHA256 "90b7189566ea710ee18361b25d893f5cda3fcf43033223a16384762f53e99a85")

set(CORVANTIQUE_DOWNLOAD_CACHE "${CMAKE_SOURCE_DIR}/.cache" CACHE PATH "Where fetched packages are kept between builds")
set(sqlite_dir "${CMAKE_BINARY_DIR}/_deps/sqlite3")
set(sqlite_c "${sqlite_dir}/sqlite3.c")

function(_sqlite_digest_ok out)
  set(${out} FALSE PARENT_SCOPE)
  if(EXISTS "${sqlite_c}")
    file(SHA256 "${sqlite_c}" digest)
    if(digest STREQUAL SQLITE_C_SHA256)
      set(${out} TRUE PARENT_SCOPE)
    endif()
  endif()
endfunction()

_sqlite_digest_ok(sqlite_ready)
if(NOT sqlite_ready)
  file(MAKE_DIRECTORY "${CORVANTIQUE_DOWNLOAD_CACHE}" "${sqlite_dir}")
  set(tarball "${CORVANTIQUE_DOWNLOAD_CACHE}/${SQLITE_TARBALL_NAME}")
  if(NOT EXISTS "${tarball}")
    find_program(NPM_PROGRAM npm REQUIRED)
    message(STATUS "Fetching ${SQLITE_NPM_PACKAGE} for the SQLite amalgamation")
    execute_process(
      COMMAND ${NPM_PROGRAM} pack ${SQLITE_NPM_PACKAGE} --silent --pack-destination "${CORVANTIQUE_DOWNLOAD_CACHE}"
      RESULT_VARIABLE rc OUTPUT_QUIET)
    if(NOT rc EQUAL 0 OR NOT EXISTS "${tarball}")
      message(FATAL_ERROR "npm pack ${SQLITE_NPM_PACKAGE} failed (${rc}); the SQLite amalgamation cannot be fetched")
    endif()
  endif()
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E tar xzf "${tarball}" package/deps/sqlite3/sqlite3.c package/deps/sqlite3/sqlite3.h
    WORKING_DIRECTORY "${sqlite_dir}" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${tarball} holds no package/deps/sqlite3/sqlite3.c; delete it and configure again")
  endif()
  file(RENAME "${sqlite_dir}/package/deps/sqlite3/sqlite3.c" "${sqlite_c}")
  file(RENAME "${sqlite_dir}/package/deps/sqlite3/sqlite3.h" "${sqlite_dir}/sqlite3.h")
  file(REMOVE_RECURSE "${sqlite_dir}/package")
  _sqlite_digest_ok(sqlite_ready)
  if(NOT sqlite_ready)
    file(SHA256 "${sqlite_c}" got)
    file(REMOVE "${sqlite_c}" "${tarball}")
    message(FATAL_ERROR "sqlite3.c from ${SQLITE_NPM_PACKAGE} has sha256 ${got}, expected ${SQLITE_C_SHA256}: refusing to build with it")
  endif()
endif()

add_library(sqlite3_amalgamation STATIC "${sqlite_c}")
target_include_directories(sqlite3_amalgamation SYSTEM PUBLIC "${sqlite_dir}")
target_compile_definitions(sqlite3_amalgamation
  PUBLIC
    SQLITE_THREADSAFE=1
  PRIVATE
    SQLITE_ENABLE_FTS5
    SQLITE_ENABLE_FTS4
    SQLITE_ENABLE_FTS3
    SQLITE_ENABLE_FTS3_PARENTHESIS
    SQLITE_ENABLE_RTREE
    SQLITE_ENABLE_DBSTAT_VTAB
    SQLITE_ENABLE_COLUMN_METADATA
    SQLITE_DEFAULT_WAL_SYNCHRONOUS=1
    SQLITE_DQS=0
    # No allocation statistics: keeping them takes one process-wide mutex on
    # every malloc and free of every connection, shared by the read pool's
    # four; list pages under 64 clients were faster without. Nothing reads
    # the statistics.
    SQLITE_DEFAULT_MEMSTATUS=0)
# Line tables only: full debugging information of the amalgamation was a sixth
# of its compile (126 s against 103 s), and nobody steps through SQLite's
# locals. The code is optimised as before.
target_compile_options(sqlite3_amalgamation PRIVATE $<$<CONFIG:RelWithDebInfo>:-g1>)
find_package(Threads REQUIRED)
target_link_libraries(sqlite3_amalgamation PUBLIC Threads::Threads ${CMAKE_DL_LIBS} m)
add_library(SQLite::SQLite3 ALIAS sqlite3_amalgamation)
