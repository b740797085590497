// A new user's first run through the real bundle, in English and then in Russian: the sign-in
// screen, the guest-link entry with the link pasted from the clipboard and added, the home with
// the link's locations once each is pinged, a real click on Connect through the fake core as
// the bundle's core, the tray item as a desktop's tray host reads it (python3-dbusmock as the
// StatusNotifier watcher) and "Quit" clicked in its menu: the run ends with success, with no
// core left, the tunnel's DNS reverted in a fake resolvectl's log and no configuration file left.
// The service's hosts are loopback servers inside namespaces of the test's own.
#include <gtest/gtest.h>
#include "qv_build_paths.h"
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <nlohmann/json.hpp>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/runner/tunnel/fake_resolvectl.h"
#include "support/bundle_cores.h"
#include "support/dbusmock.h"
#include "support/launcher_fixture.h"
#include "support/loopback_server.h"
#include "support/netns.h"
#include "support/prerequisites.h"
#include "support/read_file.h"
#include "support/road_namespace.h"
#include "support/tray_host.h"
#include "support/x_clipboard.h"

namespace qv::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* kSubscriptionHost = "sub.quorvane.com";
constexpr const char* kGuestLinkPath = "/sub/first-run-token";
constexpr auto kStart = 90s;
constexpr auto kAnswer = 60s;

// The files in the folder and below it, by their path there.
std::vector<std::string> filesUnder(const fs::path& folder) {
  std::vector<std::string> found;
  std::error_code unreadable;
  for (const auto& entry : fs::recursive_directory_iterator(folder, unreadable)) {
    std::error_code untyped;
    if (!entry.is_directory(untyped)) found.push_back(fs::relative(entry.path(), folder).string());
  }
  std::sort(found.begin(), found.end());
  return found;
}

// A picture file as the item hands it to a host: ARGB, row after row.
std::optional<TrayHost::Picture> argbOf(const std::string& png) {
  GdkPixbuf* loaded = gdk_pixbuf_new_from_file(png.c_str(), nullptr);
  if (!loaded) return std::nullopt;
  GdkPixbuf* pixbuf = gdk_pixbuf_get_has_alpha(loaded) ? loaded : gdk_pixbuf_add_alpha(loaded, FALSE, 0, 0, 0);
  TrayHost::Picture p;
  p.width = gdk_pixbuf_get_width(pixbuf);
  p.height = gdk_pixbuf_get_height(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
  for (int y = 0; y < p.height; ++y) {
    const guchar* at = pixels + static_cast<std::ptrdiff_t>(y) * stride;
    for (int x = 0; x < p.width; ++x, at += 4) p.argb.insert(p.argb.end(), {at[3], at[0], at[1], at[2]});
  }
  if (pixbuf != loaded) g_object_unref(pixbuf);
  g_object_unref(loaded);
  return p;
}

// The item's picture kept as a PNG beside the road's screenshots, to be looked at.
bool keepPicture(const TrayHost::Picture& p, const std::string& path) {
  std::vector<guchar> rgba;
  rgba.reserve(p.argb.size());
  for (std::size_t i = 0; i + 3 < p.argb.size(); i += 4) {
    rgba.insert(rgba.end(), {p.argb[i + 1], p.argb[i + 2], p.argb[i + 3], p.argb[i]});
  }
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, p.width, p.height,
                                               p.width * 4, nullptr, nullptr);
  if (!pixbuf) return false;
  const std::string aside = path + "." + std::to_string(::getpid());
  const bool saved = gdk_pixbuf_save(pixbuf, aside.c_str(), "png", nullptr, nullptr);
  g_object_unref(pixbuf);
  std::error_code failed;
  if (saved) fs::rename(aside, path, failed);
  return saved && !failed;
}

struct Language {
  const char* name;
  const char* lang;
  const char* tooltipDisconnected;
  const char* tooltipConnected;
  const char* quit;
};

