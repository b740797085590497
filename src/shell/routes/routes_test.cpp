/*
 * Pins down how the sign-in state steers navigation and how sign-in results travel as route
 * extras. The redirect tables pair a state and a location with the expected target, where nullopt
 * means the navigation stays as asked. The signature test fixes which state changes count as
 * different, and the history test which locations count as a fresh start. The codec test sends
 * values through encode and decode and compares them with what went in.
 */
#include <gtest/gtest.h>

#include <any>
#include <string>

#include "shell/routes/auth_redirect.h"
#include "auth/browser/browser_results.h"

namespace qv {
namespace {

using Target = std::optional<std::string>;

TEST(AuthRedirectTest, DesktopTable) {
  const AuthState out{SignedOutAuthState{}};
  const AuthState failed{FailedAuthState{}};
  const AuthState unverified{EmailNotVerifiedAuthState{"a b+c@d.e"}};
  const AuthState in{SignedInAuthState{}};
  const AuthState guest{GuestAuthState{}};
  const AuthState signing{InProgressAuthState{}};
  struct Row {
    // The rows only point at the states above, which therefore have to be declared before the
    // table and outlive it.
    const AuthState* auth;
    const char* location;
    Target target;
  };
  const Row rows[] = {
      {&out, "/login", std::nullopt},
      {&out, "/sign-in/google/link", std::nullopt},
      {&out, "/guest-link", std::nullopt},
      {&out, "/debug/logs", std::nullopt},
      {&out, "/splash", "/login"},
      {&out, "/", "/login"},
      {&out, "/debug", "/login"},
      {&failed, "/forgot-password", std::nullopt},
      {&failed, "/settings", "/login"},
      {&unverified, "/verify", std::nullopt},
      {&unverified, "/verify/anything", std::nullopt},
      {&unverified, "/", "/verify?email=a+b%2Bc%40d.e"},
      {&unverified, "/login", "/verify?email=a+b%2Bc%40d.e"},
      {&in, "/login", "/"},
      {&in, "/sign-up/telegram", "/"},
      {&in, "/splash", "/"},
      {&in, "/debug/logs", std::nullopt},
      {&in, "/subs", std::nullopt},
      {&in, "/news/4", std::nullopt},
      {&guest, "/splash", "/"},
      {&guest, "/login", std::nullopt},
      {&guest, "/", std::nullopt},
      {&guest, "/profile", std::nullopt},
      {&guest, "/support/self-test", std::nullopt},
      {&guest, "/update", std::nullopt},
      {&guest, "/settings", std::nullopt},
      {&guest, "/settings/routing/category/7", std::nullopt},
      {&guest, "/settings/notifications", "/"},
      {&guest, "/settings/notifications/x", std::nullopt},
      {&guest, "/debug/logs", std::nullopt},
      {&guest, "/subs", "/"},
      {&guest, "/support", "/"},
      {&guest, "/balance", "/"},
      {&guest, "/subscriptions/3", "/"},
      {&signing, "/", std::nullopt},
      {&signing, "/splash", std::nullopt},
  };
  for (const auto& row : rows) {
    // The state and location are printed on failure because the rows have no names of their own.
    EXPECT_EQ(authRedirect(*row.auth, row.location), row.target) << row.auth->toString() << " at " << row.location;
  }
}

// The same states get other answers here: signed out, "/guest-link" and "/debug/logs" lead to
// "/tv-login", though the desktop rule lets both stay. "/login" is still left alone.
TEST(AuthRedirectTest, TelevisionTableDiffers) {
  const AuthState out{SignedOutAuthState{}};
  const AuthState guest{GuestAuthState{}};
  const AuthState in{SignedInAuthState{}};
  EXPECT_EQ(tvAuthRedirect(out, "/tv-login"), std::nullopt);
  EXPECT_EQ(tvAuthRedirect(out, "/guest-link"), "/tv-login");
  EXPECT_EQ(tvAuthRedirect(out, "/debug/logs"), "/tv-login");
  EXPECT_EQ(tvAuthRedirect(out, "/login"), std::nullopt);
  EXPECT_EQ(tvAuthRedirect(guest, "/splash"), "/");
  EXPECT_EQ(tvAuthRedirect(guest, "/settings/theme"), std::nullopt);
  EXPECT_EQ(tvAuthRedirect(guest, "/profile"), "/");
  EXPECT_EQ(tvAuthRedirect(in, "/tv-login"), "/");
}

TEST(AuthRedirectTest, SignatureChangesWithKindAndUnverifiedAddressOnly) {
  const AuthState a{SignedInAuthState{}};
  // Differs from `a` only in its user data, which must not change the signature, or an updated
  // profile would make the router decide again.
  const AuthState b{SignedInAuthState{UserInfo{.id = 2}}};
  const AuthState v1{EmailNotVerifiedAuthState{"x@y.z"}};
  const AuthState v2{EmailNotVerifiedAuthState{"w@y.z"}};
  EXPECT_EQ(authSignature(nullptr), std::nullopt);
  EXPECT_EQ(authSignature(&a), authSignature(&b));
  EXPECT_NE(authSignature(&v1), authSignature(&v2));
  // The exact form is fixed: a word for the kind, a line break, then the address.
  EXPECT_EQ(authSignature(&v1), "verify\nx@y.z");
  EXPECT_NE(authSignature(&a), authSignature(&v1));
}

TEST(AuthRedirectTest, HistoryResetsAtTheSplashAndAuthPages) {
  EXPECT_TRUE(isHistoryResetLocation("/splash"));
  // Query and fragment are cut off before the path is compared, and the whole path must match, so
  // "/loginx" below is no reset.
  EXPECT_TRUE(isHistoryResetLocation("/verify?email=a#top"));
  EXPECT_TRUE(isHistoryResetLocation("/login#x"));
  EXPECT_FALSE(isHistoryResetLocation("/loginx"));
  EXPECT_FALSE(isHistoryResetLocation("/"));
  // Adding or dropping a reset path means changing this count as well.
  EXPECT_EQ(historyResetPaths().size(), 9u);
}

TEST(SignInExtraCodecTest, RoundTripsTheSignInResults) {
  AuthRouteExtraCodec codec;
  const GoogleFinalizeResult google{GoogleFinalizeStatus::registerRequired, "s3cr3t", std::nullopt, "ann", "ann_1"};
  auto encoded = codec.encode(google);
  ASSERT_TRUE(encoded);
  EXPECT_EQ((*encoded)["type"], "google_finalize");
  // A missing email is written as an explicit null and must come back as none, not as an empty
  // text.
  EXPECT_TRUE((*encoded)["email"].is_null());
  EXPECT_EQ((*encoded)["suggested_username"], "ann_1");
  auto decoded = codec.decode(*encoded);
  // The pointer form of any_cast gives null on a wrong type, so the test stops here instead of
  // throwing in the next line.
  ASSERT_NE(std::any_cast<GoogleFinalizeResult>(&decoded), nullptr);
  EXPECT_EQ(std::any_cast<GoogleFinalizeResult>(decoded), google);

  const TelegramFinalizeResult telegram{TelegramFinalizeStatus::registerRequired, std::nullopt, "tg", "bob"};
  auto back = codec.decode(*codec.encode(telegram));
  EXPECT_EQ(std::any_cast<TelegramFinalizeResult>(back), telegram);
  // A stored sign-in result is not a route extra.
  EXPECT_FALSE(codec.encode(TelegramFinalizeResult{TelegramFinalizeStatus::success, LoginResponse{}, std::nullopt, std::nullopt}));

  // A plain text needs no type tag and comes back as a std::string.
  EXPECT_EQ(std::any_cast<std::string>(codec.decode(*codec.encode(std::string("a@b.c")))), "a@b.c");
  // A value of an unsupported type encodes to none; in the next two lines an unknown tag and a
  // bare number decode to an empty std::any.
  EXPECT_FALSE(codec.encode(42));
  EXPECT_FALSE(codec.decode(nlohmann::json{{"type", "other"}}).has_value());
  EXPECT_FALSE(codec.decode(nlohmann::json(7)).has_value());
  // The session never reaches a log line through toString.
  EXPECT_EQ(google.toString().find("s3cr3t"), std::string::npos);
}

}  // namespace
}  // namespace qv
