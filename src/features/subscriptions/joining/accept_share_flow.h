#pragma once
// The accept screen's own state and steps: the preview of an invitation, its claim with an
// idempotency key, the wait while the service sets the seat up, and the ways on from the
// result. The screen owns one flow and draws it after every change; a flow that is gone
// stops its waits at their next look and changes nothing after an answer.
//
//   flow_ = std::make_unique<AcceptShareFlow>(container, code, navigation, [this] { redraw(); }, texts);
//   flow_->previewInvite().detach();              // at once, and on Retry
//   flow_->claimInvite().detach();                // "Accept invitation"
//
// The claim key survives only a claim the service may have taken without telling: no answer,
// 409 or a server error. Any other answer, a refusal among them, makes the next press a new claim.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/async/alive_token.h"
#include "platform/async/future.h"
#include "platform/state/state.h"
#include "service/models/subscriptions/share_records.h"
#include "shell/l10n/app_l.h"
#include "shell/l10n/bilingual.h"

namespace qv {

enum class ClaimPhase { ready, claiming, provisioning, provisioningSlow, done };
std::string toString(ClaimPhase phase);  // "ClaimPhase.provisioningSlow"

struct AcceptShareState {
  bool loading = true;
  std::optional<InvitePreviewResult> preview;
  bool previewFailed = false;
  std::optional<std::string> claimError;
  ClaimPhase phase = ClaimPhase::ready;
  std::optional<std::string> seatKey;
  std::optional<std::int64_t> seatSubscriptionId;
  std::optional<std::int64_t> pendingSeatId;
  int pollGeneration = 0;
  std::optional<std::string> claimKey;
  bool operator==(const AcceptShareState&) const = default;
};

// The user's text for a refusal the service phrased in Russian; none when no fragment matches.
std::optional<std::string> inviteErrorText(const std::optional<std::string>& message, AppLanguage language);

struct AcceptShareNavigation {
  std::function<void(const std::string&)> go;    // replaces the route stack
  std::function<bool()> canPop;
  std::function<void()> pop;
};

class AcceptShareFlow {
 public:
  // The seat's looks, in seconds after the claim's answer (or after "Check again").
  static constexpr int kSeatWaits[] = {3, 3, 3, 5, 5, 8, 8, 13, 13, 20};

  AcceptShareFlow(state::ProviderContainer& container, std::string code, AcceptShareNavigation navigation,
                  std::function<void()> changed, std::function<AppLanguage()> language);

  const AcceptShareState& state() const { return state_; }
  const std::string& code() const { return code_; }

  async::Future<void> previewInvite();
  // Retry of the check-failed card: loading again, then the preview.
  async::Future<void> retryPreview();
  async::Future<void> claimInvite();
  async::Future<void> pollClaimedSeat(std::int64_t seatId, bool immediate = false);
  async::Future<void> checkSeatAgain();
  async::Future<void> connectClaimedSeat();
  void enterAnotherInvite();
  void goToSubscriptions();

 private:
  template <class Edit>
  void update(Edit edit);

  state::ProviderContainer* container_;
  std::string code_;
  AcceptShareNavigation navigation_;
  std::function<void()> changed_;
  std::function<AppLanguage()> language_;
  AcceptShareState state_;
  async::AliveToken alive_;
};

}  // namespace qv
