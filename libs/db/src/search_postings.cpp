#include "search_postings.hpp"

#include <algorithm>
#include <atomic>
#include <functional>
#include <system_error>
#include <thread>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <queue>
#include <string>
#include <utility>

#include <sqlite3.h>

#include "shared_types/expected.hpp"

namespace db::search_postings {

void share_out(std::size_t workers, std::size_t jobs, const std::function<void(std::size_t, std::size_t)>& job) {
  std::atomic<std::size_t> next{0};
  const auto work = [&](std::size_t worker) {
    for (std::size_t i = next++; i < jobs; i = next++) job(worker, i);
  };
  std::vector<std::thread> threads;
  for (std::size_t w = 1; w < std::min(workers, jobs); ++w) {
    try {
      threads.emplace_back(work, w);
    } catch (const std::system_error&) {
      break;
    }
  }
  work(0);
  for (auto& t : threads) t.join();
}

namespace {

using Match = search_rank::Match;
using Bytes = std::vector<unsigned char>;

// A varint as the engine writes it; false past the end.
bool varint(const unsigned char* p, std::size_t n, std::size_t& at, std::uint64_t& v) {
  v = 0;
  for (int i = 0; i < 9; ++i) {
    if (at >= n) return false;
    const unsigned char c = p[at++];
    if (i == 8) {
      v = (v << 8) | c;
      return true;
    }
    v = (v << 7) | (c & 0x7Fu);
    if ((c & 0x80u) == 0) return true;
  }
  return true;
}

struct Segment {
  std::int64_t id;
  std::int64_t first;
  std::int64_t last;
};

// The segments, newest first: the engine lets the newest entry of a row win.
std::optional<std::vector<Segment>> segments_of(const Bytes& b) {
  if (b.size() < 8) return std::nullopt;
  if (b[4] == 0xFF) return std::nullopt;  // the newer layout, with tombstones
  std::size_t at = 4;
  std::uint64_t levels = 0, count = 0, writes = 0;
  if (!varint(b.data(), b.size(), at, levels) || !varint(b.data(), b.size(), at, count) ||
      !varint(b.data(), b.size(), at, writes))
    return std::nullopt;
  std::vector<Segment> out;
  for (std::uint64_t l = 0; l < levels; ++l) {
    std::uint64_t merging = 0, n = 0;
    if (!varint(b.data(), b.size(), at, merging) || !varint(b.data(), b.size(), at, n)) return std::nullopt;
    std::vector<Segment> level;
    for (std::uint64_t s = 0; s < n; ++s) {
      std::uint64_t id = 0, first = 0, last = 0;
      if (!varint(b.data(), b.size(), at, id) || !varint(b.data(), b.size(), at, first) ||
          !varint(b.data(), b.size(), at, last))
        return std::nullopt;
      level.push_back(
          {static_cast<std::int64_t>(id), static_cast<std::int64_t>(first), static_cast<std::int64_t>(last)});
    }
    out.insert(out.end(), level.rbegin(), level.rend());
  }
  if (out.size() != count) return std::nullopt;
  return out;
}

constexpr std::int64_t leaf_id(std::int64_t segment, std::int64_t page) { return (segment << 37) + page; }

// One entry of a term's doclist in one segment: its row, and its positions
// (bytes of `Doclist::data`), none for a delete marker.
struct Entry {
  std::int64_t row;
  std::uint32_t at;
  std::uint32_t size;
};

// The data of the pages a doclist spans, each page's from its header to its
// term offsets, one after the other: positions that run on over a page's end
// go on at the next page's data, so they stand in one piece here.
struct Doclist {
  std::vector<Entry> entries;
  Bytes data;
};

// A leaf page within a doclist's data: where its data starts there, the
// offset of its first row id (0: none before its first term) and where its
// data ends and its term offsets begin, as offsets into the page.
struct Leaf {
  std::size_t base = 0;  // data offset of the page's byte 0
  std::size_t first_row = 0;
  std::size_t data_end = 0;
  std::vector<std::size_t> terms;  // offsets of the terms that start on it
};

// Takes a page in: its data appended to `data`, its layout into `leaf`.
bool take_leaf(const unsigned char* b, std::size_t n, Bytes& data, Leaf& leaf) {
  if (n < 4) return false;
  leaf.first_row = (static_cast<std::size_t>(b[0]) << 8) | b[1];
  leaf.data_end = (static_cast<std::size_t>(b[2]) << 8) | b[3];
  if (leaf.data_end > n || leaf.data_end < 4 || leaf.first_row >= std::max<std::size_t>(leaf.data_end, 1)) return false;
  leaf.terms.clear();
  std::size_t at = leaf.data_end;
  std::size_t offset = 0;
  while (at < n) {
    std::uint64_t delta = 0;
    if (!varint(b, n, at, delta)) return false;
    offset += delta;
    if (offset < 4 || offset >= leaf.data_end) return false;
    leaf.terms.push_back(offset);
  }
  leaf.base = data.size() - 4;
  data.insert(data.end(), b + 4, b + leaf.data_end);
  return true;
}

// Whether the read failed in the database (an error), met a layout it does
// not know (nullopt) or went through (true).
using Outcome = tl::expected<std::optional<bool>, DbError>;

// The leaves of one segment from a page on, read in order.
class Leaves {
 public:
  Leaves(Connection& c, const Segment& s, std::int64_t page) : c_(c), segment_(s), page_(page) {}

