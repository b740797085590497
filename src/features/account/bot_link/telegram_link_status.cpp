/*
 * Reads whether the signed-in account has Telegram attached, keeps that status up to date, and
 * requests or withdraws a bot link. A build makes the first read; refreshes come from the poll
 * timer, from a screen that listens again, and after a request or a withdrawal. Build, refresh and
 * a granted request pass their status to scheduleLinkStatusPoll, which decides whether another
 * timer starts. Code that resumes after an await checks that the notifier is alive, and where it
 * stores a result also that no newer build has raised generation_.
 */
#include "features/account/bot_link/telegram_link_status.h"

#include <fmt/format.h>

#include "auth/session/session_controller.h"
#include "features/account/bot_link/account_import_api.h"
#include "features/account/bot_link/telegram_link_texts.h"
#include "features/subscriptions/state/subscriptions_notifier.h"
#include "platform/async/microtask.h"
#include "service/errors/api_error.h"
#include "shell/log/app_log.h"
#include "shell/settings/error_type_name.h"

namespace qv {

namespace {

// Brings the clock's time to the precision of ApiTime, so that it can be compared with a request's
// expiry.
ApiTime apiNow(const async::Clock& clock) { return std::chrono::time_point_cast<std::chrono::microseconds>(clock.now()); }

}  // namespace

// The switch has no default, so a compiler can warn about a missing enumerator; the last return
// covers a value outside the enum.
const char* toString(TelegramLinkFailure failure) {
  switch (failure) {
    case TelegramLinkFailure::rateLimited: return "rateLimited";
    case TelegramLinkFailure::emailNotVerified: return "emailNotVerified";
    case TelegramLinkFailure::passwordInvalid: return "passwordInvalid";
    case TelegramLinkFailure::passwordRequired: return "passwordRequired";
    case TelegramLinkFailure::passwordSetupRequired: return "passwordSetupRequired";
    case TelegramLinkFailure::other: return "other";
  }
  return "other";
}

TelegramLinkException::TelegramLinkException(TelegramLinkFailure failure, std::exception_ptr cause)
    : std::runtime_error(fmt::format("TelegramLinkException({})", toString(failure))),
      failure_(failure),
      cause_(std::move(cause)) {}

// The chosen view is copied into a string. `other` leaves the switch and takes its words from the
// cause: a 403 without a known code shows the service's own sentence.
std::string telegramLinkFailureText(const AppL& texts, const TelegramLinkException& error) {
  const TelegramLinkTexts& t = telegramLinkTexts.pick(texts);
  switch (error.failure()) {
    case TelegramLinkFailure::rateLimited: return std::string(t.rateLimited);
    case TelegramLinkFailure::emailNotVerified: return std::string(t.emailNotVerified);
    case TelegramLinkFailure::passwordInvalid: return std::string(t.passwordInvalid);
    case TelegramLinkFailure::passwordRequired: return std::string(t.passwordRequired);
    case TelegramLinkFailure::passwordSetupRequired: return std::string(t.passwordSetupRequired);
    case TelegramLinkFailure::other: break;
  }
  return apiErrorMessage(texts, error.cause());
}

// Rethrows the error to sort it by type, so the pointer must not be null. The order of the tests
// matters, because several refusals share a status.
std::optional<TelegramLinkFailure> linkRequestFailure(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const ApiException& e) {
    // Only answers of the service about this request say more than "it failed".
    if (e.kind() != ApiErrorKind::client) return TelegramLinkFailure::other;
    // Has to come before the status test: a wrong password arrives as a 400, which would otherwise
    // count as a status that moved on and lead to a re-read instead of a failure.
    if (e.message() == "password_invalid") return TelegramLinkFailure::passwordInvalid;
    if (e.code() == "link_password_required") return TelegramLinkFailure::passwordRequired;
    if (e.code() == "link_password_setup_required") return TelegramLinkFailure::passwordSetupRequired;
    // An error without a status becomes 0, which matches none of the tests below and ends as
    // `other`.
    const int status = e.status().value_or(0);
    // The status moved on meanwhile (a request exists already, or the account was linked).
    if (status == 400 || status == 409) return std::nullopt;
    if (status == 429) return TelegramLinkFailure::rateLimited;
    if (status == 403 && e.code() == "email_not_verified") return TelegramLinkFailure::emailNotVerified;
    return TelegramLinkFailure::other;
  } catch (...) {
    return TelegramLinkFailure::other;
  }
}

