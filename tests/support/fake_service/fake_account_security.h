#pragma once
// The account's guarded flows on the fake service: the deletion preview, start, resend,
// confirm and cancel, and the four steps of the e-mail change, each step answering a flow token
// that the next must send back, with six-digit codes "mailed" (kept here for the test to read).
// A wrong code counts down "attempts_left"; the last one ends the flow. "me" follows the
// account: a scheduled deletion appears in it and goes again, a changed address shows. The
// photo: PUT takes its one part ("file", "avatar.png", image/png) and puts a new "avatar_url"
// into "me"; DELETE takes it away again (204).
//
//   test::FakeAccountSecurity security(service);
//   security.setPreview(test::FakeAccountSecurity::preview("deferred"));
//   ... the client starts the deletion with security.password() ...
//   type(security.lastCode());
//   security.failNext("/api/web-auth/account-deletion/resend", test::Reply::json(429, "{}"));

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "support/fake_service/fake_service.h"

namespace qv::test {

class FakeAccountSecurity {
 public:
  static constexpr std::string_view kDeletionPath = "/api/web-auth/account-deletion";
  static constexpr std::string_view kDeletionStartPath = "/api/web-auth/account-deletion/start";
  static constexpr std::string_view kDeletionResendPath = "/api/web-auth/account-deletion/resend";
  static constexpr std::string_view kDeletionConfirmPath = "/api/web-auth/account-deletion/confirm";
  static constexpr std::string_view kEmailStartPath = "/api/web-auth/email-change/start";
  static constexpr std::string_view kEmailVerifyCurrentPath = "/api/web-auth/email-change/verify-current";
  static constexpr std::string_view kEmailNewPath = "/api/web-auth/email-change/new-email";
  static constexpr std::string_view kEmailVerifyNewPath = "/api/web-auth/email-change/verify-new";
  static constexpr std::string_view kEmailResendPath = "/api/web-auth/email-change/resend";
  static constexpr std::string_view kAvatarPath = "/api/web-auth/me/avatar";

  explicit FakeAccountSecurity(FakeService& service);

  // A preview body of the mode ("immediate", "deferred", "blocked"), without blockers, with no
  // balance; tests add what they need.
  static nlohmann::json preview(const std::string& mode);
  // A blocking subscription; none for `expiresAt` lasts while its traffic lasts.
  static nlohmann::json blocking(const std::string& title, std::optional<std::string> expiresAt,
                                 const std::string& kind = "key");

  // What the preview answers (its "status" follows the scheduled deletion).
  void setPreview(nlohmann::json preview);
  const std::string& password() const;
  // Seconds the step answers give before a resend (default 60; a step answer then carries it).
  void setResendSeconds(int seconds);
  // Code attempts per mailed code (default 3).
  void setAttempts(int attempts);
  // The address the answers name in "code_sent_to"; none leaves the member out.
  void setCodeSentTo(std::optional<std::string> address);
  // The confirm's answer when the code is right: by the preview's mode when none
  // ("deleted" for immediate, "scheduled" for deferred); else exactly this body.
  void setConfirmAnswer(std::optional<nlohmann::json> body);

  // The next `count` requests to the path get `reply` instead of the flow's answer.
  void failNext(std::string_view path, Reply reply, std::size_t count = 1);

  // The last code mailed, and where to.
  std::string lastCode() const;
  std::string lastMailedTo() const;
  std::size_t codesMailed() const;
  bool deletionScheduled() const;
  bool accountDeleted() const;
  // The bytes of the photo last uploaded; none before one and after a removal.
  std::optional<std::string> avatar() const;
  // The account's address (the sample user's until a change went through).
  std::string email() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace qv::test
