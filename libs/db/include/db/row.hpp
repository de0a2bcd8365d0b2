#pragma once

// Typed decoding of one result row by column name.
//
// Rules: a field is looked up by its column name (an AS alias counts); a
// missing column fails. NULL makes an optional field absent and a required
// one empty / 0 / false / 0.0. A non-NULL value must have the field's storage
// class (TEXT for text, INTEGER for integers and booleans, REAL for reals,
// BLOB for blobs); text must be valid UTF-8; a float takes the stored double
// rounded to single precision. A failure is DbError::Query (Decode) naming
// the column.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "db/error.hpp"

namespace db {

using Blob = std::vector<std::uint8_t>;

class Statement;

class Row {
 public:
  explicit Row(const Statement& statement) noexcept : statement_(&statement) {}

  // T is one of std::string, std::int64_t, int, bool, double, float, Blob,
  // or std::optional of one of them.
  template <class T>
  tl::expected<void, DbError> read(std::string_view column, T& out) const;

  // The value at a column position, under the same rules (single-value reads).
  template <class T>
  tl::expected<void, DbError> read_at(int index, T& out) const;

  int column_count() const noexcept;

 private:
  const Statement* statement_;
};

// Decodes fields in declaration order and keeps the first failure:
//   Decoder d(row);
//   d("id", r.id)("width", r.width);
//   return d.finish(std::move(r));
class Decoder {
 public:
  explicit Decoder(const Row& row) noexcept : row_(row) {}

  template <class T>
  Decoder& operator()(std::string_view column, T& out) {
    if (!error_) {
      if (auto r = row_.read(column, out); !r) error_ = std::move(r.error());
    }
    return *this;
  }

  template <class R>
  tl::expected<R, DbError> finish(R value) {
    if (error_) return tl::unexpected(std::move(*error_));
    return value;
  }

  // The same for a record decoded where it stands (R::read_row).
  tl::expected<void, DbError> finish() {
    if (error_) return tl::unexpected(std::move(*error_));
    return {};
  }

 private:
  const Row& row_;
  std::optional<DbError> error_;
};

}  // namespace db
