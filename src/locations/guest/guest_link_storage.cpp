/*
 * Reads and writes the guest links as one text under a single keyring key, so a save replaces the
 * whole list. The limit bounds the keyring call and also the future around it.
 */
#include "locations/guest/guest_link_storage.h"

#include "platform/async/timer.h"
#include "shell/settings/settings_list.h"

namespace qv {

GuestLinkStorage::GuestLinkStorage(std::shared_ptr<SecureStorage> storage, async::Duration limit)
    : storage_(std::move(storage)), limit_(limit) {}

async::Future<std::optional<std::string>> GuestLinkStorage::readGuestLinksRaw() {
  return async::timeout(storage_->read(std::string(settings::guestLinks.key), limit_), limit_);
}

async::Future<void> GuestLinkStorage::saveGuestLinks(const GuestLinkStore& store) {
  // Compact JSON; invalid UTF-8 in a string is written as U+FFFD, where the default handler would
  // throw.
  return async::timeout(storage_->write(std::string(settings::guestLinks.key), store.toJson().dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace), limit_), limit_);
}

const state::Provider<std::shared_ptr<GuestLinkStorage>> guestLinkStorageProvider = state::provider(
    [](state::Ref& ref) { return std::make_shared<GuestLinkStorage>(ref.read(secureStorageProvider)); });

}  // namespace qv
