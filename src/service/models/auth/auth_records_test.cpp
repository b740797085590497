#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "service/models/auth/sign_in_records.h"
#include "service/models/auth/user_info.h"

namespace qv {
namespace {

using Json = nlohmann::json;
using namespace std::chrono;

ApiTime utc(int y, unsigned m, unsigned d, int h = 0, int min = 0, int s = 0) {
  return time_point_cast<microseconds>(sys_days(year(y) / month(m) / day(d)) + hours(h) + minutes(min) + seconds(s));
}

const char* kUser = R"({"id": 7.0, "username": "ivan", "email": "ivan@example.com", "is_verified": true,
  "balance": 100, "bonus_balance": 20.5, "created_at": "2025-06-01T10:00:00Z"})";

Json userWith(const char* key, Json value) {
  Json u = Json::parse(kUser);
  if (value.is_discarded()) {
    u.erase(key);
  } else {
    u[key] = std::move(value);
  }
  return u;
}

const Json kAbsent = Json(Json::value_t::discarded);

TEST(UserInfoTest, ReadsByTheRecordRules) {
  const UserInfo u = UserInfo::fromJson(Json::parse(kUser));
  EXPECT_EQ(u.id, 7);
  EXPECT_EQ(u.balance, 100.0);
  EXPECT_EQ(u.bonusBalance, 20.5);
  EXPECT_EQ(u.createdAt, utc(2025, 6, 1, 10));
  EXPECT_EQ(u.lastLogin, std::nullopt);
  EXPECT_EQ(u.avatarUrl, std::nullopt);
  EXPECT_EQ(u.deletionScheduled, std::nullopt);

  EXPECT_EQ(UserInfo::fromJson(userWith("id", 7.9)).id, 7);      // the fraction is dropped
  EXPECT_EQ(UserInfo::fromJson(userWith("id", -7.9)).id, -7);    // toward zero
  EXPECT_EQ(UserInfo::fromJson(userWith("last_login", nullptr)).lastLogin, std::nullopt);
  EXPECT_EQ(UserInfo::fromJson(userWith("last_login", "2025-06-02T12:30:00+03:00")).lastLogin, utc(2025, 6, 2, 9, 30));
  const auto deletion = UserInfo::fromJson(userWith("deletion_scheduled", {{"requested_at", "2025-07-01T00:00:00Z"}}));
  ASSERT_TRUE(deletion.deletionScheduled);
  EXPECT_EQ(deletion.deletionScheduled->requestedAt, utc(2025, 7, 1));
  EXPECT_EQ(deletion.deletionScheduled->notBefore, std::nullopt);

  struct Bad {
    const char* name;
    Json value;
  };
  const Bad refused[] = {
      {"bonus_balance missing", userWith("bonus_balance", kAbsent)},
      {"email null", userWith("email", nullptr)},
      {"id a text", userWith("id", "7")},
      {"balance a text", userWith("balance", "100")},
      {"is_verified a number", userWith("is_verified", 1)},
      {"created_at not a time", userWith("created_at", "yesterday")},
      {"optional avatar of the wrong type", userWith("avatar_url", 5)},
      {"optional last_login of the wrong type", userWith("last_login", 12345)},
      {"deletion not an object", userWith("deletion_scheduled", "soon")},
      {"deletion without its time", userWith("deletion_scheduled", Json::object())},
      {"not an object", Json::array()},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    EXPECT_THROW(UserInfo::fromJson(c.value), json::JsonReadError);
  }
}

TEST(UserInfoTest, WritesInTableOrderWithNullsAndReadsBackEqual) {
  UserInfo u = UserInfo::fromJson(Json::parse(kUser));
  EXPECT_EQ(u.toJson().dump(),
            R"({"id":7,"username":"ivan","email":"ivan@example.com","is_verified":true,"balance":100.0,)"
            R"("bonus_balance":20.5,"created_at":"2025-06-01T10:00:00.000Z","last_login":null,"avatar_url":null,)"
            R"("deletion_scheduled":null})");
  u.lastLogin = utc(2025, 6, 2, 9, 30) + microseconds(123456);
  u.avatarUrl = "/media/a.png";
  u.deletionScheduled = DeletionScheduled{utc(2025, 7, 1), utc(2025, 7, 31)};
  const Json written = Json::parse(u.toJson().dump());
  EXPECT_EQ(UserInfo::fromJson(written), u);
  EXPECT_EQ(UserInfo::fromJson(written).hash(), u.hash());
  EXPECT_EQ(written["deletion_scheduled"].dump(),
            R"({"not_before":"2025-07-31T00:00:00.000Z","requested_at":"2025-07-01T00:00:00.000Z"})");
  EXPECT_EQ(written["last_login"], "2025-06-02T09:30:00.123456Z");
}

