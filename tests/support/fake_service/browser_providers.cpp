/*
 * Answers the browser sign-in endpoints of two providers on a FakeService, following the PKCE
 * pattern. A login stores a state and a challenge; finalize checks both and opens an OAuth
 * session, which is then traded for tokens or turned into a registration that a code confirms.
 * Each stage accepts only the identifier handed out by the one before. Handlers, setters and
 * getters share their fields under mutex_, and both providers use one OAuth session slot, so a new
 * finalize replaces the earlier session.
 */
#include "support/fake_service/browser_providers.h"

#include <glib.h>

#include <chrono>

namespace qv::test {
namespace {

Reply answer(int status, const nlohmann::json& body) { return Reply::json(status, body.dump()); }

// A missing key, a value that is not a string and a body that failed to parse all give "", so the
// handlers need a single emptiness check.
std::string text(const nlohmann::json& body, const char* key) {
  return body.is_object() && body.contains(key) && body[key].is_string() ? body[key].get<std::string>() : "";
}

// Keeps the key in the answer with a JSON null when there is no value.
nlohmann::json orNull(const std::optional<std::string>& value) { return value ? nlohmann::json(*value) : nullptr; }

// Unpadded base64url of SHA-256 over the text: the challenge of a verifier.
std::string s256(const std::string& verifier) {
  guint8 digest[32];
  gsize length = sizeof digest;
  GChecksum* sum = g_checksum_new(G_CHECKSUM_SHA256);
  g_checksum_update(sum, reinterpret_cast<const guchar*>(verifier.data()), static_cast<gssize>(verifier.size()));
  // length goes in as the buffer size and comes back as the number of bytes written, 32 for
  // SHA-256.
  g_checksum_get_digest(sum, digest, &length);
  g_checksum_free(sum);
  gchar* b64 = g_base64_encode(digest, length);
  std::string out = b64;
  g_free(b64);
  // Base64url differs from plain Base64 in these two characters and, here, in the dropped padding.
  for (char& c : out) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  while (!out.empty() && out.back() == '=') out.pop_back();
  return out;
}

// Seconds since the Unix epoch, in step with the "expires_in" of 3600 that loginAnswer reports.
std::int64_t inAnHour() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count() +
         3600;
}

}  // namespace

FakeBrowserProviders::FakeBrowserProviders(FakeService& service) : service_(service) { install(); }

// The handlers capture this, so the object must stay alive, at the same address, for as long as
// the service may call them.
void FakeBrowserProviders::install() {
  FakeService& service = service_;
  service.on("POST", std::string(kGoogleLoginPath), [this](const CapturedRequest& r) { return answerLogin(r, false); });
  service.on("POST", std::string(kTelegramLoginPath), [this](const CapturedRequest& r) { return answerLogin(r, true); });
  service.on("POST", std::string(kGoogleFinalizePath),
             [this](const CapturedRequest& r) { return answerFinalize(r, false); });
  service.on("POST", std::string(kTelegramFinalizePath),
             [this](const CapturedRequest& r) { return answerFinalize(r, true); });
  service.on("POST", std::string(kExchangePath), [this](const CapturedRequest& r) { return answerTokens(r, "exchange"); });
  service.on("POST", std::string(kGoogleLinkPath), [this](const CapturedRequest& r) { return answerTokens(r, "link"); });
  service.on("POST", std::string(kGoogleCompletePath),
             [this](const CapturedRequest& r) { return answerTokens(r, "complete"); });
  service.on("POST", std::string(kTelegramRegisterPath), [this](const CapturedRequest& r) { return answerRegister(r); });
  service.on("POST", std::string(kTelegramVerifyPath), [this](const CapturedRequest& r) { return answerVerify(r); });
}

// Read at finalize, so an outcome set after the login request still applies.
void FakeBrowserProviders::setGoogleOutcome(Outcome outcome) {
  std::lock_guard lock(mutex_);
  google_ = std::move(outcome);
}
void FakeBrowserProviders::setTelegramOutcome(Outcome outcome) {
  std::lock_guard lock(mutex_);
  telegram_ = std::move(outcome);
}
void FakeBrowserProviders::setLinkPassword(std::string password) {
  std::lock_guard lock(mutex_);
  linkPassword_ = std::move(password);
}
// Returns a copy made under the lock, so a later login does not change what the caller holds.
std::string FakeBrowserProviders::googleState() const {
  std::lock_guard lock(mutex_);
  return googleState_;
}
std::string FakeBrowserProviders::telegramState() const {
  std::lock_guard lock(mutex_);
  return telegramState_;
}
std::string FakeBrowserProviders::lastOAuthSession() const {
  std::lock_guard lock(mutex_);
  return oauthSession_;
}
std::string FakeBrowserProviders::registrationSession() const {
  std::lock_guard lock(mutex_);
  return registration_;
}
std::string FakeBrowserProviders::registrationCode() const {
  std::lock_guard lock(mutex_);
  return registrationCode_;
}

