/*
 * Sends the account deletion, e-mail change and avatar requests and turns their JSON answers into
 * typed results. A typical method starts an HTTP call, passes it through the guard that converts
 * refusals, and hands the body to a reader. The readers differ in strictness: the preview falls
 * back to defaults, while the flow steps and final outcomes throw when a needed field is missing.
 * Flow tokens come from the caller each time, so a caller must keep the token of the latest step
 * and pass it to the next.
 */
#include "features/account/security/account_security_api.h"

#include <chrono>
#include <cmath>
#include <utility>

#include "service/models/account/telegram_link.h"

namespace qv {
namespace {

using namespace std::chrono_literals;

// Accepts only a JSON boolean: the number 1, the string "true" and an absent key all give false.
bool isTrue(const nlohmann::json& object, const char* key) {
  return object.is_object() && object.contains(key) && object[key].is_boolean() && object[key].get<bool>();
}

// Returns a reference into the given object, or to a shared null, so the object must outlive the
// result. The key is checked first because operator[] on a const nlohmann object requires the key
// to exist.
const nlohmann::json& member(const nlohmann::json& object, const char* key) {
  static const nlohmann::json kNull;
  if (!object.is_object() || !object.contains(key)) return kNull;
  return object[key];
}

// An object member that is not an object reads as an empty one.
nlohmann::json objectMember(const nlohmann::json& object, const char* key) {
  // The result is a copy, since the empty fallback is a temporary that a reference could not
  // outlive.
  const nlohmann::json& value = member(object, key);
  return value.is_object() ? value : nlohmann::json::object();
}

// Drops the fraction toward zero, so 12.9 gives 12. Strings and other types give nothing, and each
// caller picks its own default.
std::optional<std::int64_t> wholeSeconds(const nlohmann::json& value) {
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_number_float() && std::isfinite(value.get<double>())) {
    return static_cast<std::int64_t>(std::trunc(value.get<double>()));
  }
  return std::nullopt;
}

double numberOr0(const nlohmann::json& value) { return value.is_number() ? value.get<double>() : 0.0; }

// An empty string is refused just like an absent or mistyped value, and all three give the same
// message.
std::string requiredText(const nlohmann::json& body, const char* key) {
  const nlohmann::json& value = member(body, key);
  if (!value.is_string() || value.get_ref<const std::string&>().empty()) {
    throw ApiServerException(std::string("field \"") + key + "\" missing");
  }
  return value.get<std::string>();
}

// The e-mail base path already ends in a slash, so steps are passed without one; the deletion path
// has none, and its callers write "/start" themselves.
std::string flowPath(const char* step) { return std::string(kEmailChangePath) + step; }

}  // namespace

const char* toString(DeletionMode mode) {
  switch (mode) {
    case DeletionMode::immediate:
      return "immediate";
    case DeletionMode::deferred:
      return "deferred";
    case DeletionMode::blocked:
      return "blocked";
  }
  // Reached only by a value outside the enumerators. Without a default label in the switch,
  // compilers can warn when a new mode is added but not handled.
  return "blocked";
}

DeletionPreview readDeletionPreview(const nlohmann::json& body) {
  DeletionPreview p;
  // A missing status arrives here as JSON null, which compares unequal to the string and so gives
  // false.
  p.isScheduled = member(body, "status") == "scheduled";
  // Here "scheduled" is an object holding a date, whereas the confirmation answer uses the same
  // key for a boolean.
  if (const auto& scheduled = member(body, "scheduled"); scheduled.is_object()) {
    p.scheduledNotBefore = parseApiDate(member(scheduled, "not_before"));
  }
  const nlohmann::json& mode = member(body, "mode");
  // An absent or unknown mode becomes blocked, so a mode this client does not know is never shown
  // as an available deletion.
  p.mode = mode == "immediate" ? DeletionMode::immediate : mode == "deferred" ? DeletionMode::deferred : DeletionMode::blocked;
  const nlohmann::json blockers = objectMember(body, "blockers");
  p.staff = isTrue(blockers, "staff");
  p.withdrawalPending = isTrue(blockers, "withdrawal_pending");
  p.passwordRequired = isTrue(blockers, "password_required");
  if (const auto& list = member(body, "blocking_subscriptions"); list.is_array()) {
    for (const auto& item : list) {
      // A malformed entry is skipped on its own, and the rest of the list is still read.
      if (!item.is_object()) continue;
      BlockingSubscription s;
      // When kind is not a string, the struct's initial "key" stays in place.
      if (const auto& kind = member(item, "kind"); kind.is_string()) s.kind = kind.get<std::string>();
      if (const auto& title = member(item, "title"); title.is_string()) s.title = title.get<std::string>();
      s.expiresAt = parseApiDate(member(item, "expires_at"));
      p.blockingSubscriptions.push_back(std::move(s));
    }
  }
  const nlohmann::json balance = objectMember(body, "balance");
  // Amounts must be JSON numbers; a quoted "150.5" would read as 0.
  p.balance = numberOr0(member(balance, "balance"));
  p.bonusBalance = numberOr0(member(balance, "bonus_balance"));
  p.balanceForfeited = isTrue(balance, "forfeited");
  p.linkedTelegram = isTrue(body, "linked_telegram");
  return p;
}

