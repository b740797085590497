#pragma once
// The guest links in the keyring entry settings::guestLinks, each call given 4 s.

#include <memory>
#include <optional>
#include <string>

#include "locations/guest/guest_link.h"
#include "platform/async/future.h"
#include "platform/state/state.h"
#include "service/secure_storage/secure_storage.h"

namespace qv {

class GuestLinkStorage {
 public:
  explicit GuestLinkStorage(std::shared_ptr<SecureStorage> storage,
                            async::Duration limit = std::chrono::seconds(4));

  // The stored text, none when nothing is stored. Fails as the keyring does.
  async::Future<std::optional<std::string>> readGuestLinksRaw();
  // Writes the store's JSON text. Fails as the keyring does: a caller that showed the link as
  // added when this fails would lose it at the next start.
  async::Future<void> saveGuestLinks(const GuestLinkStore& store);

 private:
  std::shared_ptr<SecureStorage> storage_;
  async::Duration limit_;
};

extern const state::Provider<std::shared_ptr<GuestLinkStorage>> guestLinkStorageProvider;

}  // namespace qv
