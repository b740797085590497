#pragma once
// Whether the signed-in account has Telegram attached, read from the service and re-read every
// 5 seconds while a bot link waits for its answer and some screen watches; the request for a
// bot link with its failures; and withdrawing a request.
//
//   auto watch = container.listen(telegramLinkStatusProvider, onStatus, {.fireImmediately = true});
//   auto* status = container.read(telegramLinkStatusProvider.notifier()).get();
//   std::optional<std::string> link = co_await status->requestTelegramLink(password);  // TelegramLinkException
//   co_await status->cancelTelegramLinkRequest();                                      // ApiException

#include <chrono>
#include <cstdint>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>

#include "platform/async/clock.h"
#include "platform/async/future.h"
#include "platform/async/timer.h"
#include "platform/state/state.h"
#include "service/models/account/telegram_link.h"

namespace qv {

class AppL;

enum class TelegramLinkFailure { rateLimited, emailNotVerified, passwordInvalid, passwordRequired, passwordSetupRequired, other };

const char* toString(TelegramLinkFailure failure);

// What a link request failed with, and the error that led there.
class TelegramLinkException : public std::runtime_error {
 public:
  TelegramLinkException(TelegramLinkFailure failure, std::exception_ptr cause);
  TelegramLinkFailure failure() const { return failure_; }
  const std::exception_ptr& cause() const { return cause_; }

 private:
  TelegramLinkFailure failure_;
  std::exception_ptr cause_;
};

// The user's text for the failure; `other` words its cause as every service error is worded.
std::string telegramLinkFailureText(const AppL& texts, const TelegramLinkException& error);

// What a failed link request leads to: a failure to throw, or (none) a fresh status read
// whose pending link, if any, is the answer.
std::optional<TelegramLinkFailure> linkRequestFailure(const std::exception_ptr& error);

// The status while nobody is signed in.
TelegramLinkStatus notLinkedTelegramStatus();

class TelegramLinkStatusNotifier : public state::AsyncNotifier<TelegramLinkStatus> {
 public:
  static constexpr std::chrono::seconds kPollEvery{5};
  // A screen that comes back this soon after a read with nothing pending reads nothing.
  static constexpr std::chrono::seconds kFreshFor{30};

  async::Future<TelegramLinkStatus> build() override;

  // Never fails: a failed read keeps the last status (and its polling) or, without one,
  // becomes the error.
  async::Future<void> refreshLinkStatus();
  void scheduleLinkStatusPoll(const TelegramLinkStatus& status);
  // The bot link to open, or none (a refused request whose fresh status holds no link).
  async::Future<std::optional<std::string>> requestTelegramLink(std::optional<std::string> password);
  // The delete, then a fresh read; a failed delete is thrown on without the read.
  async::Future<void> cancelTelegramLinkRequest();
  bool shouldAskPasswordFirst() const;

 private:
  async::Future<TelegramLinkStatus> loadTelegramLinkStatus();
  const TelegramLinkStatus* currentStatus() const;
  bool pendingStillValid(const TelegramLinkStatus& status) const;
  void onListenedAgain();

  async::Clock* clock_ = &async::currentClock();
  async::Timer pollTimer_;
  bool pollingAllowed_ = true;
  std::optional<async::MonoTime> lastRefreshAt_;
  bool pendingFlag_ = false;
  // Raised by every build: an answer for an older one is dropped.
  std::uint64_t generation_ = 0;
};

extern const state::AsyncNotifierProvider<TelegramLinkStatusNotifier> telegramLinkStatusProvider;

}  // namespace qv