TelegramLinkStatus notLinkedTelegramStatus() { return TelegramLinkStatus{}; }

async::Future<TelegramLinkStatus> TelegramLinkStatusNotifier::build() { return loadTelegramLinkStatus(); }

async::Future<TelegramLinkStatus> TelegramLinkStatusNotifier::loadTelegramLinkStatus() {
  pollTimer_.cancel();
  clock_ = ref().read(telegramLinkClockProvider);
  // Raised before the first await, so that a read still under way for an earlier build finds
  // another number and leaves the state alone.
  const std::uint64_t generation = ++generation_;
  const async::AliveHandle alive = aliveHandle();
  ref().onDispose([this] { pollTimer_.cancel(); });
  // With no listener left the timer stops. The flag also keeps a read that finishes later from
  // starting a new one.
  ref().onCancel([this] {
    pollingAllowed_ = false;
    pollTimer_.cancel();
  });
  ref().onResume([this, alive, generation] {
    pollingAllowed_ = true;
    // With nothing pending, a return 29 s after the last read stops here and one after 31 s reads
    // again. A pending request is read again however recent the last read was.
    if (!pendingFlag_ && lastRefreshAt_ && clock_->monotonicNow() - *lastRefreshAt_ < kFreshFor) return;
    // The read starts after this callback has returned, so the notifier may be gone or rebuilt by
    // then; a rebuild does its own read.
    async::scheduleMicrotask([this, alive, generation] {
      if (!alive || generation != generation_) return;
      refreshLinkStatus().detach();
    });
  });

  const std::string userId = ref().watch(signedInUserIdProvider);
  if (userId.empty()) co_return notLinkedTelegramStatus();
  auto waiting = ref().watch(accountImportApiProvider.future());
  std::shared_ptr<AccountImportApi> api = co_await waiting;
  auto fetching = api->fetchTelegramLinkStatus();
  TelegramLinkStatus status = co_await fetching;
  // An outdated load still returns its status, but must not touch the refresh time or the timer of
  // the newer build.
  if (alive && generation == generation_) {
    lastRefreshAt_ = clock_->monotonicNow();
    scheduleLinkStatusPoll(status);
  }
  co_return status;
}

// Cancelling first keeps it to one timer. pendingFlag_ is set even while polling is not allowed,
// because onResume needs it to decide on a read.
void TelegramLinkStatusNotifier::scheduleLinkStatusPoll(const TelegramLinkStatus& status) {
  pollTimer_.cancel();
  pendingFlag_ = !status.isLinked && status.pendingRequest.has_value();
  if (!pendingFlag_ || !pollingAllowed_) return;
  const async::AliveHandle alive = aliveHandle();
  // A one-shot timer: the next is set once the answer or failure has been handled, so a slow
  // answer delays the following poll instead of overlapping it.
  pollTimer_ = async::Timer::oneShot(
      kPollEvery,
      [this, alive] {
        if (alive) refreshLinkStatus().detach();
      },
      *clock_);
}

const TelegramLinkStatus* TelegramLinkStatusNotifier::currentStatus() const {
  if (!aliveHandle()) return nullptr;
  return state().valueOrNull();
}

// An expiry equal to the current time already counts as expired.
bool TelegramLinkStatusNotifier::pendingStillValid(const TelegramLinkStatus& status) const {
  return status.pendingRequest && status.pendingRequest->expiresAt > apiNow(*clock_);
}