  // The next leaf (true), false past the segment's last one, nothing for a
  // page missing or out of bounds.
  Outcome next(Bytes& data, Leaf& leaf) {
    const std::optional<bool> unknown;
    if (page_ > segment_.last) return std::optional<bool>(false);
    if (!statement_) {
      auto st = c_.prepare("SELECT id, block FROM library_fts_data WHERE id BETWEEN ?1 AND ?2");
      if (!st) return shared_types::forward_error(st);
      statement_.emplace(std::move(*st));
      (**statement_).bind_int(1, leaf_id(segment_.id, page_));
      (**statement_).bind_int(2, leaf_id(segment_.id, segment_.last));
    }
    auto more = (**statement_).step();
    if (!more) return shared_types::forward_error(more);
    if (!*more) return unknown;
    sqlite3_stmt* raw = (**statement_).raw();
    if (sqlite3_column_int64(raw, 0) != leaf_id(segment_.id, page_)) return unknown;
    const auto* p = static_cast<const unsigned char*>(sqlite3_column_blob(raw, 1));
    const auto n = static_cast<std::size_t>(sqlite3_column_bytes(raw, 1));
    ++page_;
    if (!take_leaf(p, n, data, leaf)) return unknown;
    return std::optional<bool>(true);
  }

 private:
  Connection& c_;
  Segment segment_;
  std::int64_t page_;
  std::optional<StatementLease> statement_;
};

// The leaf page where `term` would start in the segment, as the engine
// seeks it.
tl::expected<std::int64_t, DbError> start_page(Connection& c, const Segment& s, const std::string& term) {
  auto st = c.prepare("SELECT pgno FROM library_fts_idx WHERE segid = ?1 AND term <= ?2 ORDER BY term DESC LIMIT 1");
  if (!st) return shared_types::forward_error(st);
  (*st)->bind_int(1, s.id);
  sqlite3_bind_blob((*st)->raw(), 2, term.data(), static_cast<int>(term.size()), SQLITE_TRANSIENT);
  auto row = (*st)->step();
  if (!row) return shared_types::forward_error(row);
  std::int64_t page = 1;
  if (*row) page = sqlite3_column_int64((*st)->raw(), 0) >> 1;
  return std::max(page, s.first);
}

// The doclist of `term` in one segment.
Outcome read_doclist(Connection& c, const Segment& s, const std::string& term, Doclist& out) {
  const std::optional<bool> unknown, done(true);
  auto first = start_page(c, s, term);
  if (!first) return shared_types::forward_error(first);
  if (*first > s.last) return done;
  Leaves leaves(c, s, *first);
  Leaf leaf;
  Bytes& data = out.data;
  const auto next_leaf = [&]() -> Outcome { return leaves.next(data, leaf); };
  if (auto got = next_leaf(); !got || !*got || !**got) return got ? unknown : got;
  // The term on this page, keys being kept as the bytes they share with the
  // previous one and the bytes that follow.
  const auto in_page = [&](std::size_t offset) { return leaf.base + offset; };
  std::string key;
  std::size_t at = 0, end = 0;
  bool found = false;
  for (std::size_t t = 0; t < leaf.terms.size() && !found; ++t) {
    std::size_t p = in_page(leaf.terms[t]);
    const std::size_t limit = in_page(leaf.data_end);
    std::uint64_t keep = 0, fresh = 0;
    if (t > 0 && !varint(data.data(), limit, p, keep)) return unknown;
    if (!varint(data.data(), limit, p, fresh)) return unknown;
    if (keep > key.size() || p + fresh > limit) return unknown;
    key.resize(keep);
    key.append(reinterpret_cast<const char*>(data.data() + p), fresh);
    const int order = key.compare(term);
    if (order > 0) return done;  // not in this segment
    if (order == 0) {
      found = true;
      at = p + fresh;
      end = in_page(t + 1 < leaf.terms.size() ? leaf.terms[t + 1] : leaf.data_end);
    }
  }
  if (!found) return done;
  // The doclist ends at the next term; one that reaches the end of its
  // page's data goes on on the next page, whose first row id is written
  // whole rather than as a step from the one before.
  bool ends_here = end < in_page(leaf.data_end);
  std::int64_t row = 0;
  bool whole_row = true;
  for (;;) {
    if (at >= end) {
      if (ends_here) break;
      auto more = next_leaf();
      if (!more || !*more) return more ? unknown : more;
      if (!**more) break;  // the segment's last page
      if (leaf.first_row == 0) {
        if (!leaf.terms.empty()) break;  // a new term: the doclist ended
        return unknown;                  // a page of positions only, where a row was due
      }
      at = in_page(leaf.first_row);
      end = in_page(leaf.terms.empty() ? leaf.data_end : leaf.terms.front());
      ends_here = !leaf.terms.empty();
      whole_row = true;
    }
    std::uint64_t v = 0, sized = 0;
    if (!varint(data.data(), end, at, v) || !varint(data.data(), end, at, sized)) return unknown;
    row = whole_row ? static_cast<std::int64_t>(v) : row + static_cast<std::int64_t>(v);
    whole_row = false;
    const auto size = static_cast<std::size_t>(sized >> 1);
    out.entries.push_back({row, static_cast<std::uint32_t>(at), static_cast<std::uint32_t>(size)});
    // Positions that run on over the next pages: their data follows on.
    while (at + size > end) {
      if (ends_here) return unknown;
      auto more = next_leaf();
      if (!more || !*more) return more ? unknown : more;
      if (!**more) return unknown;
      end = in_page(leaf.first_row != 0 ? leaf.first_row : leaf.terms.empty() ? leaf.data_end : leaf.terms.front());
      ends_here = leaf.first_row == 0 && !leaf.terms.empty();
    }
    at += size;
    if (at == end && leaf.first_row != 0 && end == in_page(leaf.first_row)) {
      // The positions ran onto this page; its first row follows, whole.
      end = in_page(leaf.terms.empty() ? leaf.data_end : leaf.terms.front());
      ends_here = !leaf.terms.empty();
      whole_row = true;
    }
  }
  return done;
}

// One term's rows over every segment, the newest entry of each row kept and
// rows whose newest entry is a delete marker dropped: their positions.
struct Postings {
  std::vector<std::int64_t> rows;
  std::vector<std::pair<const unsigned char*, std::uint32_t>> positions;
};

// The rows from `low` to below `high` of one term, merged over its segments.
Postings merged(const std::vector<Doclist>& lists, std::int64_t low, std::int64_t high) {
  Postings out;
  using Head = std::pair<std::int64_t, std::size_t>;  // row, segment (newest first)
  std::priority_queue<Head, std::vector<Head>, std::greater<>> heads;
  std::vector<std::size_t> next(lists.size(), 0), last(lists.size(), 0);
  std::size_t total = 0;
  const auto by_row = [](const Entry& e, std::int64_t row) { return e.row < row; };
  for (std::size_t s = 0; s < lists.size(); ++s) {
    const auto& entries = lists[s].entries;
    next[s] = static_cast<std::size_t>(std::lower_bound(entries.begin(), entries.end(), low, by_row) - entries.begin());
    last[s] = static_cast<std::size_t>(std::lower_bound(entries.begin(), entries.end(), high, by_row) -
                                       entries.begin());
    total += last[s] - next[s];
    if (next[s] < last[s]) heads.emplace(entries[next[s]].row, s);
  }
  out.rows.reserve(total);
  out.positions.reserve(total);
  bool any = false;
  std::int64_t previous = 0;
  while (!heads.empty()) {
    const std::size_t s = heads.top().second;
    heads.pop();
    // The segment's entries before the next head's row, in one run:
    // segments mostly hold rows of their own ranges.
    const std::int64_t bound = heads.empty() ? std::numeric_limits<std::int64_t>::max() : heads.top().first;
    const auto& entries = lists[s].entries;
    std::size_t& k = next[s];
    do {
      const Entry& e = entries[k++];
      if (any && e.row == previous) continue;  // an older entry of the row
      any = true;
      previous = e.row;
      if (e.size == 0) continue;  // deleted
      out.rows.push_back(e.row);
      out.positions.emplace_back(lists[s].data.data() + e.at, e.size);
    } while (k < last[s] && entries[k].row < bound);
    if (k < last[s]) heads.emplace(entries[k].row, s);
  }
  return out;
}

// The positions of column 0 in a position list.
bool positions_of(const unsigned char* p, std::uint32_t n, std::vector<std::int64_t>& out) {
  out.clear();
  std::size_t at = 0;
  std::int64_t pos = 0;
  bool column0 = true;
  while (at < n) {
    std::uint64_t v = 0;
    if (!varint(p, n, at, v)) return false;
    if (v == 1) {
      std::uint64_t column = 0;
      if (!varint(p, n, at, column)) return false;
      column0 = column == 0;
      pos = 0;
      continue;
    }
    if (v < 2) return false;
    pos += static_cast<std::int64_t>(v) - 2;
    if (column0) out.push_back(pos);
  }
  return true;
}

// The terms of the folded text as the index's tokenizer makes them, each
// with the index's prefix byte.
std::optional<std::vector<std::string>> terms_of(sqlite3* handle, std::string_view folded) {
  fts5_api* api = nullptr;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(handle, "SELECT fts5(?1)", -1, &st, nullptr) != SQLITE_OK) return std::nullopt;
  sqlite3_bind_pointer(st, 1, static_cast<void*>(&api), "fts5_api_ptr", nullptr);
  sqlite3_step(st);
  sqlite3_finalize(st);
  if (!api) return std::nullopt;
  void* user = nullptr;
  fts5_tokenizer tokenizer{};
  if (api->xFindTokenizer(api, "trigram", &user, &tokenizer) != SQLITE_OK) return std::nullopt;
  Fts5Tokenizer* made = nullptr;
  if (tokenizer.xCreate(user, nullptr, 0, &made) != SQLITE_OK) return std::nullopt;
  std::vector<std::string> terms;
  const auto token = [](void* ctx, int flags, const char* p, int n, int, int) {
    if (flags & FTS5_TOKEN_COLOCATED) return SQLITE_ERROR;
    static_cast<std::vector<std::string>*>(ctx)->push_back("0" + std::string(p, static_cast<std::size_t>(n)));
    return SQLITE_OK;
  };
  const int rc = tokenizer.xTokenize(made, &terms, FTS5_TOKENIZE_QUERY, folded.data(), static_cast<int>(folded.size()),
                                     token);
  tokenizer.xDelete(made);
  if (rc != SQLITE_OK || terms.empty()) return std::nullopt;
  return terms;
}

// The threads that look for the phrase in the rows its terms share.
constexpr std::size_t kPhraseThreads = 6;

// The places of the phrase in one row: each place of the first term with
// every other term at its own offset from it.
std::int64_t instances_in(const std::vector<std::vector<std::int64_t>>& places, std::vector<std::size_t>& cursor) {
  std::int64_t instances = 0;
  cursor.assign(places.size(), 0);
  for (const std::int64_t start : places[0]) {
    bool here = true;
    for (std::size_t i = 1; i < places.size() && here; ++i) {
      const auto& p = places[i];
      auto& k = cursor[i];
      const std::int64_t want = start + static_cast<std::int64_t>(i);
      while (k < p.size() && p[k] < want) ++k;
      here = k < p.size() && p[k] == want;
    }
    if (here) ++instances;
  }
  return instances;
}

// The rows of `lead` from `from` to `to` that every term holds, with the
// phrase's places in them, or false on a position list it cannot read.
bool phrase_rows(const std::vector<const Postings*>& of, std::size_t from, std::size_t to, std::vector<Match>& out) {
  const Postings& lead = *of[0];
  std::vector<std::size_t> at(of.size(), 0);
  for (std::size_t i = 1; i < of.size(); ++i)
    at[i] = static_cast<std::size_t>(std::lower_bound(of[i]->rows.begin(), of[i]->rows.end(), lead.rows[from]) -
                                     of[i]->rows.begin());
  std::vector<std::vector<std::int64_t>> places(of.size());
  std::vector<std::size_t> cursor;
  for (std::size_t r = from; r < to; ++r) {
    const std::int64_t row = lead.rows[r];
    bool all = true;
    for (std::size_t i = 1; i < of.size() && all; ++i) {
      const auto& rows = of[i]->rows;
      auto& k = at[i];
      while (k < rows.size() && rows[k] < row) ++k;
      all = k < rows.size() && rows[k] == row;
    }
    if (!all) continue;
    if (!positions_of(lead.positions[r].first, lead.positions[r].second, places[0])) return false;
    for (std::size_t i = 1; i < of.size(); ++i) {
      const auto& p = of[i]->positions[at[i]];
      if (!positions_of(p.first, p.second, places[i])) return false;
    }
    const std::int64_t instances = instances_in(places, cursor);
    if (instances > 0) out.push_back({row, instances});
  }
  return true;
}

// The parts of the rows' span that threads merge and look through.
constexpr std::size_t kPhraseParts = 24;

}  // namespace

