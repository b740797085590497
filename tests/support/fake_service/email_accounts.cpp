/*
 * Answers six POST endpoints from an in-memory map of accounts keyed by trimmed, lower-cased
 * address. Registration or addAccount puts an account in the map with a fresh code, the right code
 * marks it verified, and sign-in then works. Confirming and signing in also record whose session
 * is current, and the password change relies on that record rather than on the token it receives.
 * One mutex guards the map, the settings and the code counter. It is released before the service
 * is asked to start a session.
 */
#include "support/fake_service/email_accounts.h"

#include <algorithm>
#include <cctype>
#include <chrono>

#include <cstdio>

namespace qv::test {
namespace {

std::string keyOf(std::string email) {
  // The unsigned char parameter matters: isspace and tolower are undefined for the negative values
  // a plain char can hold in UTF-8 text.
  const auto notBlank = [](unsigned char c) { return !std::isspace(c); };
  email.erase(email.begin(), std::find_if(email.begin(), email.end(), notBlank));
  // base() of the reverse iterator points one past the last non-blank character, so just the
  // trailing blanks go.
  email.erase(std::find_if(email.rbegin(), email.rend(), notBlank).base(), email.end());
  std::transform(email.begin(), email.end(), email.begin(), [](unsigned char c) { return std::tolower(c); });
  return email;
}

Reply answer(int status, const nlohmann::json& body, HeaderList headers = {}) {
  Reply reply = Reply::json(status, body.dump());
  // This assignment replaces the reply's header list, it does not append to it.
  reply.headers = std::move(headers);
  return reply;
}

// Gives "" for a field that is missing or not a string. A body that failed to parse is a discarded
// value, not an object, so it also ends here instead of throwing.
std::string text(const nlohmann::json& body, const char* key) {
  return body.is_object() && body.contains(key) && body[key].is_string() ? body[key].get<std::string>() : "";
}

// Epoch seconds one hour ahead, in step with the "expires_in" of 3600 that the replies state;
// change both together.
std::int64_t inAnHour() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count() +
         3600;
}

}  // namespace

// The handlers capture this object by raw pointer, so it must stay alive for as long as the
// service may call them.
FakeEmailAccounts::FakeEmailAccounts(FakeService& service) : service_(service) {
  service.on("POST", std::string(kRegisterPath), [this](const CapturedRequest& r) { return answerRegister(r); });
  service.on("POST", std::string(kVerifyPath), [this](const CapturedRequest& r) { return answerVerify(r); });
  service.on("POST", std::string(kLoginPath), [this](const CapturedRequest& r) { return answerLogin(r); });
  service.on("POST", std::string(kResendPath), [this](const CapturedRequest& r) { return answerResend(r); });
  service.on("POST", std::string(kChangePasswordPath),
             [this](const CapturedRequest& r) { return answerChangePassword(r); });
  service.on("POST", std::string(kForgotPasswordPath),
             [this](const CapturedRequest& r) { return answerForgotPassword(r); });
}

// Call with mutex_ held. Codes follow from the counter, so runs repeat: the first is 271828, the
// second 543656, and the fourth, 1087312 modulo 1000000, is padded to "087312".
std::string FakeEmailAccounts::newCode() {
  char code[8];
  std::snprintf(code, sizeof code, "%06zu", (++serial_ * 271828) % 1000000);
  return code;
}

void FakeEmailAccounts::addAccount(const std::string& email, const std::string& password, bool verified) {
  std::lock_guard lock(mutex_);
  // Braced initialisers run left to right, so newCode() raises serial_ before the token reads it:
  // the first account gets code 271828 and token "vt-1". The attempt budget is copied here, so a
  // later setAttempts leaves this account alone until a new code is sent.
  Account account{password, verified, newCode(), "vt-" + std::to_string(serial_), attempts_};
  accounts_[keyOf(email)] = account;
}

