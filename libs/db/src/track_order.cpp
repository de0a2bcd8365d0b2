#include "db/track_order.hpp"

#include "db/row.hpp"
#include "db/settings.hpp"
#include "db/transaction.hpp"

#include "shared_types/name.hpp"
#include "shared_types/time.hpp"

#include <vector>

namespace db::track_order {

namespace {

// Rows per transaction of the fill: a short lock hold for a scan waiting on
// the same file.
constexpr std::int64_t kFillChunk = 2000;
constexpr std::size_t kMaxKey = 240;

struct TitleRow {
  std::string id;
  std::string title;
  static tl::expected<TitleRow, DbError> from_row(const Row& row) {
    TitleRow r;
    Decoder d(row);
    d("id", r.id)("title", r.title);
    return d.finish(std::move(r));
  }
};

}  // namespace

std::string title_key(std::optional<std::string_view> title) {
  if (!title) return {};
  std::string key = shared_types::name::fold_for_search(*title);
  if (key.size() <= kMaxKey) return key;
  std::size_t cut = kMaxKey;
  // Back to the first byte of a character: continuation bytes are 10xxxxxx.
  while (cut > 0 && (static_cast<unsigned char>(key[cut]) & 0xC0) == 0x80) --cut;
  key.resize(cut);
  return key;
}

tl::expected<std::uint64_t, DbError> fill_title_keys(Connection& c) {
  auto done = settings::get(c, "track_title_keys_filled");
  if (!done) return tl::unexpected(done.error());
  if (*done) return 0;
  std::uint64_t written = 0;
  // A title that folds to nothing keeps "": the id after the last one read
  // moves the reading on past it.
  std::string after;
  for (;;) {
    auto rows = c.fetch_all<TitleRow>(
        "SELECT id, title FROM tracks WHERE title IS NOT NULL AND title_key = '' AND id > ? ORDER BY id LIMIT ?", after,
        kFillChunk);
    if (!rows) return tl::unexpected(rows.error());
    if (rows->empty()) break;
    auto tx = Transaction::begin(c);
    if (!tx) return tl::unexpected(tx.error());
    for (const TitleRow& row : *rows) {
      const std::string key = title_key(row.title);
      if (key.empty()) continue;
      if (auto r = c.execute("UPDATE tracks SET title_key = ? WHERE id = ?", key, row.id); !r)
        return tl::unexpected(r.error());
      ++written;
    }
    if (auto r = tx->commit(); !r) return tl::unexpected(r.error());
    after = rows->back().id;
  }
  const std::string now = shared_types::now_utc();
  if (auto r = settings::insert_default(c, "track_title_keys_filled", now, now); !r) return tl::unexpected(r.error());
  return written;
}

}  // namespace db::track_order
