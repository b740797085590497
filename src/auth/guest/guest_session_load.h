#pragma once
// Reading the stored guest links for the session: one retry after 150 ms, and a failure that
// tells an unreadable store apart from a device without guest links.

#include <exception>
#include <optional>
#include <stdexcept>
#include <string>

#include "locations/guest/guest_link.h"
#include "locations/guest/guest_link_storage.h"
#include "platform/async/future.h"

namespace qv {

// The stored guest links could not be read twice in a row; holds the second failure.
class GuestStorageUnavailable : public std::runtime_error {
 public:
  explicit GuestStorageUnavailable(std::exception_ptr cause);
  const std::exception_ptr& cause() const noexcept { return cause_; }

 private:
  std::exception_ptr cause_;
};

// The stored links, or none when nothing (or nothing readable as links) is stored. Throws
// GuestStorageUnavailable when the keyring fails twice.
async::Future<std::optional<GuestLinkStore>> loadGuestSession(std::shared_ptr<GuestLinkStorage> storage);
// As loadGuestSession, with an unreadable store read as none.
async::Future<std::optional<GuestLinkStore>> loadGuestLinksOrNull(std::shared_ptr<GuestLinkStorage> storage);

}  // namespace qv

namespace qv {

// Deletes the stored guest links within 4 s; never fails.
async::Future<void> clearStoredGuestLink(std::shared_ptr<SecureStorage> storage);

}  // namespace qv