// The code stays readable after it has been confirmed; nothing for an address without an account.
std::optional<std::string> FakeEmailAccounts::codeFor(const std::string& email) const {
  std::lock_guard lock(mutex_);
  auto it = accounts_.find(keyOf(email));
  return it == accounts_.end() ? std::nullopt : std::optional<std::string>(it->second.code);
}

std::optional<std::string> FakeEmailAccounts::tokenFor(const std::string& email) const {
  std::lock_guard lock(mutex_);
  auto it = accounts_.find(keyOf(email));
  return it == accounts_.end() ? std::nullopt : std::optional<std::string>(it->second.token);
}

bool FakeEmailAccounts::verified(const std::string& email) const {
  std::lock_guard lock(mutex_);
  auto it = accounts_.find(keyOf(email));
  return it != accounts_.end() && it->second.verified;
}

std::optional<std::string> FakeEmailAccounts::passwordOf(const std::string& email) const {
  std::lock_guard lock(mutex_);
  auto it = accounts_.find(keyOf(email));
  return it == accounts_.end() ? std::nullopt : std::optional<std::string>(it->second.password);
}

// The account need not exist: an unknown address still gets a session, but a password change then
// finds no account and answers 401.
FakeService::Pair FakeEmailAccounts::signInAs(const std::string& email) {
  {
    std::lock_guard lock(mutex_);
    signedIn_ = keyOf(email);
  }
  return service_.startSession(inAnHour());
}

std::string FakeEmailAccounts::signedInEmail() const {
  std::lock_guard lock(mutex_);
  return signedIn_;
}

void FakeEmailAccounts::setNextResendSeconds(int seconds) {
  std::lock_guard lock(mutex_);
  nextResend_ = seconds;
}

void FakeEmailAccounts::setAttempts(int attempts) {
  std::lock_guard lock(mutex_);
  attempts_ = attempts;
}

Reply FakeEmailAccounts::answerRegister(const CapturedRequest& request) {
  const auto body = nlohmann::json::parse(request.body, nullptr, false);
  const std::string email = text(body, "email");
  const std::string password = text(body, "password");
  // A malformed body reads as three empty fields and so gets this 422 too.
  if (email.empty() || password.empty() || text(body, "username").empty())
    return answer(422, {{"detail", "Заполните все поля"}});
  std::lock_guard lock(mutex_);
  const std::string key = keyOf(email);
  // A verified address is refused. An unverified one may register again, which replaces its
  // password, code, token and attempts.
  if (auto it = accounts_.find(key); it != accounts_.end() && it->second.verified)
    return answer(400, {{"detail", "Пользователь с таким email уже существует"}});
  Account account{password, false, newCode(), "vt-" + std::to_string(serial_), attempts_};
  accounts_[key] = account;
  // The address goes back in its normalised form. The 600 seconds are just stated: no clock is
  // checked when the code comes in.
  return answer(200, {{"success", true},
                      {"message", "Код отправлен"},
                      {"email", key},
                      {"verification_expires_in", 600},
                      {"verification_token", account.token}});
}

Reply FakeEmailAccounts::answerVerify(const CapturedRequest& request) {
  const auto body = nlohmann::json::parse(request.body, nullptr, false);
  std::unique_lock lock(mutex_);
  auto it = accounts_.find(keyOf(text(body, "email")));
  // An unknown address and one already verified get the same refusal, so sending a good code twice
  // fails the second time.
  if (it == accounts_.end() || it->second.verified) return answer(400, {{"detail", "Код не найден"}});
  Account& account = it->second;
  // Once the budget is spent even the right code is refused, until a resend or a new registration
  // refills it.
  if (account.attemptsLeft <= 0) return answer(400, {{"detail", "Превышено количество попыток"}});
  if (text(body, "code") != account.code) {
    // With a budget of 3, the first wrong code answers 2 left, the second 1, and the third gets
    // the "exceeded" phrase instead of a zero.
    --account.attemptsLeft;
    if (account.attemptsLeft <= 0) return answer(400, {{"detail", "Превышено количество попыток"}});
    // The service names the attempts left at the end of its phrase.
    return answer(400, {{"detail", "Неверный код. Осталось попыток: " + std::to_string(account.attemptsLeft)}});
  }
  account.verified = true;
  signedIn_ = it->first;
  // Neither the iterator nor the account reference may be used past this point, since another
  // request could replace the account.
  lock.unlock();
  const auto pair = service_.startSession(inAnHour());
  return answer(200, {{"success", true},
                      {"message", "Email подтверждён"},
                      {"access_token", pair.access},
                      {"refresh_token", pair.refresh},
                      {"expires_in", 3600}});
}

