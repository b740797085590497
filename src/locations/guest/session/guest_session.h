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

 private:
  state::ProviderContainer& container_;
};

state::Override guestSessionPortOverride();

}  // namespace qv
