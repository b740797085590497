// A new user's routing road through the real bundle, with the fake core as its core reporting
// each configuration it is given: signed in by e-mail against the fake service, the account's
// subscription pulled, Connect, then a category made on the routing rules screen (a domain and
// a process name sent direct), which reaches the running core; the rules replaced by an
// imported file and written out again; "Quit" in the tray's menu. The service's hosts are
// loopback servers inside namespaces of the test's own.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/bundle_cores.h"
#include "support/dbusmock.h"
#include "support/fake_service/email_accounts.h"
#include "support/fake_service/fake_service.h"
#include "support/fake_service/fake_subscriptions.h"
#include "support/launcher_fixture.h"
#include "support/loopback_server.h"
#include "support/netns.h"
#include "support/prerequisites.h"
#include "support/read_file.h"
#include "support/road_namespace.h"
#include "support/test_endpoints.h"
#include "support/tray_host.h"
#include "support/x_clipboard.h"

namespace qv::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Generous limits: several roads may run side by side under ASan.
constexpr auto kStart = 90s;
constexpr auto kAnswer = 60s;
constexpr ScreenArea kWholeScreen{0, 0, 1280, 1024};

constexpr const char* kEmail = "road.user@example.com";
constexpr const char* kPassword = "Passw0rd!road";
constexpr const char* kCategory = "Work";
constexpr const char* kDomain = "example.org";
constexpr const char* kProcess = "syncthing";

// A rules file as this client writes it, with one category of its own.
const nlohmann::ordered_json kImportedProfile = {
    {"categories",
     nlohmann::ordered_json::array({{{"id", "streaming-at-home"},
                                     {"name", "Streaming"},
                                     {"action", "direct"},
                                     {"apps", nlohmann::ordered_json::array({"mpv"})},
                                     {"domains", nlohmann::ordered_json::array({"video.example.net"})}}})},
    {"selectedServer", nullptr},
    {"global", false},
    {"defaultDirect", false},
    {"platform", "linux"}};

// One configuration the fake core was given, by the run that got it.
struct CoreRun {
  std::string file;
  bool session = false;
  nlohmann::json config;
};