struct Pages::Read {
  std::vector<std::string> terms;
  std::vector<std::string> distinct;
  std::vector<std::vector<Doclist>> lists;
};

namespace {

// The index's structure record, none when it has none.
tl::expected<std::optional<Bytes>, DbError> structure_of(Connection& c) {
  auto st = c.prepare("SELECT block FROM library_fts_data WHERE id = 10");
  if (!st) return shared_types::forward_error(st);
  auto row = (*st)->step();
  if (!row) return shared_types::forward_error(row);
  if (!*row) return std::optional<Bytes>();
  const auto* p = static_cast<const unsigned char*>(sqlite3_column_blob((*st)->raw(), 0));
  return std::optional<Bytes>(Bytes(p, p + sqlite3_column_bytes((*st)->raw(), 0)));
}

}  // namespace

Pages::Pages() = default;
Pages::Pages(Pages&&) noexcept = default;
Pages& Pages::operator=(Pages&&) noexcept = default;
Pages::~Pages() = default;

tl::expected<std::optional<Pages>, DbError> read_pages(const std::vector<Connection*>& connections,
                                                       std::string_view folded) {
  using Answer = std::optional<Pages>;
  Connection& c = *connections.front();
  auto terms = terms_of(c.raw(), folded);
  if (!terms) return Answer();
  auto structure = structure_of(c);
  if (!structure) return shared_types::forward_error(structure);
  if (!*structure) return Answer();
  const auto segments = segments_of(**structure);
  if (!segments) return Answer();
  Pages pages;
  pages.read_ = std::make_unique<Pages::Read>();
  Pages::Read& r = *pages.read_;
  r.terms = std::move(*terms);
  // Each distinct term once.
  r.distinct = r.terms;
  std::sort(r.distinct.begin(), r.distinct.end());
  r.distinct.erase(std::unique(r.distinct.begin(), r.distinct.end()), r.distinct.end());
  const std::size_t per_term = segments->size();
  r.lists.assign(r.distinct.size(), std::vector<Doclist>(per_term));
  // Each term's doclist in each segment, read over every connection at once.
  std::vector<Outcome> read(r.distinct.size() * per_term, std::optional<bool>(true));
  share_out(connections.size(), read.size(), [&](std::size_t worker, std::size_t i) {
    const std::size_t t = i / per_term, s = i % per_term;
    read[i] = read_doclist(*connections[worker], (*segments)[s], r.distinct[t], r.lists[t][s]);
  });
  for (auto& outcome : read) {
    if (!outcome) return shared_types::forward_error(outcome);
    if (!*outcome) return Answer();
  }
  // Each statement reads the index as last committed: a write between the
  // structure and a page (a merge frees segment ids that a flush then takes
  // again) mixes two indexes. The record changes with every write, so the
  // same record read after the pages on each connection leaves none between.
  for (Connection* each : connections) {
    auto after = structure_of(*each);
    if (!after) return shared_types::forward_error(after);
    if (*after != *structure) return Answer();
  }
  return Answer(std::move(pages));
}

