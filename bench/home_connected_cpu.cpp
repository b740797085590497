// The home's CPU while it shows a live session, beside the same home disconnected: each child
// shows the home over a subscription of 20 locations in a 480×900 window, the connected one
// after a Connect through the whole pipeline (the real configuration builder, the core runner
// and the fake core as the core). Once a child says its home has settled, the parent reads the
// child's CPU time from /proc/<pid>/stat, waits the window (30 s by default) and reads it again.
// While connected the card's glow turns on every frame, so what those frames cost is the figure;
// a third child connects and then hides its window, where no frame is drawn and what is left
// is the session's own work (the fake core reports its counters every second).
//
// Run under a display and a session bus, for example
//   xvfb-run -a dbus-run-session -- build/bench/home_connected_cpu [seconds]

#include <glib-unix.h>
#include <signal.h>

#include <thread>

#include "connection/controller/fake_core_session_testing.h"
#include "connection/pipeline/connect_pipeline.h"
#include "connection/pipeline/session_health_hooks.h"
#include "core/config/plan/core_config_builder.h"
#include "core/runner/core_runner_providers.h"
#include "home_bench_rig.h"
#include "support/v2ray_stats_peer.h"
#include "ui/home/card/connect_card.h"
#include "shell/settings/notifiers/local_proxy_settings_notifier.h"
#include "shell/settings/notifiers/transport_mode_setting.h"

namespace {

using namespace qv;
using namespace qv::bench;
using namespace std::chrono_literals;

constexpr int kLocations = 20;

// The child: the home, connected first when asked; prints "ready=1" once the card has settled
// in its phase (after hiding the window when asked), then runs until the parent ends it.
int runChildWindow(bool connected, bool hidden = false) {
  auto app = Gtk::Application::create("com.quorvane.bench.home.cpu", Gio::APPLICATION_NON_UNIQUE);
  registerFonts();
  std::unique_ptr<test::FakeCoreSessionRig> cores;
  std::vector<state::Override> extra;
  files::TempDir coreDir{"qv-bench-cpu-"};
  if (connected) {
    const auto configs = coreDir.path() / "configs";
    std::filesystem::create_directories(configs);
    const nlohmann::json fake = {{"stats", {{"counters", {{"outbound>>>proxy>>>traffic>>>downlink", 1}}}}},
                                 {"traffic", nlohmann::json::object()}};
    ::setenv("QV_FAKE_CORE_SCRIPT", fake.dump().c_str(), 1);
    cores = std::make_unique<test::FakeCoreSessionRig>(QV_FAKE_CORE, configs);
    extra = {
        coreConfigBuilderProvider.overrideWith([dir = coreDir.path()](state::Ref&) {
          auto hooks = defaultCoreBuildHooks();
          hooks.vouch = nullptr;  // the fake core accepts any row
          return std::make_shared<const CoreConfigBuilder>(CoreConfigFiles{[dir] { return dir; }}, std::move(hooks));
        }),
        coreRunnerFactoryProvider.overrideWith([&cores](state::Ref&) -> CoreRunnerFactory {
          return [&cores](CoreKind) { return cores->makeRunner(cores->deps()); };
        }),
        sessionHealthHooksProvider.overrideWith([](state::Ref&) {
          SessionHealthHooks none;
          none.startPostConnectProbe = [](PostConnectProbeRequest) {};
          return none;
        }),
        connectPipelineOverride(),
    };
  }
  HomeChild rig(std::move(extra));
  async::runUntil(TransportModeCodec::write(*rig.store, settings::transportMode.key, VpnTransportMode::proxy));
  async::runUntil(rig.store->setInt(settings::localProxyPort.key, test::freeLoopbackPort()));
  Gtk::Window window;
  window.set_default_size(480, 900);
  window.add(*rig.build());

  bool asked = false;
  bool ready = false;
  auto controller = rig.container->read(connectionControllerProvider.notifier());
  Glib::signal_timeout().connect(
      [&] {
        if (ready) return false;
        if (locationsListed(window) != kLocations) return true;
        if (connected && !asked) {
          asked = true;
          controller->connect(HomeChild::subscription()).detach();
        }
        const auto phase = rig.container->read(connectionControllerProvider).status;
        if (connected && phase != ConnectionStatus::connected) return true;
        auto* card = findWidget<ConnectCard>(window);
        if (!card || !card->settled()) return true;
        ready = true;
        if (hidden) window.hide();
        std::printf("ready=1\n");
        std::fflush(stdout);
        return false;
      },
      50);
  // The parent's SIGTERM ends the run here, so that the fake core goes with it.
  g_unix_signal_add(
      SIGTERM,
      +[](gpointer data) -> gboolean {
        static_cast<Gtk::Application*>(data)->quit();
        return G_SOURCE_REMOVE;
      },
      app.get());
  window.show_all();
  app->hold();
  const int status = app->run();
  if (cores) cores->stopAll();
  return status;
}

// utime + stime of the process, in clock ticks; -1 when it cannot be read.
long long cpuTicks(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  long long utime = 0, stime = 0;
  for (int i = 3; fields >> field; ++i) {
    if (i == 14) utime = std::atoll(field.c_str());
    if (i == 15) {
      stime = std::atoll(field.c_str());
      return utime + stime;
    }
  }
  return -1;
}

// Starts a child, waits for its "ready", and gives the share of one core it used over the
// window; a negative figure when the child never got ready.
double childCpuShare(const std::string& self, const std::string& mode, std::chrono::seconds window) {
  int out[2];
  if (::pipe(out) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    ::close(out[0]);
    ::close(out[1]);
    ::execl(self.c_str(), self.c_str(), mode.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(out[1]);
  std::string text;
  char buffer[256];
  while (text.find("ready=1") == std::string::npos) {
    const ssize_t n = ::read(out[0], buffer, sizeof buffer);
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  double share = -1;
  if (text.find("ready=1") != std::string::npos) {
    const long long before = cpuTicks(pid);
    const auto began = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(window);
    const long long after = cpuTicks(pid);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    if (before >= 0 && after >= before) {
      share = 100.0 * static_cast<double>(after - before) / static_cast<double>(::sysconf(_SC_CLK_TCK)) / seconds;
    }
  }
  ::kill(pid, SIGTERM);
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return share;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "--child-connected") return runChildWindow(true);
  if (argc == 2 && std::string(argv[1]) == "--child-disconnected") return runChildWindow(false);
  if (argc == 2 && std::string(argv[1]) == "--child-hidden") return runChildWindow(true, true);
  const std::chrono::seconds window(argc > 1 ? std::max(1, std::atoi(argv[1])) : 30);
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  SubscriptionServer server(kLocations);

  const double disconnected = childCpuShare(self, "--child-disconnected", window);
  const double connected = childCpuShare(self, "--child-connected", window);
  const double hidden = childCpuShare(self, "--child-hidden", window);
  if (disconnected < 0 || connected < 0 || hidden < 0) {
    std::fprintf(stderr, "a child never showed its settled home\n");
    return 1;
  }
  double load[3] = {0, 0, 0};
  getloadavg(load, 3);
  std::printf("home CPU over %llds (share of one core; goal below 0.5%% at idle), load average %.1f %.1f %.1f:\n"
              "  window up, disconnected=%.2f%%  connected=%.2f%%  window hidden, connected=%.2f%%\n",
              static_cast<long long>(window.count()), load[0], load[1], load[2], disconnected, connected, hidden);
  return 0;
}
