// The connect at launch as a new user meets it: the real bundle with the fake core beside it,
// a guest link in a real keyring, the setting on in a fresh home, and the service's hosts on
// loopback servers inside network and mount namespaces of the test's own (loopback only, the
// hosts file and the system's CA bundle replaced there). The road goes on through a core that
// dies twice and ends with SIGTERM.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "locations/guest/guest_link.h"
#include "locations/guest/guest_link_storage.h"
#include "platform/async/async.h"
#include "service/secure_storage/secure_storage.h"
#include "support/bundle_cores.h"
#include "support/fake_service/fake_service.h"
#include "support/fake_service/session_keyring.h"
#include "support/launcher_fixture.h"
#include "support/test_endpoints.h"
#include "support/loopback_server.h"
#include "support/netns.h"
#include "support/prerequisites.h"
#include "support/read_file.h"
#include "support/road_namespace.h"

namespace qv::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* kSubscriptionHost = "sub.quorvane.com";
constexpr const char* kGuestLinkPath = "/sub/road-guest-token";

void writeFile(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

std::size_t countOf(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

std::optional<pid_t> pidOf(const std::optional<CoreProcess>& core) {
  return core ? std::optional<pid_t>(core->pid) : std::nullopt;
}

// The rows of the guest subscription: each at a loopback port that takes connections.
std::string rowsFor(const std::vector<std::unique_ptr<TcpListener>>& listeners) {
  const char* names[] = {"Amsterdam", "Frankfurt", "Paris", "Vienna"};
  std::string rows;
  for (std::size_t i = 0; i < listeners.size(); ++i) {
    rows += "vless://" + std::string(8, static_cast<char>('1' + i)) + "-1111-1111-1111-111111111111@127.0.0.1:" +
            std::to_string(listeners[i]->port()) + "?security=tls&sni=" + names[i] + ".example.com#" + names[i] + "\n";
  }
  return rows;
}

// Runs inside the namespaces the outer test made for it; never on its own.
class AutoConnectRoadInside : public ::testing::Test {
 protected:
  void SetUp() override {
    QV_REQUIRE_TEST_ENDPOINTS();
    ASSERT_TRUE(insideRoadNamespaces()) << "run only by AutoConnectRoad, inside its namespaces";
    root_ = fs::path(fixture_->scratchDir()) / "road";
    fs::create_directories(root_);
    // The service's subscription host and both check hosts are this machine.
    try {
      namespace_.emplace(root_.string(),
                         std::vector<std::string>{kSubscriptionHost, "cp.cloudflare.com", "www.gstatic.com"});
    } catch (const std::exception& e) {
      FAIL() << e.what();
    }

    for (int i = 0; i < 4; ++i) rows_.push_back(std::make_unique<TcpListener>("127.0.0.1", 0));
    auto noContent = Reply::text(204, "");
    noContent.headers.emplace_back("Content-Length", "0");
    secure_ = std::make_unique<LoopbackServer>(LoopbackServer::Options{
        .https = true, .port = 443, .certificateNames = {kSubscriptionHost, "cp.cloudflare.com", "www.gstatic.com"}});
    plain_ = std::make_unique<LoopbackServer>(LoopbackServer::Options{.port = 80});
    secure_->on("GET", "/generate_204", noContent);
    plain_->on("GET", "/generate_204", noContent);
    Reply body = Reply::text(200, rowsFor(rows_));
    body.headers = {{"content-disposition", "attachment; filename=\"Road\""}};
    secure_->on("GET", std::string(kGuestLinkPath) + "/json", body);

    // A fresh home whose settings file holds only what the user turned on.
    home_ = fs::path(fixture_->scratchDir()) / "home";
    fs::create_directories(appDir());
    writeFile(appDir() / "shared_preferences.json", nlohmann::json{{"qv.quor.auto_connect_launch", true},
                                                                   {"qv.quor.transport_mode", "proxy"},
                                                                   {"qv.quor.active_subscription_id", -1}}
                                                        .dump());
    // The guest link as the client keeps it in the keyring.
    {
      SessionBusAt bus(fixture_->busAddress());
      GuestLinkStorage storage(std::make_shared<KeyringSecureStorage>());
      GuestLinkStore store;
      store = addGuestSession(store, GuestLink{.id = -1,
                                               .link = std::string("https://") + kSubscriptionHost + kGuestLinkPath,
                                               .createdAtMs = 1760000000000,
                                               .expiryTimeMs = std::nullopt,
                                               .title = std::string("Road")});
      auto saving = storage.saveGuestLinks(store);
      async::runUntil(saving, 20s);
    }
  }

  // A run that failed half-way may leave the bundle's core behind the launcher the fixture
  // stops: end what runs of this bundle copy before its folder goes.
  void TearDown() override {
    if (launched_) launched_->stop();
    for (const auto& core : coresOf(fixture_->bundleDir())) ::kill(core.pid, SIGKILL);
  }

  fs::path appDir() const { return home_ / ".local" / "share" / "com.quorvane.app"; }

  // The screen as it is now, kept among the area's shots; written aside and renamed, so runs
  // side by side never leave a half-written one.
  void keepShot(const std::string& name) const {
    const auto shot = root_ / (name + ".png");
    ASSERT_TRUE(fixture_->screenshot(shot.string()));
    const fs::path kept = fs::path(shotsDirectory("auto-connect-road")) / (name + ".png");
    const fs::path aside = kept.string() + "." + std::to_string(::getpid());
    fs::copy_file(shot, aside, fs::copy_options::overwrite_existing);
    fs::rename(aside, kept);
  }

  // The screen once it has settled (nothing animates on it), kept like keepShot's.
  void keepStillShot(const std::string& name) const {
    const auto still = fixture_->stillScreen(ScreenArea{0, 0, 480, 900}, 30s);
    ASSERT_TRUE(still);
    ASSERT_TRUE(still->save((fs::path(shotsDirectory("auto-connect-road")) / (name + ".png")).string()));
  }
  std::string appLog() const { return readFile(appDir() / "logs" / "app-core.log"); }

  std::map<std::string, std::string> env() const {
    // The core's own traffic: its mixed inbound relays, its statistics API answers.
    const nlohmann::json script = {{"stats", {{"counters", nlohmann::json::object()}}},
                                   {"traffic", nlohmann::json::object()}};
    return {{"HOME", home_.string()},
            {"XDG_DATA_HOME", (home_ / ".local" / "share").string()},
            {"XDG_CONFIG_HOME", (home_ / ".config").string()},
            {"XDG_CACHE_HOME", (home_ / ".cache").string()},
            {"QUORVANE_TEST_API_BASE_URL", service_.baseUrl()},
            {"QUORVANE_TEST_CA_FILE", testCertificates().caFile},
            {"QV_FAKE_CORE_SCRIPT", script.dump()}};
  }

  // Waits until the log file holds `line` `times` times; the log reaches the file every 3 s.
  bool logReaches(const std::string& line, std::size_t times = 1, std::chrono::milliseconds limit = 90s) const {
    return waitUntil([&] { return countOf(appLog(), line) >= times; }, limit);
  }

  // The lines in the order given, each after the one before it.
  static ::testing::AssertionResult inOrder(const std::string& log, const std::vector<std::string>& lines) {
    std::size_t at = 0;
    for (const auto& line : lines) {
      const auto found = log.find(line, at);
      if (found == std::string::npos) return ::testing::AssertionFailure() << "no \"" << line << "\" in order";
      at = found + line.size();
    }
    return ::testing::AssertionSuccess();
  }

  std::unique_ptr<LauncherFixture> fixture_ =
      std::make_unique<LauncherFixture>(LauncherFixture::Options{.core = QV_FAKE_CORE, .keyring = true});
  FakeService service_;
  LauncherProcess* launched_ = nullptr;
  std::optional<RoadNamespace> namespace_;
  fs::path root_;
  fs::path home_;
  std::vector<std::unique_ptr<TcpListener>> rows_;
  std::unique_ptr<LoopbackServer> secure_;
  std::unique_ptr<LoopbackServer> plain_;
};

TEST_F(AutoConnectRoadInside, DISABLED_ConnectsAtLaunchRecoversOnceAndStopsOnSigterm) {
  launched_ = &fixture_->launch({}, env());
  auto& process = *launched_;
  ASSERT_TRUE(fixture_->waitForWindow(60s)) << process.errorOutput();
  const std::string verified = "[health] egress OK (verified) — proxy core forwarded +";
  ASSERT_TRUE(logReaches(verified)) << appLog() << process.errorOutput();
  {
    // Nothing cached for a new user: the connect pulls the guest link, with the device's id,
    // and goes on with its four rows.
    const std::string log = appLog();
    EXPECT_TRUE(inOrder(log, {"[vpn] auto-connect: attempt 1/2", "[vpn] connecting via xray-tun (by=autoLaunch, 4 servers, ",
                              "[vpn] connect timeline: prefs=", " subscription=", verified}))
        << log;
    EXPECT_EQ(countOf(log, "auto-connect skipped"), 0u) << log;
    const auto pulls = secure_->requests();
    ASSERT_FALSE(pulls.empty()) << log;
    EXPECT_EQ(pulls.front().path, std::string(kGuestLinkPath) + "/json");
    EXPECT_FALSE(pulls.front().header("x-hwid").empty());
  }
  // The connect leaves its picture of the machine's network in the log, the routes once more
  // after the probe.
  ASSERT_TRUE(logReaches("[netdiag] routes (post-probe):")) << appLog();
  {
    const std::string log = appLog();
    EXPECT_TRUE(inOrder(log, {"[netdiag] interfaces (", "[netdiag] $ ip route", "[netdiag] $ ip -6 route",
                              "[netdiag] $ ip rule", "[netdiag] $ ip -brief addr", "[netdiag] competing VPN/proxy software",
                              "[netdiag] routes (post-probe):"}))
        << log;
  }
  keepShot("connected");

  // The core dies: one reconnect, paid by the core-death budget, brings the tunnel back.
  const auto first = pidOf(sessionCoreOf(fixture_->bundleDir()));
  ASSERT_TRUE(first) << appLog();
  ASSERT_EQ(::kill(*first, SIGKILL), 0);
  ASSERT_TRUE(logReaches(verified, 2)) << appLog() << "still running: " << process.running() << "\n"
                                       << process.errorOutput();
  {
    const std::string log = appLog();
    EXPECT_TRUE(inOrder(log, {verified, "vpn-error:core-died",
                              "a VPN core died mid-session (watchdog verdict) — auto-reconnecting once (1/1) to "
                              "restore the tunnel",
                              "(by=egressRecovery, ", "[vpn] connect timeline: ", verified}))
        << log;
  }
  const auto second = pidOf(sessionCoreOf(fixture_->bundleDir()));
  ASSERT_TRUE(second) << appLog();
  EXPECT_NE(*second, *first);

  // A second death within the budget's window is refused and the error stays: the tunnel is
  // down, so the launch sweep that the connect at launch left out runs now, and nothing
  // connects again.
  ASSERT_EQ(::kill(*second, SIGKILL), 0);
  const std::string refused = "[vpn-recovery] automatic coreDeath reconnect refused: its own cap is spent";
  const std::string swept = "[ping] sweep completed after ";
  ASSERT_TRUE(logReaches(swept)) << appLog() << "still running: " << process.running() << "\n"
                                 << process.errorOutput();
  {
    const std::string log = appLog();
    const std::string died = "[core-xray] xray exited unexpectedly (code -9)";
    EXPECT_TRUE(inOrder(log, {died, "(by=egressRecovery, ", verified, died, refused,
                              "[ping] tunnel down → running the launch sweep it could not run", swept}))
        << log;
  }
  ASSERT_TRUE(fixture_->syncWithPrimary());
  keepStillShot("second-death");
  // The error line sits below the locations: the wheel brings it into view.
  ASSERT_EQ(runProgram({"xdotool", "mousemove", "--sync", "240", "600", "click", "--repeat", "20", "5"},
                       {"DISPLAY=" + fixture_->display()}),
            0);
  keepStillShot("second-death-error-line");

  // SIGTERM ends the run with success and leaves no core behind.
  ASSERT_EQ(::kill(process.pid(), SIGTERM), 0);
  EXPECT_EQ(process.waitExit(30s), std::optional<int>(0)) << process.errorOutput();
  EXPECT_TRUE(coresOf(fixture_->bundleDir()).empty());
  const std::string log = appLog();
  const std::string term = "[linux-lifecycle] received SIGTERM — tearing down the tunnel before exit";
  EXPECT_TRUE(inOrder(log, {refused, term, "[core-xray] phase=stopping", "[core-xray] phase=disconnected"})) << log;
  // Between the refusal and SIGTERM the error held: no connect and no phase change.
  const auto refusedAt = log.find(refused);
  const auto termAt = log.find(term);
  ASSERT_NE(termAt, std::string::npos) << log;
  const std::string held = log.substr(refusedAt, termAt - refusedAt);
  EXPECT_EQ(countOf(held, "connecting via "), 0u) << log;
  EXPECT_EQ(countOf(held, "[core-xray] phase="), 0u) << log;
  // Two connects in all: the one at launch and the one reconnect.
  EXPECT_EQ(countOf(log, "connecting via "), 2u) << log;
  EXPECT_EQ(countOf(log, "auto-reconnecting once"), 1u) << log;
}

// The road above, run in network and mount namespaces of its own.
TEST(AutoConnectRoad, AGuestWithTheSettingOnConnectsAtLaunchRecoversOnceAndStopsOnSigterm) {
  QV_REQUIRE_TEST_ENDPOINTS();
  const auto missing = roadNamespacesMissing();
  QV_REQUIRE_OR_SKIP(!missing, missing.value_or(""));
  const auto run = runInRoadNamespaces("AutoConnectRoadInside.*");
  EXPECT_TRUE(run.passed()) << run.output;
}

}  // namespace
}  // namespace qv::test
