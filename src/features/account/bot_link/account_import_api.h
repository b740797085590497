#pragma once
// The service's calls for attaching a Telegram account to the signed-in account: the link
// status, a one-time bot link, and withdrawing that link.
//
//   auto api = co_await container.read(accountImportApiProvider.future());
//   TelegramBotLink link = co_await api->postTelegramLinkRequest(password);   // ApiException

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/async/clock.h"
#include "platform/async/future.h"
#include "platform/state/state.h"
#include "service/api/api_client.h"
#include "service/models/account/telegram_link.h"

namespace qv {

inline constexpr std::string_view kTelegramLinkStatusPath = "/api/account-import/link/status";
inline constexpr std::string_view kTelegramLinkRequestPath = "/api/account-import/link/request";

class AccountImportApi {
 public:
  // `clock` dates a bot link that comes without its expiry.
  AccountImportApi(std::shared_ptr<ApiClient> client, async::Clock& clock) : client_(std::move(client)), clock_(&clock) {}

  async::Future<TelegramLinkStatus> fetchTelegramLinkStatus();
  // Sends {"password": …}, or {} without one.
  async::Future<TelegramBotLink> postTelegramLinkRequest(std::optional<std::string> password);
  // A request the service no longer knows (404) is as good as withdrawn.
  async::Future<void> deleteTelegramLinkRequest();

 private:
  ApiTime readingTime() const;

  std::shared_ptr<ApiClient> client_;
  async::Clock* clock_;
};

class AccountImportApiNotifier : public state::AsyncNotifier<std::shared_ptr<AccountImportApi>> {
 public:
  async::Future<std::shared_ptr<AccountImportApi>> build() override;
};
// Rebuilt with the service client.
extern const state::AsyncNotifierProvider<AccountImportApiNotifier> accountImportApiProvider;

// The clock of the link's expiry, polling and countdown (tests give a virtual one).
extern const state::Provider<async::Clock*> telegramLinkClockProvider;

}  // namespace qv
