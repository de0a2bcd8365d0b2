#pragma once

// The rows of a phrase read straight from the full-text index's pages
// (library_fts_data), each with the number of places the phrase stands in
// it: what a walk of the engine's own phrase query gives, without its cost
// of some 0.3 us a row for the engine's per-row machinery.
//
// The pages are read in the engine's layout: the structure record, each
// segment's leaves with their terms and doclists, newer segments hiding
// older entries of the same row and delete markers hiding rows. A layout
// this reader does not know (a newer structure record, tombstone pages,
// a gap in a segment's pages, anything out of bounds) answers nothing, and
// the caller walks with the engine instead.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "db/connection.hpp"
#include "db/error.hpp"
#include "search_rank.hpp"

namespace db::search_postings {

// Runs job(worker, i) for every i below `jobs`, each taken by the next free
// of up to `workers` threads, the caller's among them as worker 0. A thread
// that cannot be had leaves its share to the others.
void share_out(std::size_t workers, std::size_t jobs, const std::function<void(std::size_t, std::size_t)>& job);

// The pages of a phrase's terms, as read.
class Pages {
 public:
  Pages();
  Pages(Pages&&) noexcept;
  Pages& operator=(Pages&&) noexcept;
  ~Pages();

 private:
  struct Read;
  std::unique_ptr<Read> read_;
  friend tl::expected<std::optional<Pages>, DbError> read_pages(const std::vector<Connection*>&, std::string_view);
  friend std::optional<std::vector<search_rank::Match>> matches_of(const Pages&);
};

// The pages of the folded text's terms, read over all the connections given
// at once (the caller's thread on the first), or nothing when the index is
// in a layout this reader does not know.
tl::expected<std::optional<Pages>, DbError> read_pages(const std::vector<Connection*>& connections,
                                                       std::string_view folded);

// The rows holding the phrase, in row id order, found on threads of their
// own without a connection; nothing for a position list it cannot read.
std::optional<std::vector<search_rank::Match>> matches_of(const Pages& pages);

}  // namespace db::search_postings
