/*
 * Wraps three HTTP calls in coroutines that turn JSON answers into link models and dates those
 * models from an injected clock. The notifier builds the API object from the watched clock and the
 * awaited service client, so both are in place before a call can be made.
 */
#include "features/account/bot_link/account_import_api.h"

#include <nlohmann/json.hpp>

#include "service/api/api_request.h"

namespace qv {

async::Future<TelegramLinkStatus> AccountImportApi::fetchTelegramLinkStatus() {
  auto fetching = client_->http().get(std::string(kTelegramLinkStatusPath));
  auto reading = requestJsonObject(fetching, [this](const nlohmann::json& body) {
    // An answer such as an array or a bare string fails here, before fromJson() looks for fields.
    if (!body.is_object()) throw ApiServerException("Malformed response: link status is not an object");
    return TelegramLinkStatus::fromJson(body, readingTime());
  });
  co_return co_await reading;
}

async::Future<TelegramBotLink> AccountImportApi::postTelegramLinkRequest(std::optional<std::string> password) {
  // Starting from an explicit object makes a call without a password send {} and not null.
  nlohmann::json body = nlohmann::json::object();
  if (password) body["password"] = std::move(*password);
  auto posting = client_->http().post(std::string(kTelegramLinkRequestPath), http::JsonBody{std::move(body)});
  auto reading = requestJsonObject(posting, [this](const nlohmann::json& answer) {
    if (!answer.is_object()) throw ApiServerException("Malformed response: bot link is not an object");
    return TelegramBotLink::fromJson(answer, readingTime());
  });
  co_return co_await reading;
}

async::Future<void> AccountImportApi::deleteTelegramLinkRequest() {
  auto deleting = client_->http().del(std::string(kTelegramLinkRequestPath));
  auto running = runApiRequest(deleting, [](const nlohmann::json&) {});
  try {
    co_await running;
  } catch (const ApiException& e) {
    // Deleting twice therefore succeeds, while a status such as 500 still reaches the caller.
    if (e.status() != 404) throw;
  }
}

ApiTime AccountImportApi::readingTime() const {
  // The cast changes only the precision, to whole microseconds; the clock's epoch stays.
  return std::chrono::time_point_cast<std::chrono::microseconds>(clock_->now());
}

async::Future<std::shared_ptr<AccountImportApi>> AccountImportApiNotifier::build() {
  async::Clock* clock = ref().watch(telegramLinkClockProvider);
  // If the client fails to build, the await below rethrows and no API object is made.
  auto waiting = ref().watch(apiClientProvider.future());
  auto client = co_await waiting;
  co_return std::make_shared<AccountImportApi>(client, *clock);
}

const state::AsyncNotifierProvider<AccountImportApiNotifier> accountImportApiProvider =
    state::asyncNotifierProvider<AccountImportApiNotifier>();

const state::Provider<async::Clock*> telegramLinkClockProvider =
    state::provider([](state::Ref&) { return &async::currentClock(); });

}  // namespace qv