// The token and the step name are mandatory, because without a token the flow cannot go on. The
// address and the waiting time are optional.
SecurityFlowStep readSecurityFlowStep(const nlohmann::json& body) {
  SecurityFlowStep s;
  s.flowToken = requiredText(body, "flow_token");
  s.step = requiredText(body, "step");
  if (const auto& to = member(body, "code_sent_to"); to.is_string()) s.codeSentTo = to.get<std::string>();
  // The default is 0 here and not the 60 of readResendSeconds, since a step may come back without
  // having mailed a code.
  s.resendAvailableIn = wholeSeconds(member(body, "resend_available_in")).value_or(0);
  return s;
}

std::int64_t readResendSeconds(const nlohmann::json& body) {
  return wholeSeconds(member(body, "resend_available_in")).value_or(60);
}

DeletionOutcome readDeletionOutcome(const nlohmann::json& body) {
  // "deleted" is tested first and wins if both flags are true. An answer with neither flag throws,
  // so an unclear result is not reported as success.
  if (isTrue(body, "deleted")) return DeletionOutcome::deletedNow;
  if (isTrue(body, "scheduled")) return DeletionOutcome::scheduledDeletion;
  throw ApiServerException("neither \"deleted\" nor \"scheduled\"");
}

std::string readChangedEmail(const nlohmann::json& body) { return requiredText(body, "email"); }

async::Future<http::Response> guardAccountCall(async::Future<http::Response> request) {
  std::optional<AccountSecurityError> refusal;
  try {
    co_return co_await request;
  } catch (const http::HttpError& e) {
    refusal = readAccountSecurityError(e);
    // The bare throw passes the original exception on with its type and contents intact.
    if (!refusal) throw;
  }
  // Reached only after the handler has stored a refusal; the success path has returned and other
  // failures have been rethrown.
  throw *refusal;
}

async::Future<void> runAccountCallIgnoringBody(async::Future<http::Response> request) {
  auto guarded = guardAccountCall(std::move(request));
  // Goes through runApiRequest with a reader that does nothing, because the runAccountCall route
  // expects a JSON object and a 204 answer has no body.
  auto running = runApiRequest(std::move(guarded), [](const nlohmann::json&) {});
  co_await running;
}

// The ordered JSON type keeps keys in the order they are written. Plain nlohmann::json would sort
// them and put "acknowledge_balance_forfeit" ahead of "code" and "flow_token".
async::Future<http::Response> AccountSecurityApi::postJson(std::string path, nlohmann::ordered_json body,
                                                           http::Request options) {
  return client_->http().post(std::move(path), http::JsonBody{std::move(body)}, std::move(options));
}

async::Future<DeletionPreview> AccountSecurityApi::fetchDeletionPreview() {
  auto fetching = client_->http().get(std::string(kAccountDeletionPath));
  auto reading = runAccountCall(std::move(fetching), readDeletionPreview);
  co_return co_await reading;
}

async::Future<SecurityFlowStep> AccountSecurityApi::startAccountDeletion(std::string password) {
  // The password is sent exactly as received; trimming it would change what the service compares.
  // The inner pair begins with a string, so nlohmann builds an object and not an array.
  auto posting = postJson(std::string(kAccountDeletionPath) + "/start", {{"password", std::move(password)}});
  auto reading = runAccountCall(std::move(posting), readSecurityFlowStep);
  co_return co_await reading;
}

async::Future<std::int64_t> AccountSecurityApi::resendDeletionCode(std::string flowToken) {
  auto posting = postJson(std::string(kAccountDeletionPath) + "/resend", {{"flow_token", std::move(flowToken)}});
  // The answer carries only a waiting time and no new token, so the caller goes on with the token
  // it already has.
  auto reading = runAccountCall(std::move(posting), readResendSeconds);
  co_return co_await reading;
}