Reply FakeEmailAccounts::answerLogin(const CapturedRequest& request) {
  const auto body = nlohmann::json::parse(request.body, nullptr, false);
  std::unique_lock lock(mutex_);
  auto it = accounts_.find(keyOf(text(body, "email")));
  // The password is checked before the verified flag, so a wrong one on an unverified account gets
  // 401 and not the 403 with its token.
  if (it == accounts_.end() || it->second.password != text(body, "password"))
    return answer(401, {{"detail", "Неверный email или пароль"}});
  if (!it->second.verified)
    return answer(403, {{"detail", "Email не подтверждён"}},
                  {{"x-auth-error-code", "email_not_verified"}, {"x-verification-token", it->second.token}});
  signedIn_ = it->first;
  lock.unlock();
  const auto pair = service_.startSession(inAnHour());
  return answer(200, {{"success", true},
                      {"access_token", pair.access},
                      {"refresh_token", pair.refresh},
                      {"expires_in", 3600},
                      {"user", FakeService::sampleUser()}});
}

Reply FakeEmailAccounts::answerResend(const CapturedRequest& request) {
  const auto body = nlohmann::json::parse(request.body, nullptr, false);
  std::lock_guard lock(mutex_);
  // Unknown and verified addresses change nothing but get the same 200 as the rest. The
  // verification token is kept; the code and the attempts are renewed.
  if (auto it = accounts_.find(keyOf(text(body, "email"))); it != accounts_.end() && !it->second.verified) {
    it->second.code = newCode();
    it->second.attemptsLeft = attempts_;
  }
  return answer(200, {{"success", true}, {"message", "Код отправлен"}, {"next_resend_available_in", nextResend_}});
}

Reply FakeEmailAccounts::answerChangePassword(const CapturedRequest& request) {
  const std::string bearer = request.header("Authorization");
  // Searching backwards from position 0 tests the prefix alone. The token after it is not
  // compared; the account comes from signedIn_.
  if (bearer.rfind("Bearer ", 0) != 0) return answer(401, {{"detail", "Not authenticated"}});
  const auto body = nlohmann::json::parse(request.body, nullptr, false);
  std::lock_guard lock(mutex_);
  auto it = accounts_.find(signedIn_);
  if (it == accounts_.end()) return answer(401, {{"detail", "Not authenticated"}});
  // The old password is judged before the repeated one, so a request wrong in both gets 400, not
  // 422.
  if (text(body, "old_password") != it->second.password) return answer(400, {{"detail", "Неверный текущий пароль"}});
  if (text(body, "new_password") != text(body, "repeat_new_password"))
    return answer(422, {{"detail", "Пароли не совпадают"}});
  it->second.password = text(body, "new_password");
  return answer(200, {{"success", true}, {"message", "Пароль изменён"}});
}

// The body is not read and no account changes; the lock is there for nextResend_.
Reply FakeEmailAccounts::answerForgotPassword(const CapturedRequest&) {
  std::lock_guard lock(mutex_);
  return answer(200, {{"success", true},
                      {"message", "Если аккаунт существует, письмо отправлено"},
                      {"next_request_available_in", nextResend_}});
}

}  // namespace qv::test
