#pragma once
// What the home benches share: a child process that shows either the home screen over a
// subscription of many locations (served by a loopback HTTPS server of the parent) or a plain
// GTK window of the same size, reports the monotonic times of its frames on standard output,
// and the parent that starts such children in turn and prints medians.
//
// The child reads QV_BENCH_SUB_URL (the subscription's address) and QV_BENCH_CA (the server's
// certificate) from its environment.

#include <gtkmm.h>
#include "qv_build_paths.h"
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/config/core_tweaks_notifier.h"
#include "features/routing/profile/routing_settings.h"
#include "features/subscriptions/state/subscription_state.h"
#include "locations/feed/feed_testing.h"
#include "locations/sealed_cache/sealed_location_store.h"
#include "locations/sealed_cache/server_cache_key_store.h"
#include "platform/async/async.h"
#include "platform/files/files.h"
#include "platform/prefs/prefs.h"
#include "shell/l10n/app_l.h"
#include "shell/settings/package_info.h"
#include "shell/settings/prefs_access.h"
#include "support/loopback_server.h"
#include "support/memory_secure_storage.h"
#include "ui/home/locations/location_widgets.h"
#include "ui/home/screen/home_screen.h"
#include "ui/kit/app_palette.h"
#include "ui/kit/fonts.h"
#include "ui/kit/overlay_host.h"

namespace qv::bench {

// Calls `fn` on each emission of the frame clock's signal `name` ("update", "after-paint"), for as
// long as the clock lives; `fn` must outlive it.
inline void onFrameSignal(GdkFrameClock* clock, const char* name, std::function<void()>* fn) {
  g_signal_connect(clock, name, G_CALLBACK(+[](GdkFrameClock*, gpointer data) {
                     (*static_cast<std::function<void()>*>(data))();
                   }),
                   fn);
}

inline std::int64_t monotonicNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// A subscription body of `count` rows, with names and hosts of many countries as a real one has.
inline std::string subscriptionBody(int count) {
  static const char* kPlaces[] = {"Amsterdam", "Frankfurt", "Helsinki", "Warsaw", "Tallinn", "Riga", "Vienna",
                                  "Zurich",    "Madrid",    "Lisbon",   "Dublin", "Oslo",    "Prague", "Milan"};
  std::string body;
  for (int i = 0; i < count; ++i) {
    body += fmt::format(
        "vless://{:08x}-1111-4111-8111-111111111111@127.0.0.1:{}?security=tls&sni=n{}.example.com#{} {}\n", i + 1,
        1000 + i, i, kPlaces[i % std::size(kPlaces)], i / static_cast<int>(std::size(kPlaces)) + 1);
  }
  return body;
}

// The subscription the child's home shows; its list comes from the feed's real pull.
class OneSubscription : public SubscriptionsNotifier {
 public:
  explicit OneSubscription(std::string url) : url_(std::move(url)) {}
  async::Future<std::vector<Subscription>> runLoad(std::uint64_t, std::optional<GuestLinkStore>, bool) override {
    Subscription s;
    s.id = 7;
    s.key = url_;
    s.isActive = true;
    return async::makeReady(std::vector<Subscription>{s});
  }

 private:
  std::string url_;
};

// The home of the child: a container over private settings, the feed pulling from the
// parent's server; no core behind it unless the bench's `extra` overrides put one there.
struct HomeChild {
  files::TempDir dir{"qv-bench-home-"};
  PrefsStorePtr store = prefs::PrefsStore::openNow(dir.path() / "prefs.json", "qv");
  std::unique_ptr<state::ProviderContainer> container;

  // `extra` overrides come on top (what a bench that connects puts behind the controller).
  explicit HomeChild(std::vector<state::Override> extra = {}) {
    const std::string url = std::getenv("QV_BENCH_SUB_URL") ? std::getenv("QV_BENCH_SUB_URL") : "";
    const std::string ca = std::getenv("QV_BENCH_CA") ? std::getenv("QV_BENCH_CA") : "";
    const auto configs = dir.path() / "configs";
    std::filesystem::create_directories(configs);
    std::vector<state::Override> overrides{
        preferencesOverrideProvider.overrideWithValue(std::optional<PrefsStorePtr>(store)),
        coreTweaksSettingsProvider.overrideWithValue(store),
        routingSettingsStoreProvider.overrideWithValue(store),
        isTvProvider.overrideWithValue(false),
        subscriptionsProvider.overrideWith([url] { return std::make_shared<OneSubscription>(url); }),
        locationFeedProvider.overrideWith([ca, configs](state::Ref&) {
          auto keys = std::make_shared<ServerCacheKeyStore>(std::make_shared<test::MemorySecureStorage>());
          auto sealed = std::make_shared<SealedLocationStore>(keys, [configs] { return configs; });
          return std::make_shared<LocationFeed>(test::testFeedOptions(ca, configs, sealed));
        }),
    };
    for (auto& o : extra) overrides.push_back(std::move(o));
    container = std::make_unique<state::ProviderContainer>(std::move(overrides));
  }

