#include "features/support/survey/nps_offer.h"

#include "auth/session/session_controller.h"
#include "features/support/survey/survey_api.h"
#include "shell/settings/setting_access.h"

namespace qv {

std::string_view toString(NpsOffer offer) {
  switch (offer) {
    case NpsOffer::none: return "NpsOffer.none";
    case NpsOffer::offered: return "NpsOffer.offered";
    case NpsOffer::unavailable: return "NpsOffer.unavailable";
  }
  return "NpsOffer.none";
}

NpsOffer NpsOfferNotifier::build() {
  // A new user resets the offer; the check times and the withdrawal stay with the run.
  const std::string& userId = ref().watch(signedInUserIdProvider);
  return userId.empty() ? NpsOffer::unavailable : NpsOffer::none;
}

async::Future<void> NpsOfferNotifier::checkNpsAvailability() {
  const auto now = async::currentClock().monotonicNow();
  if (withdrawn_ || state() != NpsOffer::none) return async::makeReady();
  if (lastCheckAt_ && now - *lastCheckAt_ < kNpsCheckInterval) return async::makeReady();
  if (lastCheckFailedAt_ && now - *lastCheckFailedAt_ < kNpsCheckRetryAfterFailure) return async::makeReady();
  if (checkInFlight_) return *checkInFlight_;
  auto running = runCheck();
  if (!running.isReady()) checkInFlight_ = running;
  return running;
}

async::Future<void> NpsOfferNotifier::runCheck() {
  auto alive = aliveHandle();
  try {
    auto waiting = ref().read(surveyServiceProvider.future());
    auto api = co_await waiting;
    if (!alive) co_return;
    auto checking = api->check();
    const SurveyCheck due = co_await checking;
    if (!alive) co_return;
    checkInFlight_.reset();
    lastCheckAt_ = async::currentClock().monotonicNow();
    lastCheckFailedAt_.reset();
    if (withdrawn_) co_return;
    setState(due.show && due.kind == SurveyKind::nps ? NpsOffer::offered : NpsOffer::none);
    if (!due.show) clearNpsPromptCounters(preferencesFor(ref())).detach();
    co_return;
  } catch (...) {
    // Background failures of the survey stay silent; the next check waits five minutes.
  }
  if (!alive) co_return;
  checkInFlight_.reset();
  lastCheckFailedAt_ = async::currentClock().monotonicNow();
}

void NpsOfferNotifier::withdrawNpsOffer() {
  withdrawn_ = true;
  if (state() == NpsOffer::offered) setState(NpsOffer::none);
  clearNpsPromptCounters(preferencesFor(ref())).detach();
}

async::Future<void> NpsOfferNotifier::dismissNpsSurvey() {
  withdrawNpsOffer();
  try {
    auto waiting = ref().read(surveyServiceProvider.future());
    auto api = co_await waiting;
    auto dismissing = api->dismiss();
    co_await dismissing;
  } catch (...) {
    // The service forgets the survey on its own; a lost dismiss costs nothing here.
  }
}

async::Future<bool> NpsOfferNotifier::recordNpsSighting() {
  auto alive = aliveHandle();
  auto noting = noteNpsSighting(preferencesFor(ref()), async::currentClock().now());
  const bool show = co_await noting;
  if (!show && alive) {
    auto dismissing = dismissNpsSurvey();
    co_await dismissing;
  }
  co_return show;
}

const state::NotifierProvider<NpsOfferNotifier> npsOfferProvider = state::notifierProvider<NpsOfferNotifier>();

async::Future<bool> noteNpsSighting(async::Future<PrefsStorePtr> opening, async::WallTime now) {
  try {
    const PrefsStorePtr store = co_await opening;
    const std::int64_t sightings = readSetting(*store, settings::npsPromptSightings);
    const std::optional<std::int64_t> lastMs = readSetting(*store, settings::npsPromptLastSightingMs);
    const std::int64_t nowMs = std::chrono::floor<std::chrono::milliseconds>(now.time_since_epoch()).count();
    if (lastMs) {
      const std::int64_t sinceMs = nowMs - *lastMs;
      if (sinceMs >= 0 && sinceMs < std::chrono::milliseconds(kNpsSightingSpan).count()) co_return true;
    }
    if (sightings >= kNpsMaxSightings) co_return false;
    auto countingUp = writeSetting(*store, settings::npsPromptSightings, sightings + 1);
    co_await countingUp;
    auto stamping = writeSetting(*store, settings::npsPromptLastSightingMs, nowMs);
    co_await stamping;
  } catch (...) {
    // A store that cannot count lets the card show rather than hide the survey for good.
  }
  co_return true;
}

async::Future<void> clearNpsPromptCounters(async::Future<PrefsStorePtr> opening) {
  try {
    const PrefsStorePtr store = co_await opening;
    auto removingCount = store->remove(settings::npsPromptSightings.key);
    co_await removingCount;
    auto removingTime = store->remove(settings::npsPromptLastSightingMs.key);
    co_await removingTime;
  } catch (...) {
    // The counters only throttle the card; a store that refuses keeps them until next time.
  }
}

async::Future<void> clearNpsPromptCounters(state::ProviderContainer& container) {
  return clearNpsPromptCounters(preferencesFor(container));
}

}  // namespace qv
