#pragma once
// Guest mode for the session: the stored links restored at launch, and a pasted link added
// after one pull has proved that it works.
//
//   container.read(sessionProvider.notifier())->addGuestLink(checkedLink)   // none: added
//
// Bound into the root container at start-up (guestSessionPortOverride); the session controller
// reaches it through guestSessionPortProvider.

#include <memory>
#include <optional>
#include <string>

#include "auth/session/session_controller.h"
#include "platform/async/future.h"
#include "platform/state/state.h"

namespace qv {

class GuestSession final : public GuestSessionPort {
 public:
  explicit GuestSession(state::ProviderContainer& container) : container_(container) {}

  async::Future<std::optional<GuestLinkStore>> restoreGuestLinks() override;
  async::Future<std::optional<GuestEntryError>> addGuestLink(SessionController& controller, std::string link) override;
  // In its turn on the write chain, from the links the session holds: the last link ends guest
  // mode; else the others are stored, then the choice (when it was this link), the location
  // caches and the routing memory of the id are forgotten and the session holds the others. A
  // store that fails stops it before anything is forgotten.
  async::Future<GuestLinkRemoval> removeGuestLink(SessionController& controller, std::int64_t id) override;

 private:
  state::ProviderContainer& container_;
};

state::Override guestSessionPortOverride();

}  // namespace qv
