#pragma once
// Whether the signed-in user is offered the satisfaction survey now, the throttled check
// that asks the service, and the local count of how often the offer was seen.
//
//   auto* offer = container.read(npsOfferProvider.notifier());
//   auto checking = offer->checkNpsAvailability();        // at most every 6 h, 5 min after a failure
//   if (container.read(npsOfferProvider) == NpsOffer::offered) {
//     const bool show = co_await offer->recordNpsSighting();   // false on the fourth sighting
//   }
//
// The check's windows run on the monotonic clock; the stored sighting time is wall time.

#include <chrono>
#include <optional>
#include <string_view>

#include "platform/async/clock.h"
#include "platform/async/future.h"
#include "platform/state/state.h"
#include "shell/settings/prefs_access.h"

namespace qv {

enum class NpsOffer { none, offered, unavailable };
std::string_view toString(NpsOffer offer);

inline constexpr std::chrono::hours kNpsCheckInterval{6};
inline constexpr std::chrono::minutes kNpsCheckRetryAfterFailure{5};
inline constexpr std::chrono::hours kNpsSightingSpan{12};
inline constexpr int kNpsMaxSightings = 3;

class NpsOfferNotifier : public state::Notifier<NpsOffer> {
 public:
  NpsOffer build() override;

  // Completed at once unless a check is due; a check already running is shared.
  async::Future<void> checkNpsAvailability();
  // For the rest of the run: no check runs and no check result is applied.
  void withdrawNpsOffer();
  // Withdraws and tells the service; every failure is swallowed.
  async::Future<void> dismissNpsSurvey();
  // Counts a sighting of the card about to appear; a refused one dismisses the survey. True
  // when the card may show.
  async::Future<bool> recordNpsSighting();

  std::optional<async::MonoTime> lastCheckAt() const { return lastCheckAt_; }
  std::optional<async::MonoTime> lastCheckFailedAt() const { return lastCheckFailedAt_; }
  bool withdrawn() const { return withdrawn_; }

 private:
  async::Future<void> runCheck();

  std::optional<async::MonoTime> lastCheckAt_;
  std::optional<async::MonoTime> lastCheckFailedAt_;
  std::optional<async::Future<void>> checkInFlight_;
  bool withdrawn_ = false;
};
extern const state::NotifierProvider<NpsOfferNotifier> npsOfferProvider;

// One sighting of the card at `now`: true without storing when the last counted one lies less
// than 12 hours before now (and not after it); false once three were counted; else counts this
// one. A settings store that fails lets the card show.
async::Future<bool> noteNpsSighting(async::Future<PrefsStorePtr> opening, async::WallTime now);

// Removes both prompt counters; every failure is swallowed.
async::Future<void> clearNpsPromptCounters(state::ProviderContainer& container);
async::Future<void> clearNpsPromptCounters(async::Future<PrefsStorePtr> opening);

}  // namespace qv
