# Turns migrations/NNNN_description_words.sql into a C++ table of their exact
# bytes (the checksum stored in every database is taken over these bytes).
#   cmake -DSRC_DIR=... -DOUT=... -P embed_migrations.cmake
file(GLOB files RELATIVE "${SRC_DIR}" "${SRC_DIR}/*.sql")
list(SORT files)
set(body "")
set(table "")
foreach(name IN LISTS files)
  if(NOT name MATCHES "^([0-9]+)_([a-z0-9_]+)\\.sql$")
    message(FATAL_ERROR "migration file name ${name} is not NNNN_description.sql")
  endif()
  math(EXPR version "${CMAKE_MATCH_1}")
  string(REPLACE "_" " " description "${CMAKE_MATCH_2}")
  file(READ "${SRC_DIR}/${name}" hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(APPEND body "const unsigned char m${version}[] = {${bytes}};\n")
  string(APPEND table "      {${version}, \"${description}\", text(m${version}, sizeof m${version})},\n")
endforeach()
set(content "// Generated from libs/db/migrations at build time; edit the .sql files instead.
#include \"db/migrate.hpp\"

namespace db::migrations {
namespace {
std::string_view text(const unsigned char* p, std::size_t n) { return {reinterpret_cast<const char*>(p), n}; }
${body}}  // namespace

std::span<const Migration> embedded() {
  static const Migration list[] = {
${table}  };
  return list;
}

}  // namespace db::migrations
")
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
endif()
if(NOT old STREQUAL content)
  file(WRITE "${OUT}" "${content}")
endif()
