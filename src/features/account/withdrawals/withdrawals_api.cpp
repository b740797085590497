/*
 * Turns withdrawal calls into HTTP requests and their JSON answers into records, next to the pure
 * helpers that check and word what the request sheet shows. The API client provider feeds the
 * provider of the WithdrawalsApi object, and the methods, summary and history providers each await
 * that object and make one call on it. The commission preview and the creation of a request have
 * no provider: callers invoke them on the API object directly. Creating a request refreshes no
 * provider, so a caller that shows the summary or history must ask for them again afterwards.
 */
#include "features/account/withdrawals/withdrawals_api.h"

#include <cmath>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "features/account/withdrawals/withdrawal_texts.h"
#include "shell/l10n/formatters.h"

#include "platform/regex/regex.h"
#include "platform/text/text.h"
#include "service/api/api_request.h"
#include "service/errors/api_error.h"

namespace qv {

WithdrawalStatus parseWithdrawalStatus(std::string_view text) {
  if (text == "pending") return WithdrawalStatus::pending;
  if (text == "processing") return WithdrawalStatus::processing;
  if (text == "completed") return WithdrawalStatus::completed;
  if (text == "rejected") return WithdrawalStatus::rejected;
  if (text == "cancelled") return WithdrawalStatus::cancelled;
  // An unlisted status is a value and not an error, so a history record with "on_hold" stays
  // readable.
  return WithdrawalStatus::unknown;
}

namespace {

// Counts by lead bytes without decoding, which presumes well-formed UTF-8. "a" followed by a
// four-byte emoji gives 1 + 2 = 3.
std::size_t utf16Length(std::string_view text) {
  std::size_t units = 0;
  for (unsigned char c : text) {
    if ((c & 0xC0) == 0x80) continue;  // a continuation byte
    units += c >= 0xF0 ? 2 : 1;        // four-byte sequences are surrogate pairs
  }
  return units;
}

}  // namespace

bool isValidBankName(std::string_view input) {
  // The double negative reads as "white space, except the plain space". Unicode classes make it
  // cover the no-break space too, which looks like a plain one on screen.
  static const regex::Regex otherSpace(R"([^\S ])", {.unicodeClasses = true});
  // Catches what the white space pattern misses, such as the zero-width space U+200B, a format
  // character. The patterns are static, so they are compiled on the first call and then reused.
  static const regex::Regex hidden(R"([\p{C}\p{Zl}\p{Zp}])");
  static const regex::Regex letterOrDigit(R"([\p{L}\p{N}])");
  // Everything below judges the trimmed text, but only the verdict is returned: a caller that
  // sends the name has to trim it itself.
  const std::string_view text = text::trim(input);
  const std::size_t length = utf16Length(text);
  // A lone emoji is two units and passes this check; it fails only at the last one, for having
  // neither a letter nor a digit.
  if (length < 2 || length > 50) return false;
  if (text.find_first_of("()") != std::string_view::npos) return false;
  if (otherSpace.contains(text) || hidden.contains(text)) return false;
  return letterOrDigit.contains(text);
}

bool isActiveRequestExistsError(const std::exception& error) {
  // The pointer form of the cast gives null for another exception type, so a server error with the
  // same words does not count. The search is case-sensitive but accepts text around the phrase.
  const auto* refusal = dynamic_cast<const ApiClientException*>(&error);
  return refusal && refusal->message().find("Active request exists") != std::string::npos;
}

// The words follow the language argument while formatMoneyShort takes no language and follows the
// interface's setting, so the two must agree or the line mixes both styles.
std::string methodSubtitle(const WithdrawalMethod& method, AppLanguage language) {
  const WithdrawalTexts& t = withdrawalTexts.pick(language);
  std::vector<std::string> parts;
  // The percentage goes in before the fixed part, and a part that is not above zero is left out.
  // 2.5 and 50 give "2.50%" and "50 ₽", joined by a plus; with both at zero the list is empty and
  // the "no fee" text is used.
  if (method.commissionPercentage > 0) parts.push_back(formatMoneyShort(method.commissionPercentage) + "%");
  if (method.commissionFixed > 0) parts.push_back(formatMoneyShort(method.commissionFixed) + std::string(t.rouble));
  std::string fee = parts.empty() ? std::string(t.noFee) : std::string(t.fee) + fmt::format("{}", fmt::join(parts, " + "));
  return std::string(t.from) + formatMoneyShort(method.minAmount) + std::string(t.rouble) + " · " + fee;
}

std::string commissionAmountText(double amount) {
  // A whole amount gets one decimal, so 1000 becomes "1000.0". The bound keeps huge values out of
  // this fixed notation, where they would be written out in full.
  if (std::isfinite(amount) && amount == std::trunc(amount) && std::fabs(amount) < 1e15) {
    return fmt::format("{:.1f}", amount);
  }
  // Writes the shortest digits that read back as the same double: 120.5 stays "120.5" and 0.05
  // stays "0.05".
  return fmt::format("{}", amount);
}

async::Future<std::vector<WithdrawalMethod>> WithdrawalsApi::fetchWithdrawalMethods() {
  auto fetching = client_->http().get(std::string(kWithdrawalMethodsPath));
  // The reader turns an answer whose "methods" is missing, null or not a list into an empty
  // vector, so such an answer means no methods and does not throw.
  auto reading = runApiRequest(fetching, [](const nlohmann::json& body) { return readWithdrawalMethodsAnswer(body); });
  co_return co_await reading;
}

async::Future<WithdrawalSummary> WithdrawalsApi::fetchWithdrawalSummary() {
  auto fetching = client_->http().get(std::string(kWithdrawalSummaryPath));
  auto reading = requestJsonObject(fetching, [](const nlohmann::json& body) { return WithdrawalSummary::fromJson(body); });
  co_return co_await reading;
}

async::Future<std::vector<WithdrawalRequest>> WithdrawalsApi::fetchWithdrawalHistory() {
  http::Request options;
  // The offset is fixed at zero, so a user with more requests than the limit gets only the first
  // page from here.
  options.query = {{"limit", std::to_string(kWithdrawalHistoryLimit)}, {"offset", "0"}};
  auto fetching = client_->http().get(std::string(kWithdrawalHistoryPath), std::move(options));
  auto reading = runApiRequest(fetching, [](const nlohmann::json& body) { return readWithdrawalHistoryAnswer(body); });
  WithdrawalHistoryPage page = co_await reading;
  // Only the items leave this method; they are moved out of the local page, which spares a copy of
  // the records.
  co_return std::move(page.items);
}

async::Future<CommissionPreview> WithdrawalsApi::fetchCommissionPreview(std::int64_t methodId, double amount) {
  http::Request options;
  options.query = {{"amount", commissionAmountText(amount)}};
  // The method's id is part of the path and the amount is the query: method 4 with 1000 asks
  // /api/withdrawals/methods/4/commission with amount=1000.0. A refusal, such as an amount below
  // the minimum, reaches the caller as an ApiClientException.
  auto fetching = client_->http().get(fmt::format("{}/{}/commission", kWithdrawalMethodsPath, methodId), std::move(options));
  auto reading = requestJsonObject(fetching, [](const nlohmann::json& body) { return CommissionPreview::fromJson(body); });
  co_return co_await reading;
}

async::Future<WithdrawalRequest> WithdrawalsApi::createWithdrawal(std::int64_t methodId, std::string walletAddress,
                                                                  std::optional<std::string> bankName, double amount,
                                                                  std::string idempotencyKey) {
  nlohmann::json body;
  body["method_id"] = methodId;
  body["wallet_address"] = std::move(walletAddress);
  // Without a bank the field is left out of the body altogether, not sent as null.
  if (bankName) body["bank_name"] = std::move(*bankName);
  body["amount"] = amount;
  http::Request options;
  // The key comes from the caller because a repeat of the same attempt has to carry the same key,
  // while a new request needs a new one. A key made here would differ on each call and defeat
  // that.
  options.headers.set("X-Idempotency-Key", std::move(idempotencyKey));
  auto posting = client_->http().post(std::string(kWithdrawalCreatePath), http::JsonBody{std::move(body)}, std::move(options));
  auto reading = runApiRequest(posting, [](const nlohmann::json& answer) { return readCreatedWithdrawalAnswer(answer); });
  co_return co_await reading;
}

async::Future<std::shared_ptr<WithdrawalsApi>> WithdrawalsApiNotifier::build() {
  // Watched and not merely read, so a new client leads to a new API object, and through it to new
  // values in the providers below.
  auto waiting = ref().watch(apiClientProvider.future());
  auto client = co_await waiting;
  co_return std::make_shared<WithdrawalsApi>(client);
}
const state::AsyncNotifierProvider<WithdrawalsApiNotifier> withdrawalsApiProvider =
    state::asyncNotifierProvider<WithdrawalsApiNotifier>();

async::Future<std::vector<WithdrawalMethod>> WithdrawalMethodsNotifier::build() {
  auto waiting = ref().watch(withdrawalsApiProvider.future());
  // This local keeps the API object alive while the fetch is awaited; the member coroutine itself
  // holds only a bare this pointer.
  std::shared_ptr<WithdrawalsApi> api = co_await waiting;
  auto fetching = api->fetchWithdrawalMethods();
  co_return co_await fetching;
}
const state::AsyncNotifierProvider<WithdrawalMethodsNotifier> withdrawalMethodsProvider =
    state::asyncNotifierProvider<WithdrawalMethodsNotifier>();

async::Future<WithdrawalSummary> WithdrawalSummaryNotifier::build() {
  auto waiting = ref().watch(withdrawalsApiProvider.future());
  // Held across the second await for the same reason as in the methods provider.
  std::shared_ptr<WithdrawalsApi> api = co_await waiting;
  auto fetching = api->fetchWithdrawalSummary();
  co_return co_await fetching;
}
const state::AsyncNotifierProvider<WithdrawalSummaryNotifier> withdrawalSummaryProvider =
    state::asyncNotifierProvider<WithdrawalSummaryNotifier>();

async::Future<std::vector<WithdrawalRequest>> WithdrawalHistoryNotifier::build() {
  auto waiting = ref().watch(withdrawalsApiProvider.future());
  std::shared_ptr<WithdrawalsApi> api = co_await waiting;
  auto fetching = api->fetchWithdrawalHistory();
  co_return co_await fetching;
}
const state::AsyncNotifierProvider<WithdrawalHistoryNotifier> withdrawalHistoryProvider =
    state::asyncNotifierProvider<WithdrawalHistoryNotifier>();

}  // namespace qv