async::Future<void> TelegramLinkStatusNotifier::refreshLinkStatus() {
  const async::AliveHandle alive = aliveHandle();
  if (!alive) co_return;
  const std::uint64_t generation = generation_;
  std::optional<TelegramLinkStatus> before;
  // Copied, because the state may be replaced while the read is awaited.
  if (const TelegramLinkStatus* current = currentStatus()) before = *current;
  std::exception_ptr failure;
  try {
    auto waiting = ref().read(accountImportApiProvider.future());
    std::shared_ptr<AccountImportApi> api = co_await waiting;
    auto fetching = api->fetchTelegramLinkStatus();
    TelegramLinkStatus status = co_await fetching;
    if (!alive || generation != generation_) co_return;
    lastRefreshAt_ = clock_->monotonicNow();
    // Needs a known earlier status that was not linked, so an account found linked on its first
    // successful read does not set off the refreshes below.
    const bool becameLinked = before && !before->isLinked && status.isLinked;
    setState(state::AsyncValue<TelegramLinkStatus>::data(status));
    scheduleLinkStatusPoll(status);
    if (becameLinked) {
      // The balance and the subscriptions brought over from the bot show at once.
      state::ProviderContainer& container = ref().container();
      container.read(sessionProvider.notifier())->refreshCurrentUser().detach();
      container.read(subscriptionsProvider.notifier())->refreshSubscriptionsQuietly().detach();
    }
    co_return;
  } catch (...) {
    failure = std::current_exception();
  }
  if (!alive || generation != generation_) co_return;
  appLogWrite("account", fmt::format("telegram link status read failed: {}", errorTypeName(failure)), AppLogLevel::warning);
  // A known status is scheduled again, so one failed poll does not end the polling.
  if (!before) {
    setState(state::AsyncValue<TelegramLinkStatus>::error(failure));
  } else {
    scheduleLinkStatusPoll(*before);
  }
}

async::Future<std::optional<std::string>> TelegramLinkStatusNotifier::requestTelegramLink(
    std::optional<std::string> password) {
  // A request still valid is opened again: the service is not asked twice.
  if (const TelegramLinkStatus* current = currentStatus(); current && pendingStillValid(*current)) {
    co_return current->pendingRequest->botLink;
  }
  const async::AliveHandle alive = aliveHandle();
  const std::uint64_t generation = generation_;
  std::exception_ptr failure;
  try {
    auto waiting = ref().read(accountImportApiProvider.future());
    std::shared_ptr<AccountImportApi> api = co_await waiting;
    auto posting = api->postTelegramLinkRequest(std::move(password));
    TelegramBotLink link = co_await posting;
    // The service has granted the link, so the caller gets it even when the state now belongs to a
    // newer build.
    if (!alive || generation != generation_) co_return link.botLink;
    const TelegramLinkStatus* current = currentStatus();
    TelegramLinkStatus next = (current ? *current : notLinkedTelegramStatus()).copyWithPendingRequest(link);
    setState(state::AsyncValue<TelegramLinkStatus>::data(next));
    scheduleLinkStatusPoll(next);
    co_return link.botLink;
  } catch (...) {
    // C++ allows no co_await inside a handler, so the error is kept and the re-read below runs
    // after it.
    failure = std::current_exception();
  }
  if (const auto outcome = linkRequestFailure(failure)) throw TelegramLinkException(*outcome, failure);
  if (!alive) co_return std::nullopt;
  auto refreshing = refreshLinkStatus();
  co_await refreshing;
  if (!alive) co_return std::nullopt;
  const TelegramLinkStatus* fresh = currentStatus();
  if (fresh && !fresh->isLinked && fresh->pendingRequest) co_return fresh->pendingRequest->botLink;
  co_return std::nullopt;
}

// The delete is awaited outside any try, so its failure reaches the caller before the refresh can
// start.
async::Future<void> TelegramLinkStatusNotifier::cancelTelegramLinkRequest() {
  const async::AliveHandle alive = aliveHandle();
  if (!alive) co_return;
  auto waiting = ref().read(accountImportApiProvider.future());
  std::shared_ptr<AccountImportApi> api = co_await waiting;
  auto deleting = api->deleteTelegramLinkRequest();
  co_await deleting;
  if (!alive) co_return;
  auto refreshing = refreshLinkStatus();
  co_await refreshing;
}

// True when a password is needed and requestTelegramLink would have to ask the service; a request
// still valid is opened without one.
bool TelegramLinkStatusNotifier::shouldAskPasswordFirst() const {
  const TelegramLinkStatus* current = currentStatus();
  return current && current->needsPassword && !pendingStillValid(*current);
}

const state::AsyncNotifierProvider<TelegramLinkStatusNotifier> telegramLinkStatusProvider =
    state::asyncNotifierProvider<TelegramLinkStatusNotifier>();

}  // namespace qv
