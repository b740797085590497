// The route extras of a browser sign-in through the router's codec.
#include <gtest/gtest.h>

#include "auth/browser/browser_results.h"
#include "auth/browser/oauth_services.h"

namespace qv {
namespace {

// Takes a link-required result through encode and back, then feeds decode maps that each break one
// rule. The map spells a status by its enumerator name, "linkRequired", while the service's own
// spelling, "link_required", is refused on this path. A member without a value is written as null,
// as suggested_username is here.
TEST(AuthRouteExtraCodecTest, AMapWithTheMemberNameDecodesEqualAndTheWireValueToNothing) {
  AuthRouteExtraCodec codec;
  const GoogleFinalizeResult link{GoogleFinalizeStatus::linkRequired, "s3cr3t", "ann@example.com", "ann", std::nullopt};
  const auto map = codec.encode(link);
  ASSERT_TRUE(map);
  EXPECT_EQ(*map, (nlohmann::json{{"type", "google_finalize"},
                                  {"status", "linkRequired"},
                                  {"session", "s3cr3t"},
                                  {"email", "ann@example.com"},
                                  {"username", "ann"},
                                  {"suggested_username", nullptr}}));
  const std::any back = codec.decode(*map);
  ASSERT_NE(std::any_cast<GoogleFinalizeResult>(&back), nullptr);
  EXPECT_EQ(std::any_cast<GoogleFinalizeResult>(back), link);

  // Each refused map should decode to an empty std::any rather than throw. The first three are
  // copies of the good map with one member changed or removed, so a failure points at that member.
  struct Case {
    const char* name;
    nlohmann::json map;
  };
  nlohmann::json wire = *map;
  wire["status"] = "link_required";
  nlohmann::json noSession = *map;
  noSession.erase("session");
  nlohmann::json numberEmail = *map;
  numberEmail["email"] = 5;
  nlohmann::json tgUnknown{{"type", "telegram_finalize"}, {"status", "register_required"}, {"session", "s"}};
  const Case refused[] = {{"wire value", wire},
                          {"no session", noSession},
                          {"email of another type", numberEmail},
                          {"telegram wire value", tgUnknown},
                          {"another type", nlohmann::json{{"type", "other"}, {"status", "success"}}},
                          {"a number", nlohmann::json(7)}};
  for (const auto& c : refused) EXPECT_FALSE(codec.decode(c.map).has_value()) << c.name;

  // The Telegram result has no session here and still survives the round trip, so the codec must
  // carry an absent session through.
  const TelegramFinalizeResult signUp{TelegramFinalizeStatus::registerRequired, std::nullopt, "tg", "bob"};
  const std::any tg = codec.decode(*codec.encode(signUp));
  EXPECT_EQ(std::any_cast<TelegramFinalizeResult>(tg), signUp);
  // A success that holds a LoginResponse is not encoded at all: encode returns nothing for it.
  EXPECT_FALSE(codec.encode(TelegramFinalizeResult{TelegramFinalizeStatus::success, LoginResponse{}, std::nullopt,
                                                   std::nullopt}));
  // The printed form must leave the session out.
  EXPECT_EQ(link.toString().find("s3cr3t"), std::string::npos);
}

// Here the service's spelling is the accepted one, the reverse of the codec test:
// "register_required" becomes registerRequired, and members the answer omits become nullopt.
TEST(GoogleFinalizeReadTest, StatusesAndTheirMembersAreReadStrictly) {
  const auto r = parseGoogleFinalizeResult(
      nlohmann::json{{"status", "register_required"}, {"session", "s"}, {"suggested_username", "neo"}});
  EXPECT_EQ(r, (GoogleFinalizeResult{GoogleFinalizeStatus::registerRequired, "s", std::nullopt, std::nullopt, "neo"}));
  try {
    // ADD_FAILURE is reached only if the parser returns, so accepting "linked" fails the test even
    // though nothing was thrown.
    parseGoogleFinalizeResult(nlohmann::json{{"status", "linked"}, {"session", "s"}});
    ADD_FAILURE();
  } catch (const ApiServerException& e) {
    EXPECT_EQ(e.message(), "Unknown OAuth status: linked");
  }
  // A session of another type is no answer the client can use, and not the service's error.
  EXPECT_THROW(parseGoogleFinalizeResult(nlohmann::json{{"status", "success"}, {"session", 3}}), std::runtime_error);
  // EXPECT_THROW also accepts types derived from std::runtime_error, so a second call checks that
  // the exception is not an ApiException.
  try {
    parseGoogleFinalizeResult(nlohmann::json{{"status", "success"}, {"session", 3}});
  } catch (const ApiException&) {
    ADD_FAILURE() << "shown as the service's failure";
  } catch (...) {
    // Not the service's failure: as expected.
  }
}

}  // namespace
}  // namespace qv
