#pragma once
// The e-mail accounts of the fake service: registration with a mailed six-digit code, the
// code's confirmation (a session pair of the fake's own), sign-in, a new code, the password
// change and the reset link, answering like the service does, Russian refusal phrases
// included. Made over a FakeService, whose endpoints it adds.
//
//   test::FakeService service;
//   test::FakeEmailAccounts accounts(service);
//   accounts.addAccount("ann@example.com", "secret-pass1", /*verified=*/false);
//   ... the client registers or signs in; accounts.codeFor("ann@example.com") is the code ...

#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "support/fake_service/fake_service.h"

namespace qv::test {

class FakeEmailAccounts {
 public:
  static constexpr std::string_view kLoginPath = "/api/web-auth/login";
  static constexpr std::string_view kResendPath = "/api/web-auth/resend-code";
  static constexpr std::string_view kRegisterPath = "/api/web-auth/register";
  static constexpr std::string_view kVerifyPath = "/api/web-auth/verify-email";
  static constexpr std::string_view kChangePasswordPath = "/api/web-auth/change-password";
  static constexpr std::string_view kForgotPasswordPath = "/api/web-auth/forgot-password";

  explicit FakeEmailAccounts(FakeService& service);

  // Keyed by the address lower-cased.
  void addAccount(const std::string& email, const std::string& password, bool verified);
  std::optional<std::string> codeFor(const std::string& email) const;
  std::optional<std::string> tokenFor(const std::string& email) const;
  bool verified(const std::string& email) const;
  std::optional<std::string> passwordOf(const std::string& email) const;
  // Signs the account in as its password would: a pair of the fake's own, and the account the
  // fake's per-account areas answer for from now on.
  FakeService::Pair signInAs(const std::string& email);
  // The account signed in last (lower-cased); empty before any.
  std::string signedInEmail() const;
  // The seconds the next resend and reset answers name (default 60).
  void setNextResendSeconds(int seconds);
  // Wrong codes accepted before the code is used up (default 3).
  void setAttempts(int attempts);

 private:
  struct Account {
    std::string password;
    bool verified = false;
    std::string code;
    std::string token;
    int attemptsLeft = 3;
  };
  Reply answerRegister(const CapturedRequest& request);
  Reply answerVerify(const CapturedRequest& request);
  Reply answerLogin(const CapturedRequest& request);
  Reply answerResend(const CapturedRequest& request);
  Reply answerChangePassword(const CapturedRequest& request);
  Reply answerForgotPassword(const CapturedRequest& request);
  std::string newCode();

  FakeService& service_;
  mutable std::mutex mutex_;
  std::map<std::string, Account> accounts_;
  // The account whose session the fake's current pair belongs to.
  std::string signedIn_;
  int nextResend_ = 60;
  int attempts_ = 3;
  std::size_t serial_ = 0;
};

}  // namespace qv::test
