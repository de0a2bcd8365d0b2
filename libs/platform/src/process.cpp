#include "platform/process.hpp"

// Ownership of a child, the same on every system; release() is each
// system's own.

namespace platform::process {

Child::Child(Child&& other) noexcept
    : id_(std::exchange(other.id_, 0)),
      reaped_(std::exchange(other.reaped_, true)),
      status_(other.status_),
      out_(std::move(other.out_)),
      err_(std::move(other.err_)),
      process_(std::move(other.process_)),
      job_(std::move(other.job_)) {}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    release();
    id_ = std::exchange(other.id_, 0);
    reaped_ = std::exchange(other.reaped_, true);
    status_ = other.status_;
    out_ = std::move(other.out_);
    err_ = std::move(other.err_);
    process_ = std::move(other.process_);
    job_ = std::move(other.job_);
  }
  return *this;
}

Child::~Child() { release(); }

}  // namespace platform::process
