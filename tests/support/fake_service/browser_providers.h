#pragma once
// The browser sign-in endpoints of the fake service for both providers: the authorize URL
// for a challenge, the finalize step that checks the code, the state and the verifier against
// that challenge, and the follow-up calls (exchange, link, complete; register and its code),
// each token answer carrying a pair of the fake's own session. Made over a FakeService.
//
//   test::FakeBrowserProviders providers(service);
//   providers.setGoogleOutcome({"link_required", "ann@example.com", "ann", ""});
//   ... the client asks for the authorize URL; providers.googleState() is the state to call back with ...
//
// Scripted replies (service.script) on the same paths take precedence where a test needs a
// 404, 501, 429, an empty body or an unknown status.

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "support/fake_service/fake_service.h"

namespace qv::test {

class FakeBrowserProviders {
 public:
  static constexpr std::string_view kGoogleLoginPath = "/api/web-auth/google/login";
  static constexpr std::string_view kGoogleFinalizePath = "/api/web-auth/google/finalize";
  static constexpr std::string_view kExchangePath = "/api/web-auth/oauth/exchange";
  static constexpr std::string_view kGoogleLinkPath = "/api/web-auth/google/link";
  static constexpr std::string_view kGoogleCompletePath = "/api/web-auth/google/complete";
  static constexpr std::string_view kTelegramLoginPath = "/api/web-auth/telegram/login";
  static constexpr std::string_view kTelegramFinalizePath = "/api/web-auth/telegram/finalize";
  static constexpr std::string_view kTelegramRegisterPath = "/api/web-auth/telegram/register";
  static constexpr std::string_view kTelegramVerifyPath = "/api/web-auth/telegram/register/verify";
  static constexpr std::string_view kAuthorizeBase = "https://accounts.provider.test/authorize";

  // What finalize answers for a good callback.
  struct Outcome {
    std::string status = "success";  // the wire value
    std::optional<std::string> email;
    std::optional<std::string> username;
    std::optional<std::string> suggestedUsername;
  };

  explicit FakeBrowserProviders(FakeService& service);
  // (Re)places the fake's handlers on every path, over earlier scripted replies.
  void install();

  void setGoogleOutcome(Outcome outcome);
  void setTelegramOutcome(Outcome outcome);
  // The password "google/link" accepts (default "link-pass1").
  void setLinkPassword(std::string password);

  // The state of the last authorize URL handed out; empty before.
  std::string googleState() const;
  std::string telegramState() const;
  // The OAuth session finalize handed out last.
  std::string lastOAuthSession() const;
  // The registration session and the code mailed for it.
  std::string registrationSession() const;
  std::string registrationCode() const;

 private:
  Reply answerLogin(const CapturedRequest& request, bool telegram);
  Reply answerFinalize(const CapturedRequest& request, bool telegram);
  Reply answerTokens(const CapturedRequest& request, std::string_view which);
  Reply answerRegister(const CapturedRequest& request);
  Reply answerVerify(const CapturedRequest& request);
  Reply loginAnswer();

  FakeService& service_;
  mutable std::mutex mutex_;
  Outcome google_;
  Outcome telegram_;
  std::string linkPassword_ = "link-pass1";
  std::string googleState_, telegramState_, googleChallenge_, telegramChallenge_;
  std::string oauthSession_, registration_, registrationCode_;
  std::size_t serial_ = 0;
};

}  // namespace qv::test
