/*
 * Checks the pure parts of the push registration without a service or a container: the token
 * digest, the parsing of a stored record and the account key read from an access token. The last
 * two run through tables of inputs, and a failing row prints its input text.
 */
#include "desktop/push/push_registrar.h"

#include <gtest/gtest.h>

#include "support/fake_service/test_jwt.h"

namespace qv {
namespace {

TEST(PushRegistration, TheDigestIsTheTokensSha256InLowerCaseHex) {
  EXPECT_EQ(pushTokenDigest(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(pushTokenDigest("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(PushRegistration, OnlyAWellFormedRecordReadsBack) {
  struct Case {
    const char* text;
    bool reads;
  };
  // The time must be an integer within a fixed range: -8640000000000000 still reads, while
  // 8640000000000001 does not. The value 18446744073709551615 does not fit a signed 64-bit integer
  // and must be refused, not wrapped to -1.
  const Case cases[] = {
      {R"({"token":"d","account":"user:42","at":1734600000000})", true},
      {R"({"token":"d","account":"session","at":-8640000000000000})", true},
      {R"({"token":"d","account":"session","at":8640000000000001})", false},
      {R"({"token":"d","account":"session","at":18446744073709551615})", false},
      {R"({"token":"d","account":"session","at":1.5})", false},
      {R"({"token":1,"account":"session","at":1})", false},
      {R"({"token":"d","at":1})", false},
      {R"(["token"])", false},
      {"not json", false},
  };
  for (const auto& c : cases) EXPECT_EQ(PushRegistrationRecord::fromText(c.text).has_value(), c.reads) << c.text;
  EXPECT_EQ(PushRegistrationRecord::fromText(R"({"token":"d","account":"user:42","at":5})"),
            (PushRegistrationRecord{"d", "user:42", 5}));
}

TEST(PushRegistration, TheScopeKeyComesFromTheAccessTokensUserClaim) {
  struct Case {
    std::string token;
    std::string key;
  };
  // A user_id counts as a number or as text. A missing or null claim, or a token that cannot be
  // decoded, falls back to "session", and sub is not used in its place.
  const Case cases[] = {
      {test::makeTestJwt({{"user_id", 42}}), "user:42"},
      {test::makeTestJwt({{"user_id", "u-9"}}), "user:u-9"},
      {test::makeTestJwt({{"sub", "someone"}}), "session"},
      {test::makeTestJwt({{"user_id", nullptr}}), "session"},
      {"no.jwt.here", "session"},
      {"", "session"},
  };
  for (const auto& c : cases) EXPECT_EQ(sessionScopeKeyOf(c.token), c.key) << c.token;
}

}  // namespace
}  // namespace qv