TEST(UserInfoTest, TextForm) {
  const UserInfo u = UserInfo::fromJson(Json::parse(kUser));
  EXPECT_EQ(u.toString(),
            "UserInfo(id: 7, username: ivan, email: ivan@example.com, isVerified: true, balance: 100, "
            "bonusBalance: 20.5, createdAt: 2025-06-01T10:00:00.000Z, lastLogin: null, avatarUrl: null, "
            "deletionScheduled: null)");
}

TEST(SignInRecordsTest, DefaultsAndRequiredMembers) {
  const auto registered = RegisterResponse::fromJson(Json::parse(R"({"success":true,"message":"ok","email":"a@b"})"));
  EXPECT_EQ(registered.verificationExpiresIn, 600);
  EXPECT_EQ(RegisterResponse::fromJson(
                Json::parse(R"({"success":true,"message":"ok","email":"a@b","verification_expires_in":null})"))
                .verificationExpiresIn,
            600);
  EXPECT_EQ(ResendCodeResponse::fromJson(Json::parse(R"({"success":true,"message":"sent"})")).nextResendAvailableIn, 60);
  EXPECT_EQ(ForgotPasswordResponse::fromJson(Json::parse(R"({"success":true,"message":"sent"})")).nextRequestAvailableIn,
            60);
  EXPECT_EQ(ResendCodeResponse::fromJson(Json::parse(R"({"success":true,"message":"m","next_resend_available_in":30.9})"))
                .nextResendAvailableIn,
            30);
  EXPECT_EQ(ChangePasswordResponse::fromJson(Json::parse(R"({"success":true})")).message, "");
  EXPECT_THROW(DeviceCodeResponse::fromJson(Json::parse(
                   R"({"device_code":"d","user_code":"U","verification_uri":"v","verification_uri_complete":"vc","expires_in":600})")),
               json::JsonMissingError);
  EXPECT_THROW(RefreshTokenResponse::fromJson(Json::parse(R"({"success":true,"access_token":"a","refresh_token":"r"})")),
               json::JsonMissingError);
  EXPECT_THROW(RefreshTokenResponse::fromJson(
                   Json::parse(R"({"success":true,"access_token":"a","refresh_token":"r","expires_in":"60"})")),
               json::JsonTypeError);
  EXPECT_THROW(LoginResponse::fromJson(
                   Json::parse(R"({"success":true,"access_token":"a","refresh_token":"r","expires_in":60,"user":"x"})")),
               json::JsonTypeError);
  const auto approve = DeviceApproveInfo::fromJson(Json::parse(R"({"status":"pending","requested_at":"5 min ago"})"));
  EXPECT_EQ(approve.requestedAt, "5 min ago");  // kept as the service's text
  EXPECT_EQ(approve.deviceName, std::nullopt);
}

TEST(SignInRecordsTest, RequestBodies) {
  EXPECT_EQ((LoginRequest{"a@b.c", "pw"}).toJson().dump(), R"({"email":"a@b.c","password":"pw"})");
  EXPECT_EQ((RegisterRequest{"ivan", "a@b.c", "pw1", "pw1", std::nullopt}).toJson().dump(),
            R"({"username":"ivan","email":"a@b.c","password":"pw1","repeat_password":"pw1","referral_code":null})");
  EXPECT_EQ((VerifyEmailRequest{"a@b.c", "123456", std::nullopt}).toJson().dump(), R"({"email":"a@b.c","code":"123456"})");
  EXPECT_EQ((VerifyEmailRequest{"a@b.c", "123456", "vt"}).toJson().dump(),
            R"({"email":"a@b.c","code":"123456","verification_token":"vt"})");
  EXPECT_EQ((ChangePasswordRequest{"o", "n", "n"}).toJson().dump(),
            R"({"old_password":"o","new_password":"n","repeat_new_password":"n"})");
}

