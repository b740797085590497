/*
 * Takes an invite code through preview, claim and the wait for the claimed seat's key, then makes
 * that seat the active subscription. Each step edits AcceptShareState through update(), which
 * notifies the owner only of real changes. The flow can be destroyed during a wait, so the
 * preview, claim and poll coroutines check an alive handle before they touch members again. A seat
 * claimed without a usable key is polled for, and checkSeatAgain() restarts that poll with the
 * seat id the claim stored.
 */
#include "features/subscriptions/joining/accept_share_flow.h"

#include <glib.h>

#include <array>
#include <exception>
#include <utility>
#include <vector>

#include "features/subscriptions/api/subscriptions_api.h"
#include "features/subscriptions/rules/subscription_status.h"
#include "features/subscriptions/sharing/subscription_shares_api.h"
#include "features/subscriptions/state/active_subscription.h"
#include "features/subscriptions/state/subscriptions_notifier.h"
#include "platform/async/timer.h"
#include "service/errors/api_error.h"
#include "shell/l10n/idempotency.h"
#include "shell/log/app_log.h"

namespace qv {
namespace {

// Pairs pieces of a service message with the text shown instead. The fragments must be in lower
// case, because they are searched for in a lowered message.
struct RefusalRow {
  std::vector<std::string_view> fragments;
  Bilingual<std::string_view> text;
};

// The order matters, as the first row with a matching fragment wins. Both "истёк" and "истек" are
// listed because lowering the case does not make ё and е equal.
const std::array<RefusalRow, 7>& refusalRows() {
  static const std::array<RefusalRow, 7> rows{{
      {{"собственн"},
       {"This is your own subscription — you can't accept your own invite. Send the link to the person you want to share with.",
        "Это ваша собственная подписка — принять своё же приглашение нельзя. Отправьте ссылку тому, с кем хотите поделиться."}},
      {{"срок дейст", "истёк", "истек"},
       {"This invite has expired. Ask the owner to create a new one.",
        "Срок действия приглашения истёк. Попросите владельца создать новое."}},
      {{"использовано"},
       {"This invite has already been used. Ask the owner to create a new one.",
        "Это приглашение уже использовано. Попросите владельца создать новое."}},
      {{"недействительно"},
       {"This invite is invalid. Check the link or ask for a new one.",
        "Приглашение недействительно. Проверьте ссылку или запросите новую."}},
      {{"закончились", "свободных устройств", "свободные устройства"},
       {"This subscription has no free devices left. Ask the owner to free up a slot.",
        "В подписке не осталось свободных устройств. Попросите владельца освободить место."}},
      {{"не удалось проверить"},
       {"Couldn't verify the subscription's devices. Please try again in a minute.",
        "Не удалось проверить устройства подписки. Попробуйте ещё раз через минуту."}},
      {{"недоступна"},
       {"This subscription isn't available for sharing right now.",
        "Подписка сейчас недоступна для совместного использования."}},
  }};
  return rows;
}

const Bilingual<std::string_view> kClaimFailed{"Failed to accept invite", "Не удалось принять приглашение"};

std::string unicodeLower(std::string_view text) {
  // Lowering byte by byte would leave Cyrillic letters unchanged, so GLib does it on whole UTF-8
  // characters. The returned buffer belongs to the caller and has to be freed with g_free.
  gchar* lowered = g_utf8_strdown(text.data(), static_cast<gssize>(text.size()));
  std::string out(lowered ? lowered : "");
  g_free(lowered);
  return out;
}

// The service refused the code itself, rather than failing to answer about it.
bool serviceRejected(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const ApiClientException& e) {
    // 408 (timeout) and 429 (too many requests) say nothing about the code itself, so they count
    // as a failed look that can be retried. A 404 counts as a refusal.
    return e.status() && *e.status() != 408 && *e.status() != 429;
  } catch (...) {
    return false;
  }
}

// A claim the service may have taken without the client hearing so: replayed with its key.
bool claimMayHaveLanded(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const ApiException& e) {
    // Without a status no answer is known, and a conflict or a server error can follow a claim
    // that was already taken. So 503 gives true and 400 gives false.
    return !e.status() || *e.status() == 409 || *e.status() >= 500;
  } catch (...) {
    // An unknown failure counts as possibly landed: replaying the same key is the careful choice,
    // while a new key could make a second claim.
    return true;
  }
}