std::optional<std::vector<Match>> matches_of(const Pages& pages) {
  const Pages::Read& r = *pages.read_;
  // The rows of every term's segments span.
  std::int64_t low = std::numeric_limits<std::int64_t>::max(), high = std::numeric_limits<std::int64_t>::min();
  for (const auto& term : r.lists)
    for (const auto& list : term)
      if (!list.entries.empty()) {
        low = std::min(low, list.entries.front().row);
        high = std::max(high, list.entries.back().row);
      }
  if (low > high) return std::vector<Match>();
  // Parts of that span on threads, each merging the terms over their
  // segments and finding the phrase in its own rows.
  const std::size_t count = kPhraseParts;
  const std::int64_t width = (high - low) / static_cast<std::int64_t>(count) + 1;
  std::vector<std::vector<Match>> found(count);
  std::vector<char> readable(count, 1);
  share_out(kPhraseThreads, count, [&](std::size_t, std::size_t i) {
    const std::int64_t from = low + static_cast<std::int64_t>(i) * width;
    const std::int64_t to = i + 1 == count ? std::numeric_limits<std::int64_t>::max() : from + width;
    std::vector<Postings> postings(r.distinct.size());
    for (std::size_t t = 0; t < r.distinct.size(); ++t) postings[t] = merged(r.lists[t], from, to);
    std::vector<const Postings*> of(r.terms.size());
    for (std::size_t k = 0; k < r.terms.size(); ++k)
      of[k] = &postings[static_cast<std::size_t>(std::lower_bound(r.distinct.begin(), r.distinct.end(), r.terms[k]) -
                                                 r.distinct.begin())];
    // Filled apart and moved in at the end: the threads' lists side by side
    // would share cache lines.
    std::vector<Match> part;
    part.reserve(of[0]->rows.size());
    readable[i] = of[0]->rows.empty() || phrase_rows(of, 0, of[0]->rows.size(), part) ? 1 : 0;
    found[i] = std::move(part);
  });
  if (std::find(readable.begin(), readable.end(), 0) != readable.end()) return std::nullopt;
  std::vector<Match> out;
  std::size_t total = 0;
  for (const auto& part : found) total += part.size();
  out.reserve(total);
  for (const auto& part : found) out.insert(out.end(), part.begin(), part.end());
  return out;
}

}  // namespace db::search_postings