// Runs only inside the namespaces FirstRunRoad makes for it.
class FirstRunRoadInside : public ::testing::TestWithParam<Language> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(insideRoadNamespaces()) << "run only by FirstRunRoad, inside its namespaces";
    try {
      namespace_ = std::make_unique<RoadNamespace>(
          fixture.scratchDir(), std::vector<std::string>{kSubscriptionHost, "cp.cloudflare.com", "www.gstatic.com"});
    } catch (const std::exception& e) {
      FAIL() << e.what();
    }
    // The client looks for the tunnel's link under /sys/class/net, which shows the links of
    // the namespace that mounted it: a sysfs of this namespace's own shows its links there.
    const auto sysfs = runCommand({"mount", "-t", "sysfs", "sysfs", "/sys"});
    ASSERT_EQ(sysfs.exitCode, 0) << sysfs.output;
    // A desktop whose resolver is systemd-resolved, as the fake resolvectl plays it.
    const auto resolver = runCommand({"mount", "--bind", resolvectl.resolvConf().string(), "/etc/resolv.conf"});
    ASSERT_EQ(resolver.exitCode, 0) << resolver.output;
    const char* names[] = {"Amsterdam", "Frankfurt", "Paris"};
    std::string rows;
    for (int i = 0; i < 3; ++i) {
      listeners.push_back(std::make_unique<TcpListener>("127.0.0.1", 0));
      rows += "vless://" + std::string(8, static_cast<char>('1' + i)) + "-1111-1111-1111-111111111111@127.0.0.1:" +
              std::to_string(listeners.back()->port()) + "?security=tls&sni=" + names[i] + ".example.com#" +
              names[i] + "\n";
    }
    // A loopback connect takes no time, which the rows show as no figure: the first SYN of
    // every dial to a location is dropped (its retry keeps the source port), so each dial takes
    // the kernel's one-second retry, as a far server's would, and the rows show a figure.
    std::string ports;
    for (const auto& l : listeners) ports += (ports.empty() ? "" : ", ") + std::to_string(l->port());
    const std::string rulesFile = fixture.scratchDir() + "/slow-dials.nft";
    {
      std::ofstream rules(rulesFile);
      rules << "table inet road {\n"
               "  set dialled { type inet_service . inet_service; flags dynamic,timeout; timeout 10s; }\n"
               "  chain out {\n"
               "    type filter hook output priority 0;\n"
               "    tcp dport { "
            << ports
            << " } tcp flags & (syn | ack) == syn tcp sport . tcp dport != @dialled"
               " update @dialled { tcp sport . tcp dport } drop\n"
               "  }\n"
               "}\n";
    }
    const auto slowed = runCommand({"nft", "-f", rulesFile});
    ASSERT_EQ(slowed.exitCode, 0) << slowed.output;
    auto noContent = Reply::text(204, "");
    noContent.headers.emplace_back("Content-Length", "0");
    secure = std::make_unique<LoopbackServer>(LoopbackServer::Options{
        .https = true, .port = 443, .certificateNames = {kSubscriptionHost, "cp.cloudflare.com", "www.gstatic.com"}});
    plain = std::make_unique<LoopbackServer>(LoopbackServer::Options{.port = 80});
    secure->on("GET", "/generate_204", noContent);
    plain->on("GET", "/generate_204", noContent);
    Reply body = Reply::text(200, rows);
    body.headers = {{"content-disposition", "attachment; filename=\"First run\""}};
    secure->on("GET", std::string(kGuestLinkPath) + "/json", body);

    watcher = std::make_unique<DbusMock>(fixture.busAddress(), "org.kde.StatusNotifierWatcher",
                                         "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher");
    watcher->addMethod("org.kde.StatusNotifierWatcher", "RegisterStatusNotifierItem", "s", "", "");
    watcher->addProperty("org.kde.StatusNotifierWatcher", "IsStatusNotifierHostRegistered",
                         g_variant_new_boolean(TRUE));

    env = fixture.privateHomes();
    env["LANG"] = GetParam().lang;
    env["LANGUAGE"] = "";
    env["LC_ALL"] = "";
    env["LC_MESSAGES"] = "";
    env["QUORVANE_TEST_CA_FILE"] = testCertificates().caFile;
    // The fake core captures nothing from the tunnel's link: its statistics say what a real
    // core's would, the first location's leg moving bytes both ways with every query.
    env["QV_FAKE_CORE_SCRIPT"] =
        R"({"stats":{"counters":{},"perCall":{"outbound>>>srv-001>>>traffic>>>uplink":2048,)"
        R"("outbound>>>srv-001>>>traffic>>>downlink":8192}},"traffic":{}})";
  }

  // A run that failed half-way may leave the bundle's core behind the launcher the fixture
  // stops: end what runs of this bundle copy before its folder goes.
  void TearDown() override {
    if (launched) launched->stop();
    for (const auto& core : coresOf(fixture.bundleDir())) ::kill(core.pid, SIGKILL);
  }

  std::string readPrefs() const { return readFile(appDir() / "shared_preferences.json"); }
  // The latency of each location in the stored sweep, by name.
  std::map<std::string, std::int64_t> storedPings() const {
    std::map<std::string, std::int64_t> found;
    const auto prefs = nlohmann::json::parse(readPrefs(), nullptr, false);
    if (!prefs.is_object()) return found;
    for (const auto& [key, value] : prefs.items()) {
      if (!key.ends_with("quor.ping_cache") || !value.is_string()) continue;
      const auto cache = nlohmann::json::parse(value.get<std::string>(), nullptr, false);
      if (!cache.is_object() || !cache.contains("e") || !cache["e"].is_object()) continue;
      for (const auto& [name, reading] : cache["e"].items()) {
        if (reading.is_object() && reading.contains("ms") && reading["ms"].is_number_integer()) {
          found[name] = reading["ms"].get<std::int64_t>();
        }
      }
    }
    return found;
  }

  fs::path appDir() const { return fs::path(env.at("XDG_DATA_HOME")) / "com.quorvane.app"; }
  std::string appLog() const { return readFile(appDir() / "logs" / "app-core.log"); }
  // The log reaches its file every 3 s.
  bool logReaches(const std::string& line, std::chrono::milliseconds limit = 90s) const {
    return waitUntil([&] { return appLog().find(line) != std::string::npos; }, limit);
  }
  std::string state() {
    return appLog() + "\nstill running: " + std::to_string(launched && launched->running()) + "\n" +
           (launched ? launched->errorOutput() : std::string());
  }

  LauncherFixture fixture{LauncherFixture::Options{.core = QV_FAKE_CORE, .keyring = true}};
  testing_support::FakeResolvectl resolvectl;
  std::unique_ptr<RoadNamespace> namespace_;
  std::vector<std::unique_ptr<TcpListener>> listeners;
  std::unique_ptr<LoopbackServer> secure;
  std::unique_ptr<LoopbackServer> plain;
  std::unique_ptr<DbusMock> watcher;
  std::map<std::string, std::string> env;
  LauncherProcess* launched = nullptr;
};