// The runs of the bundle's core so far, oldest first (the report's name starts with the
// run's start time).
std::vector<CoreRun> coreRuns(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code unreadable;
  for (const auto& entry : fs::directory_iterator(folder, unreadable)) {
    if (entry.path().extension() == ".json") names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  std::vector<CoreRun> runs;
  for (const auto& name : names) {
    const auto report = nlohmann::json::parse(readFile(folder / name), nullptr, false);
    if (!report.is_object()) continue;
    CoreRun run{.file = name};
    const auto& argv = report.value("argv", nlohmann::json::array());
    run.session = std::find(argv.begin(), argv.end(), "-confdir") != argv.end();
    run.config = nlohmann::json::parse(report.value("config", std::string()), nullptr, false);
    runs.push_back(std::move(run));
  }
  return runs;
}

// Whether a routing rule of the configuration sends one of `field`'s values holding `value`
// to `outbound`.
bool routes(const nlohmann::json& config, const std::string& field, const std::string& value,
            const std::string& outbound) {
  if (!config.is_object() || !config.contains("routing")) return false;
  for (const auto& rule : config["routing"].value("rules", nlohmann::json::array())) {
    if (rule.value("outboundTag", std::string()) != outbound || !rule.contains(field)) continue;
    for (const auto& item : rule[field]) {
      if (item.is_string() && item.get<std::string>().find(value) != std::string::npos) return true;
    }
  }
  return false;
}

// The rows of the account's subscription: each at a loopback port that takes connections.
std::string rowsFor(const std::vector<std::unique_ptr<TcpListener>>& listeners) {
  const char* names[] = {"Amsterdam", "Frankfurt"};
  std::string rows;
  for (std::size_t i = 0; i < listeners.size(); ++i) {
    rows += "vless://" + std::string(8, static_cast<char>('1' + i)) + "-1111-1111-1111-111111111111@127.0.0.1:" +
            std::to_string(listeners[i]->port()) + "?security=tls&sni=" + names[i] + ".example.com#" + names[i] + "\n";
  }
  return rows;
}

// A toast at the top of the window: its dark pill under the app bar's title, where the
// light screen is otherwise bare.
bool showsToast(const ScreenImage& screen) {
  const auto pill = screen.at(200, 48);
  return pill[0] < 60 && pill[1] < 60 && pill[2] < 60;
}

// Runs only inside the namespaces RoutingRoad makes for it.
class RoutingRoadInside : public ::testing::Test {
 protected:
  void SetUp() override {
    QV_REQUIRE_TEST_ENDPOINTS();
    ASSERT_TRUE(insideRoadNamespaces()) << "run only by RoutingRoad, inside its namespaces";
    root = fs::path(fixture.scratchDir()) / "road";
    reports = root / "core-runs";
    fs::create_directories(reports);
    try {
      namespace_.emplace(root.string(), std::vector<std::string>{"cp.cloudflare.com", "www.gstatic.com"});
    } catch (const std::exception& e) {
      FAIL() << e.what();
    }
    for (int i = 0; i < 2; ++i) listeners.push_back(std::make_unique<TcpListener>("127.0.0.1", 0));
    auto noContent = Reply::text(204, "");
    noContent.headers.emplace_back("Content-Length", "0");
    secure = std::make_unique<LoopbackServer>(LoopbackServer::Options{
        .https = true, .port = 443, .certificateNames = {"cp.cloudflare.com", "www.gstatic.com"}});
    plain = std::make_unique<LoopbackServer>(LoopbackServer::Options{.port = 80});
    secure->on("GET", "/generate_204", noContent);
    plain->on("GET", "/generate_204", noContent);

    accounts.addAccount(kEmail, kPassword, true);
    auto home = subscriptions.subscription(11);
    home["note"] = "Home";
    subscriptions.setSubscriptions(nlohmann::json::array({home}));
    subscriptions.serveLink(11, {.rows = rowsFor(listeners), .title = "Home"});

    watcher = std::make_unique<DbusMock>(fixture.busAddress(), "org.kde.StatusNotifierWatcher",
                                         "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher");
    watcher->addMethod("org.kde.StatusNotifierWatcher", "RegisterStatusNotifierItem", "s", "", "");
    watcher->addProperty("org.kde.StatusNotifierWatcher", "IsStatusNotifierHostRegistered",
                         g_variant_new_boolean(TRUE));

    env = fixture.privateHomes();
    env["LANG"] = "en_US.UTF-8";
    env["LANGUAGE"] = "";
    env["LC_ALL"] = "";
    env["LC_MESSAGES"] = "";
    env["QUORVANE_TEST_API_BASE_URL"] = service.baseUrl();
    env["QUORVANE_TEST_SITE_URL"] = service.baseUrl();
    env["QUORVANE_TEST_CA_FILE"] = service.caFile();
    // The core's own traffic: its mixed inbound relays, its statistics API answers; each run
    // leaves its configuration in a report of its own.
    env["QV_FAKE_CORE_SCRIPT"] = nlohmann::json{{"stats", {{"counters", nlohmann::json::object()}}},
                                                {"traffic", nlohmann::json::object()},
                                                {"reportDir", reports.string()}}
                                     .dump();
    fs::create_directories(appDir());
    std::ofstream(appDir() / "shared_preferences.json")
        << nlohmann::json{{"qv.quor.transport_mode", "proxy"}}.dump();
  }

  // A run that failed half-way may leave the bundle's core behind the launcher the fixture
  // stops: end what runs of this bundle copy before its folder goes.
  void TearDown() override {
    if (launched) launched->stop();
    for (const auto& core : coresOf(fixture.bundleDir())) ::kill(core.pid, SIGKILL);
  }

  fs::path appDir() const { return fs::path(env.at("XDG_DATA_HOME")) / "com.quorvane.app"; }
  std::string appLog() const { return readFile(appDir() / "logs" / "app-core.log"); }
  // The log reaches its file every 3 s.
  bool logReaches(const std::string& line) const {
    return waitUntil([&] { return appLog().find(line) != std::string::npos; }, kStart);
  }
  std::string state() {
    std::string seen = "\nrequests:";
    for (const auto& r : service.requests()) seen += "\n  " + r.method + " " + r.path;
    return appLog() + seen + "\nstill running: " + std::to_string(launched && launched->running()) + "\n" +
           (launched ? launched->errorOutput() : std::string());
  }

  // The stored routing profile, as the settings file holds it.
  nlohmann::ordered_json storedProfile() const {
    const auto prefs = nlohmann::json::parse(readFile(appDir() / "shared_preferences.json"), nullptr, false);
    if (!prefs.is_object()) return nullptr;
    for (const auto& [key, value] : prefs.items()) {
      if (key.ends_with("vpn_routing_profile_other_v3") && value.is_string()) {
        return nlohmann::ordered_json::parse(value.get<std::string>(), nullptr, false);
      }
    }
    return nullptr;
  }

  // The first session core started after the `after` runs whose configuration `holds`.
  std::optional<CoreRun> sessionRunAfter(std::size_t after, const std::function<bool(const nlohmann::json&)>& holds) {
    std::optional<CoreRun> found;
    waitUntil(
        [&] {
          const auto runs = coreRuns(reports);
          for (std::size_t i = after; i < runs.size(); ++i) {
            if (runs[i].session && holds(runs[i].config)) {
              found = runs[i];
              return true;
            }
          }
          return false;
        },
        kStart);
    return found;
  }

  // The screen as it is now, for one that never holds still, kept among the road's shots.
  ScreenImage plainShot(const std::string& name) const {
    const std::string shot = (root / (name + ".png")).string();
    if (!fixture.screenshot(shot)) throw std::runtime_error("no screenshot for " + name);
    const auto image = ScreenImage::load(shot);
    if (!image) throw std::runtime_error("an unreadable screenshot for " + name);
    road.keep(*image, name);
    return *image;
  }

  // Where the window titled `title` lies on the screen, if one shows now.
  std::optional<ScreenArea> windowArea(const std::string& title) const {
    std::string out;
    if (runProgram({"xdotool", "search", "--onlyvisible", "--name", "^" + title + "$", "getwindowgeometry", "--shell"},
                   {"DISPLAY=" + fixture.display()}, &out) != 0) {
      return std::nullopt;
    }
    std::map<std::string, int> values;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
      if (const auto eq = line.find('='); eq != std::string::npos) {
        values[line.substr(0, eq)] = std::atoi(line.c_str() + eq + 1);
      }
    }
    if (!values.contains("X") || !values.contains("WIDTH")) return std::nullopt;
    return ScreenArea{values["X"], values["Y"], values["WIDTH"], values["HEIGHT"]};
  }

  // GTK's file chooser titled `title`, answered with a path put into its location field.
  void answerChooser(const std::string& title, const fs::path& path, bool save) {
    std::optional<ScreenArea> dialog;
    ASSERT_TRUE(waitUntil([&] { return (dialog = windowArea(title)).has_value(); }, kAnswer))
        << "no chooser titled " << title << state();
    // The keys go to the window under the pointer (no window manager runs).
    ASSERT_TRUE(fixture.movePointer(dialog->x + dialog->width / 2, dialog->y + dialog->height / 2));
    ASSERT_TRUE(fixture.screenshot(shots + "/" + (save ? "export" : "import") + "-chooser.png"));
    // Saving, the name field has the focus with the offered name chosen: a full path put over
    // it names the file; opening, Ctrl+L brings the location field. The path goes in at once
    // from the clipboard: key by key, the field's inline completion races the keys and splices
    // its guesses into the path.
    ASSERT_TRUE(seedXClipboard(fixture.display(), path.string()));
    ASSERT_TRUE(fixture.pressKeys(save ? "ctrl+a" : "ctrl+l"));
    const auto empty = fixture.stillScreen(kWholeScreen);
    ASSERT_TRUE(empty);
    ASSERT_TRUE(fixture.pressKeys("ctrl+v"));
    // The paste lands once the clipboard's owner has answered: Return only after it shows.
    const auto pasted = fixture.stillScreenUnlike(*empty, kWholeScreen, 0.0005);
    ASSERT_TRUE(pasted) << "the path never showed in the chooser";
    ASSERT_TRUE(pasted->save(shots + "/" + (save ? "export" : "import") + "-chooser-path.png"));
    // The dialog's own button at its bottom right corner ("Open" or "Save").
    ASSERT_TRUE(fixture.click(dialog->x + dialog->width - 49, dialog->y + dialog->height - 27));
    ASSERT_TRUE(waitUntil([&] { return !windowArea(title); }, kAnswer)) << "the chooser stayed" << state();
  }

  FakeService service;
  FakeEmailAccounts accounts{service};
  FakeSubscriptions subscriptions{service};
  LauncherFixture fixture{LauncherFixture::Options{.core = QV_FAKE_CORE, .keyring = true}};
  ScreenRoad road{fixture, "launcher-routing-road"};
  std::string shots = road.shots();
  std::optional<RoadNamespace> namespace_;
  fs::path root;
  fs::path reports;
  std::vector<std::unique_ptr<TcpListener>> listeners;
  std::unique_ptr<LoopbackServer> secure;
  std::unique_ptr<LoopbackServer> plain;
  std::unique_ptr<DbusMock> watcher;
  std::map<std::string, std::string> env;
  LauncherProcess* launched = nullptr;
};

