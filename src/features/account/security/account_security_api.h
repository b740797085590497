#pragma once
// The account's guarded changes on the service: deleting the account (a preview, then a
// password and an e-mailed code), changing its e-mail address (a password, a code to the old
// address, the new address, a code to it), and the profile photo. Each step of a flow answers
// a flow token that the next step sends back; the screens hold it, this API holds nothing.
//
//   auto building = container.read(accountSecurityApiProvider.future());
//   std::shared_ptr<AccountSecurityApi> api = co_await building;
//   auto starting = api->startAccountDeletion(password);
//   SecurityFlowStep step = co_await starting;        // or an AccountSecurityError / ApiException

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "features/account/security/account_security_error.h"
#include "platform/async/future.h"
#include "platform/http/http.h"
#include "platform/state/state.h"
#include "service/api/api_client.h"
#include "service/api/api_request.h"
#include "service/models/common/api_time.h"

namespace qv {

inline constexpr std::string_view kAccountDeletionPath = "/api/web-auth/account-deletion";
inline constexpr std::string_view kEmailChangePath = "/api/web-auth/email-change/";
inline constexpr std::string_view kAvatarPath = "/api/web-auth/me/avatar";

// The answer of every step that moves a flow on.
struct SecurityFlowStep {
  std::string flowToken;
  std::string step;
  std::optional<std::string> codeSentTo;
  std::int64_t resendAvailableIn = 0;
  bool operator==(const SecurityFlowStep&) const = default;
};

enum class DeletionMode { immediate, deferred, blocked };
const char* toString(DeletionMode mode);

enum class DeletionOutcome { deletedNow, scheduledDeletion };

// A subscription that keeps a deferred deletion waiting.
struct BlockingSubscription {
  std::string kind = "key";
  std::string title;
  std::optional<ApiTime> expiresAt;  // none: it lasts while its traffic lasts
  bool operator==(const BlockingSubscription&) const = default;
};

struct DeletionPreview {
  bool isScheduled = false;
  std::optional<ApiTime> scheduledNotBefore;
  DeletionMode mode = DeletionMode::blocked;
  bool staff = false;
  bool withdrawalPending = false;
  bool passwordRequired = false;
  std::vector<BlockingSubscription> blockingSubscriptions;
  double balance = 0;
  double bonusBalance = 0;
  bool balanceForfeited = false;
  bool linkedTelegram = false;
  bool operator==(const DeletionPreview&) const = default;
};

// The answers' readers. A reader that refuses an answer throws ApiServerException.
DeletionPreview readDeletionPreview(const nlohmann::json& body);
SecurityFlowStep readSecurityFlowStep(const nlohmann::json& body);
// "resend_available_in" in whole seconds, 60 when absent.
std::int64_t readResendSeconds(const nlohmann::json& body);
DeletionOutcome readDeletionOutcome(const nlohmann::json& body);
// The new address of a finished e-mail change.
std::string readChangedEmail(const nlohmann::json& body);

// Awaits the request; a client error that is a refusal of these endpoints becomes its
// AccountSecurityError, any other failure passes untouched.
async::Future<http::Response> guardAccountCall(async::Future<http::Response> request);

// The guarded request read by `reader` from a JSON object body.
template <class Reader>
auto runAccountCall(async::Future<http::Response> request, Reader reader)
    -> async::Future<std::invoke_result_t<Reader, const nlohmann::json&>> {
  auto guarded = guardAccountCall(std::move(request));
  auto reading = requestJsonObject(std::move(guarded), std::move(reader));
  co_return co_await reading;
}

// The guarded request whose answer is not read: any 2xx, with a body or without, is done.
async::Future<void> runAccountCallIgnoringBody(async::Future<http::Response> request);

class AccountSecurityApi {
 public:
  explicit AccountSecurityApi(std::shared_ptr<ApiClient> client) : client_(std::move(client)) {}

  async::Future<DeletionPreview> fetchDeletionPreview();
  async::Future<SecurityFlowStep> startAccountDeletion(std::string password);
  async::Future<std::int64_t> resendDeletionCode(std::string flowToken);
  async::Future<DeletionOutcome> confirmAccountDeletion(bool acknowledgeBalanceForfeit, std::string code,
                                                        std::string flowToken);
  async::Future<void> cancelAccountDeletion();

  async::Future<SecurityFlowStep> startEmailChange(std::string password);
  async::Future<SecurityFlowStep> verifyCurrentEmailCode(std::string code, std::string flowToken);
  async::Future<SecurityFlowStep> submitNewEmail(std::string flowToken, std::string newEmail);
  async::Future<std::string> verifyNewEmailCode(std::string code, std::string flowToken);
  async::Future<std::int64_t> resendEmailChangeCode(std::string flowToken);

  // The photo as PNG bytes; the answer's "avatar_url", which callers may ignore.
  async::Future<std::optional<std::string>> uploadAvatar(std::string pngBytes);
  async::Future<void> removeAvatar();

 private:
  async::Future<http::Response> postJson(std::string path, nlohmann::ordered_json body, http::Request options = {});
  std::shared_ptr<ApiClient> client_;
};

class AccountSecurityApiNotifier : public state::AsyncNotifier<std::shared_ptr<AccountSecurityApi>> {
 public:
  async::Future<std::shared_ptr<AccountSecurityApi>> build() override;
};
// Over the service client, once it exists.
extern const state::AsyncNotifierProvider<AccountSecurityApiNotifier> accountSecurityApiProvider;

}  // namespace qv
