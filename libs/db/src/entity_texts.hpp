#pragma once

// The search source texts of the entities an apply batch created, made from
// what the batch holds rather than read back from the rows it wrote.

#include "db/entities.hpp"
#include "db/search.hpp"

namespace db::entities {

// For the artists, albums and tracks the batch created, the text each
// kind's source statement would read now, once every row of the batch is
// written. A text that needs a row the batch did not reach (the artist of an
// album it only found, the vote over an album's earlier tracks) is left out,
// and so is one that is not well-formed UTF-8: the statement reads those.
search::KnownDocs known_docs(const ApplyContext& context);

}  // namespace db::entities