async::Future<DeletionOutcome> AccountSecurityApi::confirmAccountDeletion(bool acknowledgeBalanceForfeit,
                                                                          std::string code, std::string flowToken) {
  http::Request options;
  // The service removes the subscriptions at the panel before it answers.
  options.receiveTimeout = std::chrono::duration_cast<http::Duration>(45s);
  // This key order is part of what the integration test checks, so keep it when adding a field.
  nlohmann::ordered_json body = {{"flow_token", std::move(flowToken)},
                                 {"code", std::move(code)},
                                 {"acknowledge_balance_forfeit", acknowledgeBalanceForfeit}};
  auto posting = postJson(std::string(kAccountDeletionPath) + "/confirm", std::move(body), std::move(options));
  auto reading = runAccountCall(std::move(posting), readDeletionOutcome);
  co_return co_await reading;
}

async::Future<void> AccountSecurityApi::cancelAccountDeletion() {
  // The same path serves GET for the preview and DELETE for cancelling the scheduled deletion.
  auto deleting = client_->http().del(std::string(kAccountDeletionPath));
  auto running = runAccountCallIgnoringBody(std::move(deleting));
  co_await running;
}

async::Future<SecurityFlowStep> AccountSecurityApi::startEmailChange(std::string password) {
  auto posting = postJson(flowPath("start"), {{"password", std::move(password)}});
  auto reading = runAccountCall(std::move(posting), readSecurityFlowStep);
  co_return co_await reading;
}

// The code comes before the token here, while submitNewEmail takes the token first. Both are plain
// strings, so the compiler will not notice swapped arguments.
async::Future<SecurityFlowStep> AccountSecurityApi::verifyCurrentEmailCode(std::string code, std::string flowToken) {
  auto posting = postJson(flowPath("verify-current"), {{"flow_token", std::move(flowToken)}, {"code", std::move(code)}});
  auto reading = runAccountCall(std::move(posting), readSecurityFlowStep);
  co_return co_await reading;
}

async::Future<SecurityFlowStep> AccountSecurityApi::submitNewEmail(std::string flowToken, std::string newEmail) {
  auto posting =
      postJson(flowPath("new-email"), {{"flow_token", std::move(flowToken)}, {"new_email", std::move(newEmail)}});
  auto reading = runAccountCall(std::move(posting), readSecurityFlowStep);
  co_return co_await reading;
}

// As the last step, this returns the address from the answer and not another flow step, so no
// token follows it.
async::Future<std::string> AccountSecurityApi::verifyNewEmailCode(std::string code, std::string flowToken) {
  auto posting = postJson(flowPath("verify-new"), {{"flow_token", std::move(flowToken)}, {"code", std::move(code)}});
  auto reading = runAccountCall(std::move(posting), readChangedEmail);
  co_return co_await reading;
}

async::Future<std::int64_t> AccountSecurityApi::resendEmailChangeCode(std::string flowToken) {
  auto posting = postJson(flowPath("resend"), {{"flow_token", std::move(flowToken)}});
  auto reading = runAccountCall(std::move(posting), readResendSeconds);
  co_return co_await reading;
}

async::Future<std::optional<std::string>> AccountSecurityApi::uploadAvatar(std::string pngBytes) {
  http::Request options;
  // Sending gets twice the time of receiving, because the upload carries the image while the
  // answer is a small JSON object.
  options.sendTimeout = std::chrono::duration_cast<http::Duration>(60s);
  options.receiveTimeout = std::chrono::duration_cast<http::Duration>(30s);
  http::MultipartBody form;
  form.parts.push_back(http::FormPart::file("file", "avatar.png", std::move(pngBytes), "image/png"));
  auto putting = client_->http().put(std::string(kAvatarPath), std::move(form), std::move(options));
  // A missing or non-string address gives an empty optional and not an error, so a stored photo
  // still counts as success.
  auto reading = runAccountCall(std::move(putting), [](const nlohmann::json& body) -> std::optional<std::string> {
    const nlohmann::json& url = member(body, "avatar_url");
    return url.is_string() ? std::optional<std::string>(url.get<std::string>()) : std::nullopt;
  });
  co_return co_await reading;
}

async::Future<void> AccountSecurityApi::removeAvatar() {
  auto deleting = client_->http().del(std::string(kAvatarPath));
  auto running = runAccountCallIgnoringBody(std::move(deleting));
  co_await running;
}

async::Future<std::shared_ptr<AccountSecurityApi>> AccountSecurityApiNotifier::build() {
  auto waiting = ref().watch(apiClientProvider.future());
  // The provider's future completes only after the API client is available, and a failure to
  // create the client reaches whoever awaits this API.
  auto client = co_await waiting;
  co_return std::make_shared<AccountSecurityApi>(client);
}

// The extern declaration in the header gives this const object external linkage; without it, a
// const at namespace scope would be private to this source.
const state::AsyncNotifierProvider<AccountSecurityApiNotifier> accountSecurityApiProvider =
    state::asyncNotifierProvider<AccountSecurityApiNotifier>();

}  // namespace qv