TEST_F(RoutingRoadInside, DISABLED_ACategoryReachesTheCoreAndAnImportReplacesItUntilQuit) {
  launched = &fixture.launch({}, env);
  ASSERT_TRUE(fixture.waitForWindow(kStart)) << launched->errorOutput();
  ASSERT_TRUE(fixture.movePointer(900, 500));
  const ScreenImage signIn = road.stillWhere("01-sign-in", showsSignIn);

  // Signed in with the address and password.
  ASSERT_TRUE(fixture.click(240, 325));
  ASSERT_TRUE(fixture.typeText(kEmail));
  ASSERT_TRUE(fixture.click(240, 405));
  ASSERT_TRUE(fixture.typeText(kPassword));
  ASSERT_TRUE(fixture.movePointer(900, 500));
  const ScreenImage filled = road.next(signIn, "02-signed-in-form", 0.0003);
  const auto signInButton = filled.bandBelow(kPrimaryFill, 60, 420, 450);
  ASSERT_TRUE(signInButton) << "no Sign in button under the fields";
  ASSERT_TRUE(fixture.click(240, *signInButton));
  ASSERT_TRUE(waitUntil([&] { return service.countOf(FakeEmailAccounts::kLoginPath) == 1; }, kAnswer)) << state();
  const auto login = nlohmann::json::parse(service.requestsTo(FakeEmailAccounts::kLoginPath).at(0).body);
  EXPECT_EQ(login["email"], kEmail);
  EXPECT_EQ(login["password"], kPassword);
  // The login's answer carries the user; the account's subscription list follows, and the
  // link of its one subscription is pulled with the device's identity.
  ASSERT_TRUE(waitUntil([&] { return subscriptions.listRequests() >= 1; }, kAnswer)) << state();
  ASSERT_TRUE(waitUntil([&] { return !subscriptions.pullsOf(11).empty(); }, kAnswer)) << state();
  EXPECT_FALSE(subscriptions.pullsOf(11).front().hwid.empty());
  ASSERT_TRUE(fixture.movePointer(900, 500));
  const ScreenImage home = road.next(filled, "03-home");

  // Connect: the round button in the middle of the home.
  ASSERT_TRUE(fixture.click(240, 248));
  ASSERT_TRUE(logReaches("[health] egress OK (verified)")) << state();
  const auto first = sessionRunAfter(0, [](const nlohmann::json&) { return true; });
  ASSERT_TRUE(first) << state();
  EXPECT_FALSE(routes(first->config, "domain", kDomain, "direct")) << first->config.dump(2);
  ASSERT_TRUE(fixture.syncWithPrimary());
  ASSERT_TRUE(fixture.movePointer(900, 500));
  // The connected card keeps moving: a plain shot of it.
  const ScreenImage connected = plainShot("04-connected");
  EXPECT_GT(connected.differenceFrom(home, road.window()), 0.02);
  const std::size_t runsConnected = coreRuns(reports).size();

  // "Routing rules" under the mode switches (below the traffic figures of the connected home):
  // the rules screen, no rules yet.
  ASSERT_TRUE(fixture.click(240, 597));
  ASSERT_TRUE(fixture.movePointer(900, 500));
  const ScreenImage rules = road.next(connected, "05-routing-rules");
  // "Create category" in the empty card: a new category's editor, its traffic direct (as a
  // new category is while everything else goes through the tunnel).
  ASSERT_TRUE(fixture.click(240, 398));
  ASSERT_TRUE(fixture.movePointer(900, 500));
  const ScreenImage editor = road.next(rules, "06-new-category");
  ASSERT_TRUE(fixture.click(180, 104));
  ASSERT_TRUE(fixture.typeText(kCategory));
  ASSERT_TRUE(fixture.movePointer(900, 500));
  const ScreenImage named = road.next(editor, "07-named", 0.0005);
  // A domain typed into the domains card and added with its button.
  ASSERT_TRUE(fixture.click(212, 613));
  ASSERT_TRUE(fixture.typeText(kDomain));
  ASSERT_TRUE(fixture.click(424, 613));
  ASSERT_TRUE(fixture.movePointer(900, 500));
  const ScreenImage withDomain = road.next(named, "08-domain-added", 0.002);

  // "Add apps": the app picker; a search that finds nothing, then the footer's "Add it by
  // process name" and a name typed into its dialog.
  ASSERT_TRUE(fixture.click(240, 430));
  ASSERT_TRUE(fixture.movePointer(900, 500));
  const ScreenImage picker = road.next(withDomain, "09-app-picker");
  ASSERT_TRUE(fixture.click(240, 228));
  ASSERT_TRUE(fixture.typeText(kProcess));
  ASSERT_TRUE(fixture.movePointer(900, 500));
  const ScreenImage searched = road.next(picker, "10-nothing-found", 0.002);
  ASSERT_TRUE(fixture.click(240, 867));
  ASSERT_TRUE(fixture.movePointer(240, 420));
  const ScreenImage asked = road.next(searched, "11-add-by-process-name");
  ASSERT_TRUE(fixture.pressKeys("ctrl+a"));
  ASSERT_TRUE(fixture.typeText(kProcess));
  road.still("12-process-name-typed");
  ASSERT_TRUE(fixture.pressKeys("Return"));
  ASSERT_TRUE(fixture.movePointer(900, 500));
  const ScreenImage added = road.next(asked, "13-process-added");

  // Back twice: the category, then the rules with its row.
  ASSERT_TRUE(fixture.click(28, 28));
  ASSERT_TRUE(fixture.movePointer(900, 500));
  const ScreenImage category = road.next(added, "14-category");
  ASSERT_TRUE(fixture.click(28, 28));
  ASSERT_TRUE(fixture.movePointer(900, 500));
  const ScreenImage withCategory = road.next(category, "15-rules-with-category");

  // The running session takes the category: its core restarts on a configuration that sends
  // the domain and the process around the tunnel.
  const auto routed = sessionRunAfter(runsConnected, [](const nlohmann::json& config) {
    return routes(config, "domain", kDomain, "direct") && routes(config, "process", kProcess, "direct");
  });
  ASSERT_TRUE(routed) << state();
  {
    const auto stored = storedProfile();
    ASSERT_TRUE(stored.is_object()) << readFile(appDir() / "shared_preferences.json");
    ASSERT_EQ(stored["categories"].size(), 1u) << stored.dump(2);
    EXPECT_EQ(stored["categories"][0]["name"], kCategory);
    EXPECT_EQ(stored["categories"][0]["action"], "direct");
    EXPECT_EQ(stored["categories"][0]["apps"], nlohmann::ordered_json::array({kProcess}));
    EXPECT_EQ(stored["categories"][0]["domains"], nlohmann::ordered_json::array({kDomain}));
  }
  const std::size_t runsRouted = coreRuns(reports).size();

  // Import from the screen's menu, GTK's chooser answered with the file's path.
  const fs::path imported = root / "rules-from-another-machine.json";
  std::ofstream(imported) << kImportedProfile.dump(2);
  ASSERT_TRUE(fixture.click(452, 28));
  ASSERT_TRUE(fixture.movePointer(900, 500));
  const ScreenImage menu = road.next(withCategory, "16-menu", 0.002);
  ASSERT_TRUE(fixture.click(400, 120));
  answerChooser("Import", imported, false);
  ASSERT_TRUE(fixture.movePointer(900, 500));
  ASSERT_TRUE(waitUntil([&] { return storedProfile()["categories"] == kImportedProfile["categories"]; }, kAnswer))
      << storedProfile().dump(2) << state();
  road.stillWhere("17-imported", showsToast);
  // The rules once the toast has gone: the imported category's row alone.
  const ScreenImage importedRules = road.stillWhere("18-imported-rules", [](const ScreenImage& screen) {
    return !showsToast(screen);
  });
  const auto replaced = sessionRunAfter(runsRouted, [](const nlohmann::json& config) {
    return routes(config, "domain", "video.example.net", "direct") && routes(config, "process", "mpv", "direct");
  });
  ASSERT_TRUE(replaced) << state();
  EXPECT_FALSE(routes(replaced->config, "domain", kDomain, "direct")) << replaced->config.dump(2);
  EXPECT_FALSE(routes(replaced->config, "process", kProcess, "direct")) << replaced->config.dump(2);

  // Export into a folder of its own: the pretty form of the profile, nothing else beside it.
  const fs::path exports = root / "exports";
  fs::create_directories(exports);
  const fs::path exported = exports / "my-rules.json";
  ASSERT_TRUE(fixture.click(452, 28));
  ASSERT_TRUE(fixture.movePointer(900, 500));
  const ScreenImage menuAgain = road.next(importedRules, "19-menu-again", 0.002);
  ASSERT_TRUE(fixture.click(400, 75));
  answerChooser("Export", exported, true);
  ASSERT_TRUE(fixture.movePointer(900, 500));
  ASSERT_TRUE(waitUntil([&] { return fs::exists(exported); }, kAnswer)) << state();
  road.stillWhere("20-saved", showsToast);
  EXPECT_EQ(readFile(exported), storedProfile().dump(2));
  std::vector<std::string> beside;
  for (const auto& entry : fs::directory_iterator(exports)) beside.push_back(entry.path().filename().string());
  EXPECT_EQ(beside, std::vector<std::string>{"my-rules.json"});

  // "Quit" in the tray's menu, clicked as a host sends it: the run ends with success and
  // leaves no core; the imported rules stay.
  TrayHost host(fixture.busAddress());
  ASSERT_TRUE(host.connected()) << host.failure();
  std::string item;
  ASSERT_TRUE(waitUntil([&] { return !(item = host.item()).empty(); }, kAnswer)) << state();
  std::map<std::string, int> entries;
  ASSERT_TRUE(waitUntil([&] { return (entries = host.menu(item)).count("Quit") > 0; }, kAnswer)) << state();
  std::string refused;
  ASSERT_TRUE(host.click(item, entries.at("Quit"), &refused)) << refused;
  EXPECT_EQ(launched->waitExit(kAnswer), std::optional<int>(0)) << state();
  EXPECT_TRUE(coresOf(fixture.bundleDir()).empty());
  EXPECT_EQ(storedProfile()["categories"], kImportedProfile["categories"]);
}

// The road above, in network and mount namespaces of its own.
TEST(RoutingRoad, ANewUserRoutesACategoryDirectImportsExportsAndQuitsFromTheTray) {
  QV_REQUIRE_TEST_ENDPOINTS();
  const auto missing = roadNamespacesMissing();
  QV_REQUIRE_OR_SKIP(!missing, missing.value_or(""));
  const auto run = runInRoadNamespaces("RoutingRoadInside.*");
  EXPECT_TRUE(run.passed()) << run.output;
}

}  // namespace
}  // namespace qv::test
