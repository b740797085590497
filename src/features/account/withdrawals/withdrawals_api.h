#pragma once
// Withdrawals of the bonus balance: the payout methods, the user's summary and history, the
// commission a method takes of an amount, and creating a request; with the rules the request
// sheet checks its fields by.
//
//   auto methods = co_await container.read(withdrawalMethodsProvider.future());
//   auto preview = co_await api->fetchCommissionPreview(method.id, 100);

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/async/future.h"
#include "platform/state/state.h"
#include "service/api/api_client.h"
#include "service/models/billing/withdrawal_records.h"
#include "shell/l10n/bilingual.h"

namespace qv {

inline constexpr std::string_view kWithdrawalMethodsPath = "/api/withdrawals/methods";
inline constexpr std::string_view kWithdrawalSummaryPath = "/api/withdrawals/summary";
inline constexpr std::string_view kWithdrawalHistoryPath = "/api/withdrawals/history";
inline constexpr std::string_view kWithdrawalCreatePath = "/api/withdrawals/";
inline constexpr int kWithdrawalHistoryLimit = 50;

enum class WithdrawalStatus { pending, processing, completed, rejected, cancelled, unknown };
// Exact names only; anything else is `unknown`.
WithdrawalStatus parseWithdrawalStatus(std::string_view text);

// The payout method that takes a phone number and the recipient's bank.
inline constexpr std::string_view kPhoneMethodType = "sbp";
inline constexpr std::string_view kOtherBankValue = "__other__";
inline constexpr std::array<std::string_view, 15> kSbpBanks = {
    "Сбербанк",   "Т-Банк",        "Альфа-Банк", "ВТБ",        "Райффайзен", "Газпромбанк",
    "Совкомбанк", "Россельхозбанк", "Открытие",   "Почта Банк", "Промсвязьбанк", "МКБ",
    "Росбанк",    "Ак Барс",        "Озон Банк"};

// A typed bank name the service takes: 2 to 50 UTF-16 units once trimmed, no parentheses, no
// white space but the plain space, no control or unassigned characters, a letter or a digit.
bool isValidBankName(std::string_view text);

// "Active request exists" in a refusal of the service.
bool isActiveRequestExistsError(const std::exception& error);

// "from 500 ₽ · fee 2.50% + 50 ₽", "from 500 ₽ · no fee": the method's minimum and fee in the
// money format of the interface's language of the moment.
std::string methodSubtitle(const WithdrawalMethod& method, AppLanguage language);

// The amount as the commission query writes it: "100.0", "12.5".
std::string commissionAmountText(double amount);

class WithdrawalsApi {
 public:
  explicit WithdrawalsApi(std::shared_ptr<ApiClient> client) : client_(std::move(client)) {}

  async::Future<std::vector<WithdrawalMethod>> fetchWithdrawalMethods();
  async::Future<WithdrawalSummary> fetchWithdrawalSummary();
  // The first 50 requests; no later page is ever asked for.
  async::Future<std::vector<WithdrawalRequest>> fetchWithdrawalHistory();
  async::Future<CommissionPreview> fetchCommissionPreview(std::int64_t methodId, double amount);
  // An answer without a "request" object is the server error "Malformed withdrawal response".
  async::Future<WithdrawalRequest> createWithdrawal(std::int64_t methodId, std::string walletAddress,
                                                    std::optional<std::string> bankName, double amount,
                                                    std::string idempotencyKey);

 private:
  std::shared_ptr<ApiClient> client_;
};

class WithdrawalsApiNotifier : public state::AsyncNotifier<std::shared_ptr<WithdrawalsApi>> {
 public:
  async::Future<std::shared_ptr<WithdrawalsApi>> build() override;
};
extern const state::AsyncNotifierProvider<WithdrawalsApiNotifier> withdrawalsApiProvider;

class WithdrawalMethodsNotifier : public state::AsyncNotifier<std::vector<WithdrawalMethod>> {
 public:
  async::Future<std::vector<WithdrawalMethod>> build() override;
};
extern const state::AsyncNotifierProvider<WithdrawalMethodsNotifier> withdrawalMethodsProvider;

class WithdrawalSummaryNotifier : public state::AsyncNotifier<WithdrawalSummary> {
 public:
  async::Future<WithdrawalSummary> build() override;
};
extern const state::AsyncNotifierProvider<WithdrawalSummaryNotifier> withdrawalSummaryProvider;

class WithdrawalHistoryNotifier : public state::AsyncNotifier<std::vector<WithdrawalRequest>> {
 public:
  async::Future<std::vector<WithdrawalRequest>> build() override;
};
extern const state::AsyncNotifierProvider<WithdrawalHistoryNotifier> withdrawalHistoryProvider;

}  // namespace qv
