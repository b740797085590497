/*
 * Checks the identity texts, the rule for which addresses may carry the token, the reading of HTTP
 * dates with the process-wide clock record, and the choice between built-in and test endpoints.
 * The tables feed one call per row and name the row in a failure through SCOPED_TRACE. Only the
 * clock test touches state shared across the process, so it resets that state at both ends.
 */
#include "service/api/client_identity.h"

#include <gtest/gtest.h>

#include "service/api/api_origin.h"
#include "service/api/server_clock.h"
#include "service/api/service_endpoint.h"

namespace qv {
namespace {

using namespace std::chrono_literals;

TEST(ClientIdentityTest, NamesTheBuildTheDeviceAndTheInstallation) {
  EXPECT_EQ(userAgentText("1.2.3", "45"), "Quorvane/1.2.3+45 (Linux)");
  EXPECT_EQ(clientIdentity("45", "HW1234567890", "Ubuntu", "24.04", "Linux", "1.2.3"),
            "Quorvane-Linux/1.2.3+45 (Ubuntu; Linux 24.04; install:HW1234567890)");

  // The hardware id, model and system version vary by row; build, system name and program version
  // stay fixed, so a difference in the result comes from the optional parts alone.
  struct Case {
    const char* name;
    std::optional<std::string> hwid, model, osVersion;
    std::string expected;
  };
  // In the second row " " and "\r\n" are present but empty after cleaning, so even the brackets
  // must disappear. The fourth row has three break characters in a row inside the model and
  // expects a single blank.
  const Case cases[] = {
      {"nothing known", std::nullopt, std::nullopt, std::nullopt, "Quorvane-Linux/1.2.3+45"},
      {"empty texts are nothing", "", " ", "\r\n", "Quorvane-Linux/1.2.3+45"},
      {"without a hardware id", std::nullopt, "Debian GNU/Linux", "12", "Quorvane-Linux/1.2.3+45 (Debian GNU/Linux; Linux 12)"},
      {"line breaks become one blank", "HW1234567890", "Fedora\r\n\nLinux", " 40\n",
       "Quorvane-Linux/1.2.3+45 (Fedora Linux; Linux 40; install:HW1234567890)"},
      {"the model alone", std::nullopt, "Arch Linux", std::nullopt, "Quorvane-Linux/1.2.3+45 (Arch Linux)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(clientIdentity("45", c.hwid, c.model, c.osVersion, "Linux", "1.2.3"), c.expected);
  }
}

TEST(ClientIdentityTest, CutsTheModelAt80AndTheIdentityAt255) {
  // One letter over the limit, so exactly one must go.
  const std::string model81(81, 'm');
  EXPECT_EQ(clientIdentity("45", std::nullopt, model81, std::nullopt, "Linux", "1.2.3"),
            "Quorvane-Linux/1.2.3+45 (" + std::string(80, 'm') + ")");
  // Characters, not bytes: a Cyrillic model keeps 80 letters.
  std::string cyrillic;
  // Each of these letters is two bytes in UTF-8 but one UTF-16 unit, so the model is 162 bytes
  // long and 81 units.
  for (int i = 0; i < 81; ++i) cyrillic += "ж";
  const std::string cut = clientIdentity("45", std::nullopt, cyrillic, std::nullopt, "Linux", "1.2.3");
  // size() counts bytes: 26 for the fixed text with its brackets plus 160 for the 80 letters kept,
  // 186 in all. A cut by bytes would keep only 40 letters.
  EXPECT_EQ(cut.size(), std::string("Quorvane-Linux/1.2.3+45 ()").size() + 80 * 2);

  // An identity of 256 characters goes out with its first 255.
  const std::string prefix = "Quorvane-Linux/1.2.3+45 (" + std::string(80, 'm') + "; Linux ";
  // The prefix is 113 characters long, so the version gets 256 - 113 - 1 = 142; the 1 leaves room
  // for the closing bracket.
  const std::string version(256 - prefix.size() - 1, 'v');
  const std::string full = prefix + version + ")";
  ASSERT_EQ(full.size(), 256u);
  // The model is already at its own limit of 80, so only the limit on the whole text can shorten
  // this one, and what it takes is the closing bracket.
  EXPECT_EQ(clientIdentity("45", std::nullopt, std::string(80, 'm'), version, "Linux", "1.2.3"), full.substr(0, 255));
  // One of 255 stays whole.
  const std::string version254 = version.substr(1);
  // With 141 letters in the version the total is 113 + 141 + 1 = 255, the longest text that is not
  // cut.
  EXPECT_EQ(clientIdentity("45", std::nullopt, std::string(80, 'm'), version254, "Linux", "1.2.3").size(), 255u);
}

// A match needs the same scheme, host and port, and on top of that https or a local development
// host.
TEST(ApiOriginTest, OnlyTheApisOwnOriginCarriesTheToken) {
  struct Case {
    const char* url;
    const char* base;
    bool expected;
  };
  // Letter case in the host and an explicit default port 443 make no difference. User information
  // before the host rules an address out, and so does a longer host that merely begins with the
  // API's name. Two rows are refused although address and base agree: plain http to a public host,
  // and ftp even to localhost.
  const Case cases[] = {
      {"https://api.quorvane.com/api/web-auth/me", "https://api.quorvane.com", true},
      {"https://API.Quorvane.com:443/x", "https://api.quorvane.com", true},
      {"https://api.quorvane.com:8443/x", "https://api.quorvane.com", false},
      {"http://api.quorvane.com/x", "https://api.quorvane.com", false},
      {"https://my.quorvane.com/x", "https://api.quorvane.com", false},
      {"https://evil.com/x", "https://api.quorvane.com", false},
      {"https://user@api.quorvane.com/x", "https://api.quorvane.com", false},
      {"https://user:pw@api.quorvane.com/x", "https://api.quorvane.com", false},
      {"https://api.quorvane.com.evil.com/x", "https://api.quorvane.com", false},
      {"wss://api.quorvane.com/ws", "https://api.quorvane.com", false},
      {"/api/relative", "https://api.quorvane.com", false},
      {"not a url", "https://api.quorvane.com", false},
      {"https://127.0.0.1:5443/x", "https://127.0.0.1:5443", true},
      {"https://127.0.0.1:5444/x", "https://127.0.0.1:5443", false},
      // http only towards a local development host
      {"http://localhost:8000/api", "http://localhost:8000", true},
      {"http://dev.localhost:8000/api", "http://dev.localhost:8000", true},
      {"http://10.0.2.2:8000/api", "http://10.0.2.2:8000", true},
      {"http://[::1]:8000/api", "http://[::1]:8000", true},
      {"http://api.quorvane.com/api", "http://api.quorvane.com", false},
      {"ftp://localhost/x", "ftp://localhost", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.url) + " against " + c.base);
    EXPECT_EQ(isApiOrigin(c.url, c.base), c.expected);
  }
  // Names match regardless of case, a subdomain of localhost counts, and the IPv6 loopback is
  // accepted with or without brackets.
  for (auto host : {"localhost", "LOCALHOST", "a.localhost", "127.0.0.1", "::1", "[::1]", "10.0.2.2"}) {
    EXPECT_TRUE(isLocalDevHost(host)) << host;
  }
  for (auto host : {"localhost.com", "127.0.0.2", "10.0.2.3", "example.com", ""}) {
    EXPECT_FALSE(isLocalDevHost(host)) << host;
  }
}

TEST(ServerClockTest, ReadsHttpDatesAndKeepsTheLastReading) {
  const auto expected = async::WallTime(std::chrono::seconds(784111777));  // 1994-11-06 08:49:37 UTC
  // The same instant in the three forms HTTP allows; the second has a two-digit year, where 94
  // must be read as 1994.
  EXPECT_EQ(parseHttpDate("Sun, 06 Nov 1994 08:49:37 GMT"), expected);
  EXPECT_EQ(parseHttpDate("Sunday, 06-Nov-94 08:49:37 GMT"), expected);
  EXPECT_EQ(parseHttpDate("Sun Nov  6 08:49:37 1994"), expected);
  EXPECT_EQ(parseHttpDate(""), std::nullopt);
  EXPECT_EQ(parseHttpDate("yesterday"), std::nullopt);

  // Another test in the same process may have left a reading, so the check for none needs a reset
  // first.
  resetServerClockForTests();
  EXPECT_EQ(serverClock(), std::nullopt);
  // The device time is set 90 seconds ahead of the server's date, so the offset must come out
  // positive.
  const auto now = expected + 90s;
  recordServerDate("Sun, 06 Nov 1994 08:49:37 GMT", now);
  ASSERT_TRUE(serverClock());
  EXPECT_EQ(serverClock()->offset, 90s);
  EXPECT_EQ(serverClock()->localTime, now);
  // Nothing readable changes nothing.
  recordServerDate(std::nullopt, now + 1h);
  recordServerDate("garbage", now + 1h);
  // Both calls above passed a time one hour later; had either been recorded, localTime would have
  // moved.
  EXPECT_EQ(serverClock()->localTime, now);
  resetServerClockForTests();
}

TEST(ServiceEndpointTest, TestVariablesCountOnlyInABuildForTests) {
  const std::map<std::string, std::string> vars = {{"QUORVANE_TEST_API_BASE_URL", "https://127.0.0.1:9443"},
                                                   {"QUORVANE_TEST_SITE_URL", "https://127.0.0.1:9444"},
                                                   {"QUORVANE_TEST_CA_FILE", "/tmp/ca.pem"}};
  // Stands in for the process environment, so the test neither reads nor changes real variables.
  // It holds `vars` by reference, which therefore has to outlive it.
  const files::EnvLookup env = [&](std::string_view name) -> std::optional<std::string> {
    auto it = vars.find(std::string(name));
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
  const ApiEndpoint built = apiEndpointFrom(env, false);
  EXPECT_EQ(built.baseUrl, serviceApiBaseUrl());
  EXPECT_EQ(built.siteUrl, accountSiteUrl());
  EXPECT_TRUE(built.extraCaFiles.empty());
  // rfind with start position 0 can match only at the beginning, so this asks whether the address
  // starts with https.
  EXPECT_EQ(built.baseUrl.rfind("https://", 0), 0u);

  const ApiEndpoint test = apiEndpointFrom(env, true);
  EXPECT_EQ(test.baseUrl, "https://127.0.0.1:9443");
  EXPECT_EQ(test.siteUrl, "https://127.0.0.1:9444");
  EXPECT_EQ(test.extraCaFiles, std::vector<std::string>{"/tmp/ca.pem"});

  // Every variable is set but empty here. That must count as unset and leave the built-in
  // endpoint, compared field by field through the defaulted equality.
  const files::EnvLookup empty = [](std::string_view) -> std::optional<std::string> { return std::string(); };
  EXPECT_EQ(apiEndpointFrom(empty, true), built);
}

}  // namespace
}  // namespace qv