TEST(SignInRecordsTest, ResponsesReadBackEqualFromTheirOwnWriting) {
  const Json user = Json::parse(kUser);
  const Json answers[] = {
      Json{{"success", true}, {"access_token", "a"}, {"refresh_token", "r"}, {"expires_in", 900}, {"user", user},
           {"subscription_id", 12}},
      Json{{"success", true}, {"message", "m"}, {"email", "e"}, {"verification_token", "vt"}},
      Json{{"success", true}, {"message", "m"}, {"access_token", "a"}, {"refresh_token", "r"}, {"expires_in", 60}},
      Json{{"device_code", "dc"}, {"user_code", "ABCD-EFGH"}, {"verification_uri", "https://x/device"},
           {"verification_uri_complete", "https://x/device?code=ABCDEFGH"}, {"expires_in", 600}, {"interval", 5}},
      Json{{"device_name", "Living room TV"}, {"status", "pending"}},
  };
  auto roundTrip = [](auto record) {
    using R = decltype(record);
    const R again = R::fromJson(Json::parse(record.toJson().dump()));
    EXPECT_EQ(again, record);
    EXPECT_EQ(again.hash(), record.hash());
  };
  roundTrip(LoginResponse::fromJson(answers[0]));
  roundTrip(RegisterResponse::fromJson(answers[1]));
  roundTrip(VerifyEmailResponse::fromJson(answers[2]));
  roundTrip(DeviceCodeResponse::fromJson(answers[3]));
  roundTrip(DeviceApproveInfo::fromJson(answers[4]));
  roundTrip(ResendCodeResponse{true, "m", 45});
  roundTrip(ForgotPasswordResponse{true, "m", 45});
  roundTrip(ChangePasswordResponse{true, "changed"});
  roundTrip(RefreshTokenResponse{true, "a", "r", 60});
}

TEST(SignInRecordsTest, TextFormsNeverShowPasswordsTokensOrTheDeviceCode) {
  const UserInfo user = UserInfo::fromJson(Json::parse(kUser));
  const std::string forms[] = {
      LoginRequest{"a@b.c", "secret-pw"}.toString(),
      RegisterRequest{"ivan", "a@b.c", "secret-pw", "secret-pw", "REF1"}.toString(),
      ChangePasswordRequest{"secret-old", "secret-new", "secret-new"}.toString(),
      LoginResponse{true, "secret-access", "secret-refresh", 60, user, std::nullopt}.toString(),
      VerifyEmailResponse{true, "ok", "secret-access", "secret-refresh", 60}.toString(),
      RefreshTokenResponse{true, "secret-access", "secret-refresh", 60}.toString(),
      RegisterResponse{true, "ok", "a@b.c", 600, "secret-vt"}.toString(),
      VerifyEmailRequest{"a@b.c", "123456", "secret-vt"}.toString(),
      DeviceCodeResponse{"secret-device", "ABCD", "https://x", "https://x?c", 600, 5}.toString(),
  };
  for (const auto& form : forms) {
    SCOPED_TRACE(form);
    EXPECT_EQ(form.find("secret"), std::string::npos);
    EXPECT_NE(form.find("***"), std::string::npos);
  }
  EXPECT_EQ((LoginRequest{"a@b.c", "pw"}).toString(), "LoginRequest(email: a@b.c, password: ***)");
  EXPECT_EQ((VerifyEmailRequest{"a@b.c", "123456", std::nullopt}).toString(),
            "VerifyEmailRequest(email: a@b.c, code: 123456, verificationToken: null)");
  EXPECT_EQ((DeviceCodeResponse{"dc", "ABCD", "u", "uc", 600, 5}).toString(),
            "DeviceCodeResponse(deviceCode: ***, userCode: ABCD, verificationUri: u, verificationUriComplete: uc, "
            "expiresIn: 600, interval: 5)");
}

TEST(SignInRecordsTest, EqualityIsPerTypeAndHashesDiffer) {
  const ResendCodeResponse resend{true, "m", 60};
  const ForgotPasswordResponse forgot{true, "m", 60};
  EXPECT_NE(resend.hash(), forgot.hash());  // the same fields, another record
  EXPECT_EQ(resend, (ResendCodeResponse{true, "m", 60}));
  EXPECT_NE(resend, (ResendCodeResponse{true, "m", 61}));
}

}  // namespace
}  // namespace qv