  // The one subscription the home shows.
  static Subscription subscription() {
    Subscription s;
    s.id = 7;
    s.key = std::getenv("QV_BENCH_SUB_URL") ? std::getenv("QV_BENCH_SUB_URL") : "";
    s.isActive = true;
    return s;
  }

  // The home screen in an overlay, as the window's child.
  Gtk::Widget* build() {
    auto* overlay = Gtk::manage(new OverlayHost());
    setPaletteScope(*overlay, AppPalette::light());
    setAppLScope(*overlay, appLEn());
    overlay->setView(*Gtk::manage(new HomeScreen(*container)));
    applyPaletteCss(AppPalette::light());
    return overlay;
  }
};

template <class W>
W* findWidget(Gtk::Widget& root) {
  if (auto* hit = dynamic_cast<W*>(&root)) return hit;
  if (auto* box = dynamic_cast<Gtk::Container*>(&root))
    for (auto* child : box->get_children())
      if (auto* hit = findWidget<W>(*child)) return hit;
  return nullptr;
}

// The locations the home's list holds (its rows are made as they come into view), 0 before
// the list is built.
inline std::size_t locationsListed(Gtk::Widget& root) {
  auto* list = findWidget<LocationList>(root);
  return list && list->get_mapped() ? list->size() : 0;
}

// Resident and anonymous memory of this process, in KiB.
inline std::pair<long, long> ownMemoryKiB() {
  std::ifstream in("/proc/self/status");
  std::string line;
  long rss = -1, anon = -1;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) rss = std::strtol(line.c_str() + 6, nullptr, 10);
    if (line.rfind("RssAnon:", 0) == 0) anon = std::strtol(line.c_str() + 8, nullptr, 10);
  }
  return {rss, anon};
}

// Runs this program again with `mode` as its only argument and returns what it printed as
// "key=value" lines, with "start" the monotonic time just before the start.
inline std::map<std::string, double> runChild(const std::string& self, const std::string& mode) {
  int out[2];
  if (pipe(out) != 0) return {};
  const std::int64_t start = monotonicNs();
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    close(out[1]);
    execl(self.c_str(), self.c_str(), mode.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  std::map<std::string, double> values;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    values[line.substr(0, eq)] = std::strtod(line.c_str() + eq + 1, nullptr);
  }
  values["start"] = static_cast<double>(start);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) values["failed"] = 1;
  return values;
}

inline double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

inline double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const auto at = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(at, v.size() - 1)];
}

// The parent's server of the subscription, its address and certificate handed to children;
// with `fewRows`, a second subscription of that many rows whose address a child takes with
// useFewRows().
struct SubscriptionServer {
  test::LoopbackServer server{test::LoopbackServer::Options{.https = true}};
  explicit SubscriptionServer(int rows, int fewRows = 0) {
    server.on("GET", "/sub/7", test::Reply::text(200, subscriptionBody(rows)));
    ::setenv("QV_BENCH_SUB_URL", server.url("/sub/7").c_str(), 1);
    if (fewRows > 0) {
      server.on("GET", "/sub/few", test::Reply::text(200, subscriptionBody(fewRows)));
      ::setenv("QV_BENCH_FEW_URL", server.url("/sub/few").c_str(), 1);
    }
    ::setenv("QV_BENCH_CA", server.caFile().c_str(), 1);
  }
};

// In a child: the home shows the parent's short subscription.
inline void useFewRows() {
  if (const char* few = std::getenv("QV_BENCH_FEW_URL")) ::setenv("QV_BENCH_SUB_URL", few, 1);
}

inline void registerFonts() { registerAppFonts(QV_SOURCE_DIR "/assets/fonts"); }

}  // namespace qv::bench