TEST_P(FirstRunRoadInside, DISABLED_FromTheGuestLinkToConnectedAndQuitFromTheTray) {
  ScreenRoad road{fixture, std::string("launcher-first-run-road-") + GetParam().name};
  launched = &fixture.launch({}, env);
  ASSERT_TRUE(fixture.waitForWindow(kStart)) << launched->errorOutput();
  ASSERT_TRUE(fixture.movePointer(240, 890));
  const ScreenImage signIn = road.stillWhere("01-sign-in", showsSignIn);
  EXPECT_TRUE(coresOf(fixture.bundleDir()).empty());

  // "Continue without an account": the last outlined button above "No account? Create one".
  ASSERT_TRUE(fixture.click(240, 756));
  ASSERT_TRUE(fixture.movePointer(240, 890));
  const ScreenImage entry = road.next(signIn, "02-guest-link-entry");

  // The link copied elsewhere and pasted into the field with the keyboard, then Continue.
  const std::string link = std::string("https://") + kSubscriptionHost + kGuestLinkPath;
  ASSERT_TRUE(seedXClipboard(fixture.display(), link));
  ASSERT_TRUE(fixture.click(220, 350));
  ASSERT_TRUE(fixture.pressKeys("ctrl+v"));
  ASSERT_TRUE(fixture.movePointer(240, 890));
  const ScreenImage pasted = road.next(entry, "03-link-pasted", 0.002);
  const auto go = pasted.bandBelow(kPrimaryFill, 60, 420, 380);
  ASSERT_TRUE(go) << "no Continue button under the field";
  ASSERT_TRUE(fixture.click(240, *go));
  const std::string pulled = std::string(kGuestLinkPath) + "/json";
  const auto fetched = [&] {
    for (const auto& r : secure->requests()) {
      if (r.path == pulled) return true;
    }
    return false;
  };
  ASSERT_TRUE(waitUntil(fetched, kAnswer)) << state();

  // The home with the link's locations once the sweep has measured each through its own
  // configuration.
  ASSERT_TRUE(logReaches("[ping] sweep completed after ")) << state();
  EXPECT_NE(appLog().find("measured 3/3 this pass; map now: 3 ok (3 config-verified)"), std::string::npos) << appLog();
  // What the rows show: each location's reading, kept for the next start as well.
  std::map<std::string, std::int64_t> measured;
  EXPECT_TRUE(waitUntil([&] { return (measured = storedPings()).size() == 3; }, kAnswer)) << readPrefs();
  for (const auto& [name, ms] : measured) EXPECT_GE(ms, 1000) << name;
  ASSERT_TRUE(fixture.syncWithPrimary());
  ASSERT_TRUE(fixture.movePointer(240, 890));
  const ScreenImage home = road.next(pasted, "04-home");
  EXPECT_FALSE(sessionCoreOf(fixture.bundleDir()));
  // The wheel brings the whole list of locations into view, and back.
  const auto wheel = [&](const char* button) {
    return runProgram({"xdotool", "mousemove", "--sync", "240", "600", "click", "--repeat", "20", button},
                      {"DISPLAY=" + fixture.display()});
  };
  ASSERT_EQ(wheel("5"), 0);
  ASSERT_TRUE(fixture.movePointer(240, 890));
  road.next(home, "05-locations");
  ASSERT_EQ(wheel("4"), 0);
  ASSERT_TRUE(fixture.movePointer(240, 890));
  road.back(home, "06-home-again");

  // The tray item is there before the connect, disconnected.
  TrayHost host(fixture.busAddress());
  ASSERT_TRUE(host.connected()) << host.failure();
  std::string item;
  ASSERT_TRUE(waitUntil([&] { return !(item = host.item()).empty(); }, kAnswer)) << state();
  const auto pictureOf = [](const char* state) {
    return argbOf(std::string(QV_SOURCE_DIR) + "/assets/icons/tray_icon_" + state + ".png");
  };
  const auto disconnectedPicture = pictureOf("disconnected");
  const auto connectedPicture = pictureOf("connected");
  ASSERT_TRUE(disconnectedPicture && connectedPicture);
  ASSERT_FALSE(*disconnectedPicture == *connectedPicture);
  ASSERT_TRUE(waitUntil([&] { return host.picture(item) == disconnectedPicture; }, kAnswer)) << state();
  EXPECT_EQ(host.tooltip(item), GetParam().tooltipDisconnected);

  // A real click on Connect, the round button in the middle of the home.
  ASSERT_TRUE(fixture.click(240, 220));
  // The real core brings the tunnel's link up once it runs; the fake one leaves it to the test.
  std::optional<CoreProcess> session;
  ASSERT_TRUE(waitUntil([&] { return (session = sessionCoreOf(fixture.bundleDir())).has_value(); }, kAnswer))
      << state();
  const auto tun = runCommand({"ip", "tuntap", "add", "dev", "quorvane-tun", "mode", "tun"});
  ASSERT_EQ(tun.exitCode, 0) << tun.output;
  ASSERT_EQ(runCommand({"ip", "link", "set", "quorvane-tun", "up"}).exitCode, 0);
  ASSERT_TRUE(logReaches("[health] egress OK (verified)")) << state();
  ASSERT_TRUE(fixture.syncWithPrimary());
  ASSERT_TRUE(fixture.movePointer(240, 890));
  {
    // The connected card keeps moving: a plain shot of it, told apart from the home before.
    const std::string shot = fixture.scratchDir() + "/connected.png";
    ASSERT_TRUE(fixture.screenshot(shot));
    const auto connected = ScreenImage::load(shot);
    ASSERT_TRUE(connected);
    road.keep(*connected, "07-connected");
    EXPECT_GT(connected->differenceFrom(home, road.window()), 0.02);
  }

  // The folder the session's core was given, beside the files written for the connect.
  const fs::path configs = fs::path(*session->confDir()).parent_path();

  // The tray as a host shows it: the connected picture and the location in the tooltip.
  const std::string tooltip = std::string(GetParam().tooltipConnected) + " · Amsterdam";
  ASSERT_TRUE(waitUntil([&] { return host.tooltip(item) == tooltip; }, kAnswer))
      << host.tooltip(item) << "\n" << state();
  std::optional<TrayHost::Picture> shown;
  EXPECT_TRUE(waitUntil([&] { return (shown = host.picture(item)) == connectedPicture; }, kAnswer))
      << (shown ? std::to_string(shown->width) + "x" + std::to_string(shown->height) : "no picture");
  if (shown) {
    EXPECT_TRUE(keepPicture(*shown, road.shots() + "/08-tray-connected.png"));
  }

  // "Quit" in the tray's menu, clicked as a host sends it.
  std::map<std::string, int> menu;
  ASSERT_TRUE(waitUntil([&] { return (menu = host.menu(item)).count(GetParam().quit) > 0; }, kAnswer)) << state();
  std::string refused;
  ASSERT_TRUE(host.click(item, menu.at(GetParam().quit), &refused)) << refused;
  EXPECT_EQ(launched->waitExit(60s), std::optional<int>(0)) << state();

  // Nothing left behind: no core, the link's DNS handed back, no configuration on disk.
  EXPECT_TRUE(coresOf(fixture.bundleDir()).empty());
  const auto calls = resolvectl.calls();
  std::string callList;
  for (const auto& c : calls) callList += c + "\n";
  const auto published = std::find_if(calls.begin(), calls.end(), [](const std::string& c) {
    return c.find("dns quorvane-tun ") != std::string::npos;
  });
  ASSERT_NE(published, calls.end()) << callList;
  EXPECT_TRUE(std::any_of(published, calls.end(),
                          [](const std::string& c) { return c.ends_with("revert quorvane-tun"); }))
      << callList;
  EXPECT_EQ(resolvectl.linkServers(), "") << callList;
  // The core took its document on standard input; beside the folder made for it only the
  // sealed copy of the link's locations stays, for the next start.
  EXPECT_EQ(filesUnder(configs), std::vector<std::string>{"-1.servers.sealed"});
  for (const auto& name : filesUnder(appDir())) {
    if (name.starts_with("logs/")) continue;
    EXPECT_EQ(readFile(appDir() / name).find("\"tun-in\""), std::string::npos)
        << name << " holds the core's document";
  }
}

INSTANTIATE_TEST_SUITE_P(Languages, FirstRunRoadInside,
                         ::testing::Values(Language{"en", "en_US.UTF-8", "Quorvane · disconnected",
                                                    "Quorvane · connected", "Quit"},
                                           Language{"ru", "ru_RU.UTF-8", "Quorvane · отключено",
                                                    "Quorvane · подключено", "Выйти"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The road above, in network and mount namespaces of its own.
TEST(FirstRunRoad, ANewGuestAddsALinkConnectsAndQuitsFromTheTrayInEnglishAndRussian) {
  const auto missing = roadNamespacesMissing();
  QV_REQUIRE_OR_SKIP(!missing, missing ? *missing : std::string());
  QV_REQUIRE_OR_SKIP(runProgram({"sh", "-c", "command -v nft"}) == 0, "the nft program");
  // One run each: the namespace's links and mounts are made once in a namespace.
  for (const char* language : {"en", "ru"}) {
    SCOPED_TRACE(language);
    std::string filter = "Languages/FirstRunRoadInside.*/";
    filter += language;
    const auto run = runInRoadNamespaces(filter);
    EXPECT_TRUE(run.passed()) << run.output;
  }
}

}  // namespace
}  // namespace qv::test