Reply FakeBrowserProviders::answerLogin(const CapturedRequest& request, bool telegram) {
  const auto body = nlohmann::json::parse(request.body, nullptr, false);
  const std::string challenge = text(body, "app_challenge");
  // A SHA-256 digest of 32 bytes is 44 Base64 characters with one "=", hence 43 without padding. A
  // challenge of another length could not match s256 later.
  if (challenge.size() != 43 || text(body, "redirect_uri").empty()) {
    return answer(422, {{"detail", "redirect_uri and app_challenge are required"}});
  }
  std::lock_guard lock(mutex_);
  // serial_ is shared by states, sessions and registrations, so each new identifier gets a fresh
  // number.
  const std::string state = (telegram ? "tg-state-" : "g-state-") + std::to_string(++serial_);
  const std::string url = std::string(kAuthorizeBase) + "?client_id=quorvane&state=" + state;
  if (telegram) {
    telegramState_ = state;
    telegramChallenge_ = challenge;
    return answer(200, {{"authorize_url", url}, {"state", state}});
  }
  googleState_ = state;
  googleChallenge_ = challenge;
  return answer(200, {{"authorize_url", url}});
}

Reply FakeBrowserProviders::answerFinalize(const CapturedRequest& request, bool telegram) {
  const auto body = nlohmann::json::parse(request.body, nullptr, false);
  // A unique_lock, because the direct login below has to release it early. The two references that
  // follow are read only while it is held.
  std::unique_lock lock(mutex_);
  const std::string& state = telegram ? telegramState_ : googleState_;
  const std::string& challenge = telegram ? telegramChallenge_ : googleChallenge_;
  // The empty check matters before the first login, when a request without a state would equal the
  // stored empty one. The state is kept afterwards, so a repeated finalize passes and opens a new
  // session.
  if (text(body, "state") != state || state.empty() || s256(text(body, "app_verifier")) != challenge ||
      text(body, "code").empty()) {
    return answer(400, {{"detail", "Неверный код авторизации"}});
  }
  const Outcome outcome = telegram ? telegram_ : google_;
  oauthSession_ = (telegram ? "tg-session-" : "g-session-") + std::to_string(++serial_);
  // Telegram success returns tokens at once, while Google success returns a session to be
  // exchanged. The lock is released first because loginAnswer calls into the service and needs
  // none of the guarded fields.
  if (outcome.status == "success" && telegram) {
    lock.unlock();
    return loginAnswer();
  }
  nlohmann::json out{{"status", outcome.status}, {"session", oauthSession_}};
  if (!telegram) {
    out["email"] = orNull(outcome.email);
    out["username"] = orNull(outcome.username);
  }
  out["suggested_username"] = orNull(outcome.suggestedUsername);
  return answer(200, out);
}

Reply FakeBrowserProviders::loginAnswer() {
  const auto pair = service_.startSession(inAnHour());
  return answer(200, {{"status", "success"},
                      {"success", true},
                      {"access_token", pair.access},
                      {"refresh_token", pair.refresh},
                      {"expires_in", 3600},
                      {"user", FakeService::sampleUser()}});
}

// Serves three endpoints that differ only in their extra checks: "exchange" needs just the
// session, "link" also the set password, and "complete" a user name and two equal, non-empty
// passwords.
Reply FakeBrowserProviders::answerTokens(const CapturedRequest& request, std::string_view which) {
  const auto body = nlohmann::json::parse(request.body, nullptr, false);
  std::unique_lock lock(mutex_);
  if (oauthSession_.empty() || text(body, "oauth_session") != oauthSession_) {
    return answer(400, {{"detail", "Сессия входа истекла"}});
  }
  if (which == "link" && text(body, "password") != linkPassword_) {
    return answer(401, {{"detail", "Неверный пароль"}});
  }
  if (which == "complete" && (text(body, "username").empty() || text(body, "password").empty() ||
                              text(body, "password") != text(body, "repeat_password"))) {
    return answer(422, {{"detail", "Проверьте имя и пароль"}});
  }
  // Cleared only after the checks pass, so a wrong password can be retried with the same session,
  // while a second use after success gets 400.
  oauthSession_.clear();
  lock.unlock();
  return loginAnswer();
}

// The OAuth session is left in place, so registering again is possible; it replaces the earlier
// registration session and code.
Reply FakeBrowserProviders::answerRegister(const CapturedRequest& request) {
  const auto body = nlohmann::json::parse(request.body, nullptr, false);
  std::lock_guard lock(mutex_);
  if (oauthSession_.empty() || text(body, "oauth_session") != oauthSession_) {
    return answer(400, {{"detail", "Сессия входа истекла"}});
  }
  if (text(body, "email").find('@') == std::string::npos || text(body, "password") != text(body, "repeat_password")) {
    return answer(422, {{"detail", "Проверьте почту и пароль"}});
  }
  registration_ = "tg-reg-" + std::to_string(++serial_);
  // The product and remainder come before the sum, so a serial_ of 3 gives 400000 + 21 = 400021.
  // The remainder keeps the code at six digits.
  registrationCode_ = std::to_string(400000 + serial_ * 7 % 100000);
  return answer(200, {{"session", registration_}, {"email", text(body, "email")}, {"verification_expires_in", 600}});
}

Reply FakeBrowserProviders::answerVerify(const CapturedRequest& request) {
  const auto body = nlohmann::json::parse(request.body, nullptr, false);
  std::unique_lock lock(mutex_);
  // Here "oauth_session" must carry the registration session from answerRegister, not the OAuth
  // session from finalize.
  if (registration_.empty() || text(body, "oauth_session") != registration_) {
    return answer(400, {{"detail", "Код не найден"}});
  }
  // Wrong codes are not counted and the text is fixed; the registration stays open, so the right
  // code can still follow.
  if (text(body, "code") != registrationCode_) return answer(400, {{"detail", "Неверный код. Осталось попыток: 2"}});
  // Ends the registration, so the same code cannot be used twice.
  registration_.clear();
  lock.unlock();
  return loginAnswer();
}

}  // namespace qv::test
