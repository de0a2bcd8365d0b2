#include "db/read_scope.hpp"

namespace db::pool {

tl::expected<void, DbError> ReadScope::enter() {
  if (lease_) return {};
  auto lease = pool_->acquire();
  if (!lease) return shared_types::forward_error(lease);
  // Deferred: the first statement takes the read lock, the last COMMIT drops it.
  if (auto begun = (*lease)->execute("BEGIN"); !begun) return shared_types::forward_error(begun);
  lease_.emplace(std::move(*lease));
  return {};
}

void ReadScope::end() noexcept {
  if (!lease_) return;
  // A failed COMMIT leaves the transaction open; the pool rolls back what a
  // lease gives back inside one.
  if ((*lease_)->in_transaction()) (void)(*lease_)->execute("COMMIT");
  lease_.reset();
}

}  // namespace db::pool
