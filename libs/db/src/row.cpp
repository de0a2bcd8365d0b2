/*
 * Turns the columns of the current SQLite row into C++ values and refuses a value whose storage
 * class does not fit the type asked for. Row::read finds a column by name and Row::read_at by
 * index; both hand over to decode_at, which settles NULL, and then to decode_value, which checks
 * the class and converts. The templates are defined here and instantiated at the end for a fixed
 * list of types, so reading a new type needs a branch in decode_value and an entry in that list.
 */
#include "db/row.hpp"

#include <sqlite3.h>

#include <limits>

#include "db/connection.hpp"
#include "shared_types/text.hpp"

namespace db {

namespace {

// Takes the codes of sqlite3_column_type; SQLITE_NULL falls to the default.
const char* class_name(int type) {
  switch (type) {
    case SQLITE_INTEGER: return "INTEGER";
    case SQLITE_FLOAT: return "REAL";
    case SQLITE_TEXT: return "TEXT";
    case SQLITE_BLOB: return "BLOB";
    default: return "NULL";
  }
}

DbError mismatch(std::string_view column, const char* expected, int got) {
  return DbError::decode("column \"" + std::string(column) + "\": " + expected + " expected, found " + class_name(got));
}

// Reads a non-NULL value of the required storage class into out.
template <class T>
tl::expected<void, DbError> decode_value(sqlite3_stmt* st, int i, int type, std::string_view column, T& out) {
  if constexpr (std::is_same_v<T, std::string>) {
    if (type != SQLITE_TEXT) return tl::unexpected(mismatch(column, "TEXT", type));
    const auto* text = sqlite3_column_text(st, i);
    // Asked after the text call, as SQLite advises, so that the length fits the text returned.
    // Using the byte count keeps text with a NUL inside whole.
    auto n = static_cast<std::size_t>(sqlite3_column_bytes(st, i));
    if (!shared_types::text::is_valid_utf8(std::string_view(reinterpret_cast<const char*>(text), n)))
      return tl::unexpected(DbError::decode("column \"" + std::string(column) + "\": text is not valid UTF-8"));
    out.assign(reinterpret_cast<const char*>(text), n);
  } else if constexpr (std::is_same_v<T, Blob>) {
    if (type != SQLITE_BLOB) return tl::unexpected(mismatch(column, "BLOB", type));
    // An empty blob comes back as a null pointer with length 0, which still makes a valid empty
    // range.
    const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(st, i));
    auto n = static_cast<std::size_t>(sqlite3_column_bytes(st, i));
    out.assign(data, data + n);
  } else if constexpr (std::is_same_v<T, bool>) {
    if (type != SQLITE_INTEGER) return tl::unexpected(mismatch(column, "INTEGER", type));
    out = sqlite3_column_int64(st, i) != 0;
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    if (type != SQLITE_INTEGER) return tl::unexpected(mismatch(column, "INTEGER", type));
    out = sqlite3_column_int64(st, i);
  } else if constexpr (std::is_same_v<T, int>) {
    if (type != SQLITE_INTEGER) return tl::unexpected(mismatch(column, "INTEGER", type));
    auto v = sqlite3_column_int64(st, i);
    // SQLite integers have 64 bits: 2147483648 is an error here where a bare cast would turn it
    // into another number.
    if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max())
      return tl::unexpected(DbError::decode("column \"" + std::string(column) + "\": integer out of range"));
    out = static_cast<int>(v);
  } else if constexpr (std::is_same_v<T, double>) {
    // Strict: an INTEGER 1 from an expression is refused, although SQLite itself would convert it.
    if (type != SQLITE_FLOAT) return tl::unexpected(mismatch(column, "REAL", type));
    out = sqlite3_column_double(st, i);
  } else {
    static_assert(std::is_same_v<T, float>);
    if (type != SQLITE_FLOAT) return tl::unexpected(mismatch(column, "REAL", type));
    out = static_cast<float>(sqlite3_column_double(st, i));
  }
  return {};
}

template <class T>
struct Optional : std::false_type {};
// Lets decode_at tell at compile time whether NULL has a value of its own in T.
template <class T>
struct Optional<std::optional<T>> : std::true_type {
  using type = T;
};

template <class T>
tl::expected<void, DbError> decode_at(sqlite3_stmt* st, int i, std::string_view column, T& out) {
  // Taken before the value is read, because SQLite leaves the type undefined after a conversion.
  int type = sqlite3_column_type(st, i);
  if constexpr (Optional<T>::value) {
    if (type == SQLITE_NULL) {
      // Needed when the caller reuses one variable across rows: the value of the row before would
      // otherwise survive.
      out.reset();
      return {};
    }
    // Decoded where it stays: a text moved out of a temporary is copied
    // again when short.
    if (auto r = decode_value(st, i, type, column, out.emplace()); !r) {
      // The failed decode has left an engaged, empty value that must not pass for data.
      out.reset();
      return r;
    }
  } else {
    if (type == SQLITE_NULL) {
      // NULL into a plain type is no error but gives 0, false or empty. A caller that must tell
      // NULL from 0 asks for an optional.
      out = T{};
      return {};
    }
    return decode_value(st, i, type, column, out);
  }
  return {};
}

}  // namespace

int Row::column_count() const noexcept { return statement_->column_count(); }

template <class T>
tl::expected<void, DbError> Row::read(std::string_view column, T& out) const {
  int i = statement_->column_index(column);
  if (i < 0) return tl::unexpected(DbError::decode("column \"" + std::string(column) + "\" not found"));
  return decode_at(statement_->raw(), i, column, out);
}

template <class T>
tl::expected<void, DbError> Row::read_at(int index, T& out) const {
  // SQLite leaves an index outside the row undefined, so it is checked first.
  if (index < 0 || index >= statement_->column_count())
    return tl::unexpected(DbError::decode("column " + std::to_string(index) + " not found"));
  // Serves the error texts only; SQLite may return null here when memory runs out.
  const char* name = sqlite3_column_name(statement_->raw(), index);
  return decode_at(statement_->raw(), index, name ? name : "", out);
}

// Four instantiations per type: by name and by index, plain and optional.
#define DB_ROW_TYPE(T)                                                                                         \
  template tl::expected<void, DbError> Row::read<T>(std::string_view, T&) const;                               \
  template tl::expected<void, DbError> Row::read<std::optional<T>>(std::string_view, std::optional<T>&) const; \
  template tl::expected<void, DbError> Row::read_at<T>(int, T&) const;                                         \
  template tl::expected<void, DbError> Row::read_at<std::optional<T>>(int, std::optional<T>&) const;

DB_ROW_TYPE(std::string)
DB_ROW_TYPE(std::int64_t)
DB_ROW_TYPE(int)
DB_ROW_TYPE(bool)
DB_ROW_TYPE(double)
DB_ROW_TYPE(float)
DB_ROW_TYPE(Blob)
#undef DB_ROW_TYPE

}  // namespace db