std::string failureMessage(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const ApiException& e) {
    return e.message();
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    // The empty text makes inviteErrorText() return nothing, so the caller's fallback is shown.
    return {};
  }
}

bool isApiFailure(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const ApiException&) {
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace

std::string toString(ClaimPhase phase) {
  switch (phase) {
    case ClaimPhase::ready: return "ClaimPhase.ready";
    case ClaimPhase::claiming: return "ClaimPhase.claiming";
    case ClaimPhase::provisioning: return "ClaimPhase.provisioning";
    case ClaimPhase::provisioningSlow: return "ClaimPhase.provisioningSlow";
    case ClaimPhase::done: return "ClaimPhase.done";
  }
  return "ClaimPhase.ready";
}

// Finds the client's own wording for a service message. "Приглашение уже использовано" is lowered,
// matches "использовано" in the third row and gives that row's text. A missing, empty or unmatched
// message gives nullopt, and the caller supplies a general text.
std::optional<std::string> inviteErrorText(const std::optional<std::string>& message, AppLanguage language) {
  const std::string lowered = unicodeLower(message.value_or(""));
  if (lowered.empty()) return std::nullopt;
  for (const auto& row : refusalRows()) {
    for (const auto fragment : row.fragments) {
      if (lowered.find(fragment) != std::string::npos) return std::string(row.text.pick(language));
    }
  }
  return std::nullopt;
}

AcceptShareFlow::AcceptShareFlow(state::ProviderContainer& container, std::string code, AcceptShareNavigation navigation,
                                 std::function<void()> changed, std::function<AppLanguage()> language)
    : container_(&container),
      code_(std::move(code)),
      navigation_(std::move(navigation)),
      changed_(std::move(changed)),
      language_(std::move(language)) {}

template <class Edit>
void AcceptShareFlow::update(Edit edit) {
  // The edit works on a copy, so the old state is still there to compare with. An edit that
  // changes nothing stops here, and the callback finds the new state already in place.
  AcceptShareState next = state_;
  edit(next);
  if (next == state_) return;
  state_ = std::move(next);
  if (changed_) changed_();
}

async::Future<void> AcceptShareFlow::previewInvite() {
  auto alive = alive_.handle();
  auto* container = container_;
  std::optional<InvitePreviewResult> answer;
  std::exception_ptr failure;
  try {
    auto obtaining = container->read(subscriptionSharesApiProvider.future());
    auto api = co_await obtaining;
    if (!alive) co_return;
    auto previewing = api->fetchInvitePreview(code_);
    answer = co_await previewing;
  } catch (...) {
    // The failure is kept and judged after the block, so one alive check covers both an answer and
    // an error.
    failure = std::current_exception();
  }
  if (!alive) co_return;
  if (answer) {
    update([&](AcceptShareState& s) {
      s.preview = std::move(answer);
      s.previewFailed = false;
      s.loading = false;
    });
  } else if (serviceRejected(failure)) {
    update([&](AcceptShareState& s) {
      // A refusal is shown as an invalid invite with the service's message, not as a failed load,
      // since asking again would not change the verdict.
      s.preview = InvitePreviewResult{.valid = false, .message = failureMessage(failure), .invite = std::nullopt};
      s.previewFailed = false;
      s.loading = false;
    });
  } else {
    update([](AcceptShareState& s) {
      s.preview.reset();
      s.previewFailed = true;
      s.loading = false;
    });
  }
}

async::Future<void> AcceptShareFlow::retryPreview() {
  // Clears the old failure before the request starts, so the screen shows loading at once.
  update([](AcceptShareState& s) {
    s.loading = true;
    s.previewFailed = false;
  });
  return previewInvite();
}

async::Future<void> AcceptShareFlow::claimInvite() {
  // The phase is set to claiming before the first wait, so a second call during a claim ends here
  // and sends nothing.
  if (state_.phase == ClaimPhase::claiming) co_return;
  auto alive = alive_.handle();
  auto* container = container_;
  update([](AcceptShareState& s) {
    s.claimError.reset();
    s.phase = ClaimPhase::claiming;
  });
  std::optional<ClaimResult> answer;
  std::exception_ptr failure;
  try {
    auto obtaining = container->read(subscriptionSharesApiProvider.future());
    auto api = co_await obtaining;
    if (!alive) co_return;
    // The key is kept in the state and made only when there is none. A retry after an unclear
    // failure thus sends the same key, and the service can recognise the repeated claim.
    if (!state_.claimKey) update([](AcceptShareState& s) { s.claimKey = newIdempotencyKey(); });
    auto claiming = api->postInviteClaim(code_, *state_.claimKey);
    answer = co_await claiming;
  } catch (...) {
    failure = std::current_exception();
  }
  if (!alive) co_return;
  const AppLanguage language = language_ ? language_() : AppLanguage::en;
  if (failure) {
    // After a 503 the key stays for the next attempt; after a 400 it is dropped and the next
    // attempt gets a new one.
    const bool keep = claimMayHaveLanded(failure);
    std::string error;
    if (isApiFailure(failure)) {
      // The refusal table is tried first, then the general API error text. Failures of other kinds
      // show only the fixed claim text, so their technical message does not reach the user.
      error = inviteErrorText(failureMessage(failure), language).value_or(apiErrorMessage(*appLFor(language), failure));
    } else {
      error = std::string(kClaimFailed.pick(language));
    }
    update([&](AcceptShareState& s) {
      if (!keep) s.claimKey.reset();
      s.claimError = std::move(error);
      s.phase = ClaimPhase::ready;
    });
    co_return;
  }
  // Any answer settles this key, a refusal included, so a later claim starts with a new one.
  update([](AcceptShareState& s) { s.claimKey.reset(); });
  if (!answer->success) {
    update([&](AcceptShareState& s) {
      s.claimError = inviteErrorText(answer->message, language).value_or(std::string(kClaimFailed.pick(language)));
      s.phase = ClaimPhase::ready;
    });
    co_return;
  }
  // Detached: the claim's result does not wait for the list to reload.
  container->read(subscriptionsProvider.notifier())->reloadSubscriptions().detach();
  const auto& seat = answer->seat;
  if (!seat) {
    // Without a seat in the answer there is no id to store, and connectClaimedSeat() does nothing
    // unless an earlier one is set.
    update([](AcceptShareState& s) { s.phase = ClaimPhase::done; });
  } else if (seat->status == "active" && seat->key && !seat->key->empty()) {
    // An active status alone is not enough: a seat with a missing or empty key goes to the polling
    // branch below.
    update([&](AcceptShareState& s) {
      s.seatKey = seat->key;
      s.seatSubscriptionId = seat->seatId;
      s.phase = ClaimPhase::done;
    });
  } else {
    const std::int64_t seatId = seat->seatId;
    update([&](AcceptShareState& s) {
      // Kept in the state so that checkSeatAgain() can look for the same seat after this poll has
      // given up.
      s.pendingSeatId = seatId;
      s.phase = ClaimPhase::provisioning;
    });
    // Detached, so the claim's own future completes while the polling goes on.
    pollClaimedSeat(seatId).detach();
  }
}

// Looks for the claimed seat in the subscription list after each wait of kSeatWaits, until it has
// a key or the waits run out. With `immediate` a wait of 0 comes first, which means a look without
// delay.
async::Future<void> AcceptShareFlow::pollClaimedSeat(std::int64_t seatId, bool immediate) {
  auto alive = alive_.handle();
  auto* container = container_;
  int generation = 0;
  // Each poll takes the next number, so only the newest goes on. If one poll holds 1 and
  // checkSeatAgain() starts another with 2, the first finds 2 at its next check and ends.
  update([&](AcceptShareState& s) { generation = ++s.pollGeneration; });
  std::vector<int> waits;
  if (immediate) waits.push_back(0);
  waits.insert(waits.end(), std::begin(kSeatWaits), std::end(kSeatWaits));
  for (const int wait : waits) {
    if (wait > 0) {
      auto waiting = async::delay(std::chrono::seconds(wait));
      co_await waiting;
    }
    if (!alive || state_.pollGeneration != generation) co_return;
    std::optional<Subscription> ready;
    try {
      auto obtaining = container->read(subscriptionsApiProvider.future());
      auto api = co_await obtaining;
      if (!alive) co_return;
      auto fetching = api->fetchSubscriptionsList();
      const auto page = co_await fetching;
      for (const auto& subscription : page.subscriptions) {
        // An entry the user owns is passed over even when its id is the same, because a claimed
        // seat belongs to someone else's subscription.
        if (subscription.id != seatId || subscription.isOwner) continue;
        if (seatStatusOf(subscription) != SeatStatus::provisioning && subscription.key && !subscription.key->empty()) {
          ready = subscription;
        }
        // The seat was found, ready or not, so the rest of the page need not be searched.
        break;
      }
    } catch (const std::exception& e) {
      // One look that fails is no verdict on the seat; the next look follows.
      appLogWrite("subscriptions", std::string("a look at the claimed seat failed: ") + e.what(), AppLogLevel::debug);
    }
    // Checked again because the flow may have gone, or a newer poll begun, while the list was
    // being fetched. This also covers a look that ended in an exception.
    if (!alive || state_.pollGeneration != generation) co_return;
    if (!ready) continue;
    container->read(subscriptionsProvider.notifier())->reloadSubscriptions().detach();
    update([&](AcceptShareState& s) {
      s.seatKey = ready->key;
      s.seatSubscriptionId = ready->id;
      s.phase = ClaimPhase::done;
    });
    co_return;
  }
  // All waits are used up. The phase moves to slow only from provisioning, so a phase set by
  // something else meanwhile is not overwritten.
  if (alive && state_.pollGeneration == generation && state_.phase == ClaimPhase::provisioning) {
    update([](AcceptShareState& s) { s.phase = ClaimPhase::provisioningSlow; });
  }
}

async::Future<void> AcceptShareFlow::checkSeatAgain() {
  if (!state_.pendingSeatId) return async::makeReady();
  // Has to come before the poll, which reports slowness only while the phase is provisioning.
  update([](AcceptShareState& s) { s.phase = ClaimPhase::provisioning; });
  return pollClaimedSeat(*state_.pendingSeatId, true);
}

async::Future<void> AcceptShareFlow::connectClaimedSeat() {
  if (!state_.seatSubscriptionId) co_return;
  auto alive = alive_.handle();
  // Copied into the coroutine because the flow may be destroyed during the wait, and the route
  // change afterwards must not read a member. If the selection throws, the route stays as it is.
  auto navigation = navigation_;
  auto choosing = container_->read(activeSubscriptionChoiceProvider.notifier())->selectActiveSubscription(*state_.seatSubscriptionId);
  co_await choosing;
  // The route changes even when the screen went meanwhile: the choice is made.
  if (navigation.go) navigation.go("/");
}

void AcceptShareFlow::goToSubscriptions() {
  if (navigation_.go) navigation_.go("/subs");
}

void AcceptShareFlow::enterAnotherInvite() {
  // Goes back when there is a page to go back to; otherwise, as when no canPop callback is set, it
  // opens the join page directly.
  if (navigation_.canPop && navigation_.canPop()) {
    if (navigation_.pop) navigation_.pop();
  } else if (navigation_.go) {
    navigation_.go("/join-subscription");
  }
}

}  // namespace qv
