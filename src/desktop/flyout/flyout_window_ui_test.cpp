// The flyout as the engine runs it: a real main view (window 0) whose application, played by the
// test, records every window message and sends states; flyouts opened through the engine's
// multi-window plug-in, each a second view entered with "multi_window"; real clicks and keys on
// a display of the test's own; screenshots in both languages and palettes.

#include <dlfcn.h>
#include <fmt/format.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <gtkmm/window.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "desktop/flyout/flyout_window.h"
#include "engine/host_api.h"
#include "engine/plugins.h"
#include "platform/async/test_clock.h"
#include "support/app_look.h"
#include "support/gtk_test.h"
#include "support/x_input.h"
#include "ui/kit/app_palette.h"

namespace qv {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;
using engine::ChannelMap;
using engine::ChannelValue;

// A window message as window 0 heard it, stamped on the current clock.
struct Heard {
  std::int64_t from;
  std::string name;
  ChannelValue arguments;
  async::MonoTime at;
};

void enterView(engine::AppHost* host);

// Window 0 and its display, for the whole test program: the engine numbers views from 0 once
// per process, so the main view is made once and the flyouts of every test talk to it.
class MainWindow {
 public:
  MainWindow() {
    std::string tmpl = std::string(g_get_tmp_dir()) + "/qv-flyout-bundle-XXXXXX";
    bundle_ = g_mkdtemp(tmpl.data());
    g_mkdir_with_parents((bundle_ + "/lib").c_str(), 0700);
    const std::string library = bundle_ + "/lib/libapp.so";
    if (symlink(QV_FLYOUT_TEST_APP, library.c_str()) != 0) ADD_FAILURE() << "cannot link " << library;
    // The engine opens the same file; handing it the entry first makes every view this test's.
    library_ = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library_) {
      ADD_FAILURE() << dlerror();
      return;
    }
    auto set = reinterpret_cast<void (*)(engine::AppEntryFunction)>(dlsym(library_, "qv_window_test_set_entry"));
    if (!set) {
      ADD_FAILURE() << "the test application library has no qv_window_test_set_entry";
      return;
    }
    set(&enterView);
  }
  ~MainWindow() {
    window_.reset();
    qv::test::runProgram({"rm", "-rf", bundle_});
  }

  // Shows window 0 on first use.
  bool open() {
    if (host_) return true;
    window_ = std::make_unique<test::TestWindow>(200, 120, "qv-flyout-main");
    QvEngineProject* project = qv_engine_project_new();
    qv_engine_project_set_bundle_dir(project, bundle_.c_str());
    QvEngineView* view = qv_engine_view_new(project);
    g_object_unref(project);
    window_->setChild(GTK_WIDGET(view));
    gtk_widget_show(GTK_WIDGET(view));
    gtk_widget_realize(GTK_WIDGET(view));
    qv_engine_register_builtin_plugins(QV_PLUGIN_REGISTRY(view));
    return window_->showAndWait() && test::pumpUntil([&] { return host_ != nullptr; });
  }

  // Window 0's application.
  void enterMain(engine::AppHost* host) {
    host_ = host;
    events_ = std::make_unique<engine::MethodChannel>(*host->messenger, engine::kWindowEventsChannel);
    events_->setMethodCallHandler([this](const engine::MethodCall& call, engine::MethodResult result) {
      if (call.method != "onWindowMessage") return result.notImplemented();
      const auto* from = call.arguments.find("fromWindowId");
      const auto* method = call.arguments.find("method");
      const auto* arguments = call.arguments.find("arguments");
      heard.push_back({from && from->getIf<std::int64_t>() ? *from->getIf<std::int64_t>() : -1,
                       method && method->getIf<std::string>() ? *method->getIf<std::string>() : "",
                       arguments ? *arguments : ChannelValue(), async::currentClock().monotonicNow()});
      result.success();
    });
    GtkWidget* root = gtk_label_new("main");
    gtk_widget_show(root);
    engine::setRootWidget(*host, root);
  }
  void enterFlyout(engine::AppHost* host) {
    const std::int64_t id = std::stoll(host->arguments.at(1));
    flyoutHosts[id] = host;
    runSubWindow(*host, id, host->arguments.size() > 2 ? host->arguments[2] : std::string());
  }

  // A call on the multi-window channel from a window's application, answered.
  std::optional<engine::MethodResponse> call(std::int64_t window, const std::string& method, ChannelValue arguments) {
    engine::AppHost* host = window == 0 ? host_ : flyoutHosts.at(window);
    std::optional<engine::MethodResponse> got;
    engine::MethodChannel(*host->messenger, engine::kMultiWindowChannel)
        .invokeMethod(method, std::move(arguments), [&](const engine::MethodResponse& r) { got = r; });
    if (!test::pumpUntil([&] { return got.has_value(); })) return std::nullopt;
    return got;
  }

  std::vector<Heard> heard;
  std::map<std::int64_t, engine::AppHost*> flyoutHosts;

 private:
  // Made before every window, gone after them.
  test::PrivateDisplay display_;
  std::string bundle_;
  void* library_ = nullptr;
  std::unique_ptr<test::TestWindow> window_;
  engine::AppHost* host_ = nullptr;
  std::unique_ptr<engine::MethodChannel> events_;
};

MainWindow* mainWindow = nullptr;

// Kept across tests, ended after the last one.
class MainWindowEnvironment : public ::testing::Environment {
 public:
  void TearDown() override {
    delete mainWindow;
    mainWindow = nullptr;
  }
};
[[maybe_unused]] ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new MainWindowEnvironment);

MainWindow& main0() {
  if (!mainWindow) mainWindow = new MainWindow();
  return *mainWindow;
}

void enterView(engine::AppHost* host) {
  if (!host->arguments.empty() && host->arguments.front() == "multi_window") {
    main0().enterFlyout(host);
  } else {
    main0().enterMain(host);
  }
}

FlyoutWindowApp* findApp(GtkWidget* widget) {
  if (g_strcmp0(gtk_widget_get_name(widget), "FlyoutWindowApp") == 0)
    return dynamic_cast<FlyoutWindowApp*>(Glib::wrap(widget));
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  FlyoutWindowApp* found = nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  for (GList* l = children; l && !found; l = l->next) found = findApp(GTK_WIDGET(l->data));
  g_list_free(children);
  return found;
}

// One flyout window opened by window 0 through the plug-in, closed through it at the end.
class Flyout {
 public:
  Flyout() {
    MainWindow& m = main0();
    const auto created = m.call(0, "createWindow", ChannelValue(ChannelMap{{ChannelValue("arguments"), ChannelValue("{}")}}));
    if (!created || !created->isSuccess()) {
      ADD_FAILURE() << "createWindow: " << (created ? created->toString() : "no answer");
      return;
    }
    id_ = created->result.as<std::int64_t>();
    opened_ = test::pumpUntil([&] {
      auto it = m.flyoutHosts.find(id_);
      if (it == m.flyoutHosts.end()) return false;
      app_ = findApp(it->second->view);
      return app_ && gtk_widget_get_visible(gtk_widget_get_toplevel(it->second->view)) && app_->get_mapped();
    });
    if (opened_) opened_ = test::waitForFrame(GTK_WIDGET(app_->gobj()));
  }
  ~Flyout() {
    if (id_ >= 0) main0().call(0, "closeWindow", ChannelValue(ChannelMap{{ChannelValue("windowId"), ChannelValue(id_)}}));
    main0().flyoutHosts.erase(id_);
  }
  bool opened() const { return opened_; }
  std::int64_t id() const { return id_; }
  FlyoutWindowApp& app() { return *app_; }
  FlyoutPanel& panel() { return app_->panel(); }
  GtkWidget* window() { return gtk_widget_get_toplevel(GTK_WIDGET(app_->gobj())); }

  // A state sent by a window to this one, handled when the call returns.
  bool sendState(const std::string& text, std::int64_t from = 0) {
    const auto answer = main0().call(
        from, "sendMessage",
        ChannelValue(ChannelMap{{ChannelValue("windowId"), ChannelValue(id_)},
                                {ChannelValue("method"), ChannelValue("flyout.syncState")},
                                {ChannelValue("arguments"), ChannelValue(text)}}));
    test::pumpPending();
    return answer && answer->isSuccess();
  }
  bool sendState(const json& state, std::int64_t from = 0) { return sendState(state.dump(), from); }

  // What window 0 heard from this flyout.
  std::vector<Heard> heard(const std::string& name = "") const {
    std::vector<Heard> out;
    for (const Heard& h : main0().heard)
      if (h.from == id_ && (name.empty() || h.name == name)) out.push_back(h);
    return out;
  }
  std::size_t count(const std::string& name) const { return heard(name).size(); }

  void shoot(const std::string& name) {
    ASSERT_TRUE(test::waitForFrame(window()));
    ASSERT_TRUE(test::writeWidgetPng(window(), test::shotsDirectory("flyout") + "/" + name + ".png"));
  }

 private:
  std::int64_t id_ = -1;
  bool opened_ = false;
  FlyoutWindowApp* app_ = nullptr;
};

// A click once the widget (perhaps just rebuilt) has been laid out and drawn.
bool click(Gtk::Widget& widget, int nth) {
  if (!test::pumpUntil([&] { return widget.get_allocated_width() > 1 && widget.get_mapped(); })) return false;
  if (!test::waitForFrame(GTK_WIDGET(widget.gobj()))) return false;
  return test::clickNearCentre(widget, nth);
}

json servers() {
  return json::array({{{"name", "🇳🇱 Amsterdam"}, {"pingMs", 99}},
                      {{"name", "🇩🇪 Frankfurt"}, {"pingMs", 100}},
                      {{"name", "🇫🇮 Helsinki"}, {"pingMs", 249}},
                      {{"name", "🇯🇵 Tokyo"}, {"pingMs", 250}},
                      {{"name", "🇺🇸 Plain"}, {"supported", false}, {"plaintext", true}},
                      {{"name", "Measuring"}, {"pingMeasuring", true}}});
}

// Connected to Amsterdam for 1 h 23 min.
json connectedState() {
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(async::currentClock().now().time_since_epoch());
  return {{"phase", "connected"}, {"connectable", true}, {"selectedServer", "🇳🇱 Amsterdam"}, {"servers", servers()},
          {"sessionStartedAt", (now - 83min).count()}, {"shown", true}};
}

class FlyoutWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(test::useAppFonts());
    ASSERT_TRUE(main0().open());
  }
};

TEST_F(FlyoutWindowTest, ReadyGoesOutTwentyOneTimesUntilWindowZeroSendsAState) {
  // The asking runs on virtual time: 21 readies half a second apart, without the ten seconds.
  async::TestClock clock;
  const auto nextReady = [&] {
    clock.advance(FlyoutController::kReadyInterval);
    test::pumpPending();
  };
  // Two flyouts: the first hears a state from the second only, the second from window 0.
  Flyout lonely;
  Flyout answered;
  ASSERT_TRUE(lonely.opened() && answered.opened());
  for (int i = 0; i < 4 && answered.count("flyout.ready") < 2; ++i) nextReady();
  ASSERT_GE(answered.count("flyout.ready"), 2u);
  ASSERT_TRUE(lonely.sendState(connectedState(), answered.id()));
  ASSERT_TRUE(answered.sendState(connectedState()));
  const std::size_t readiesWhenSynced = answered.count("flyout.ready");
  EXPECT_TRUE(answered.app().controller().synced());
  EXPECT_EQ(answered.panel().connectButton()->label(), "Disconnect");

  // The one no main window answered keeps asking, 21 times in all, then its timer ends.
  for (int i = 0; i < 4 * FlyoutController::kReadyRepeats && lonely.app().controller().readyTimerActive(); ++i) {
    nextReady();
  }
  ASSERT_FALSE(lonely.app().controller().readyTimerActive());
  EXPECT_EQ(lonely.count("flyout.ready"), 21u);
  EXPECT_FALSE(lonely.app().controller().synced());
  EXPECT_EQ(lonely.panel().connectButton(), nullptr);  // still the initial state: no subscription
  EXPECT_NE(lonely.panel().action("Show Quorvane"), nullptr);
  // The answered one stopped asking at its state.
  EXPECT_EQ(answered.count("flyout.ready"), readiesWhenSynced);
  EXPECT_FALSE(answered.app().controller().readyTimerActive());
  // Every ready went to window 0 without a payload.
  for (const Heard& h : lonely.heard("flyout.ready")) EXPECT_TRUE(h.arguments.isNull());
}

TEST_F(FlyoutWindowTest, AStateIsTakenWholeOrNotAtAll) {
  Flyout flyout;
  ASSERT_TRUE(flyout.opened());
  ASSERT_TRUE(flyout.sendState(connectedState()));
  FlyoutPanel& panel = flyout.panel();
  ASSERT_NE(panel.picker(), nullptr);
  EXPECT_EQ(panel.picker()->name(), "Amsterdam");

  json textStart = connectedState();
  textStart["sessionStartedAt"] = "1767225600000";
  textStart["selectedServer"] = "🇩🇪 Frankfurt";
  json rowNotObject = connectedState();
  rowNotObject["servers"] = json::array({"🇩🇪 Frankfurt"});
  json pingAsText = connectedState();
  pingAsText["servers"][0]["pingMs"] = "99";
  struct Refused {
    const char* why;
    std::string payload;
    std::int64_t from;
  };
  Flyout other;
  ASSERT_TRUE(other.opened());
  const std::vector<Refused> refused{
      {"session start as text", textStart.dump(), 0},
      {"from another window", json{{"phase", "disconnected"}, {"connectable", true}}.dump(), other.id()},
      {"not JSON", "{\"phase\":", 0},
      {"not an object", "[\"connected\"]", 0},
      {"a row that is not an object", rowNotObject.dump(), 0},
      {"a ping as text", pingAsText.dump(), 0},
      {"a bool as text", json{{"phase", "disconnected"}, {"dark", "false"}}.dump(), 0},
  };
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.why);
    ASSERT_TRUE(flyout.sendState(r.payload, r.from));
    EXPECT_EQ(flyout.app().controller().snapshot().phase, ConnectionStatus::connected);
    ASSERT_NE(panel.picker(), nullptr);
    EXPECT_EQ(panel.picker()->name(), "Amsterdam");
    ASSERT_NE(panel.connectButton(), nullptr);
    EXPECT_EQ(panel.connectButton()->label(), "Disconnect");
    EXPECT_EQ(paletteOf(panel), AppPalette::dark());
  }

  // A phase that does not exist is shown as disconnected.
  json unknownPhase = connectedState();
  unknownPhase["phase"] = "teleporting";
  ASSERT_TRUE(flyout.sendState(unknownPhase));
  EXPECT_EQ(flyout.app().controller().snapshot().phase, ConnectionStatus::disconnected);
  ASSERT_TRUE(test::pumpUntil([&] { return panel.connectButton() && panel.connectButton()->label() == "Connect"; }));

  // A backup time that is not a number is dropped, the backup kept.
  json backupText = connectedState();
  backupText["viaBackup"] = "🇩🇪 Frankfurt";
  backupText["viaBackupSince"] = "a minute ago";
  ASSERT_TRUE(flyout.sendState(backupText));
  EXPECT_EQ(flyout.app().controller().snapshot().viaBackup, std::optional<std::string>("🇩🇪 Frankfurt"));
  EXPECT_FALSE(flyout.app().controller().snapshot().viaBackupSince.has_value());
  ASSERT_TRUE(test::pumpUntil([&] { return panel.picker() && panel.picker()->backupLine(); }));
  EXPECT_EQ(panel.picker()->backupLine(), std::optional<std::string>("via 🇩🇪 Frankfurt · temporary"));
  EXPECT_EQ(panel.connectButton()->label(), "Disconnect");
}

TEST_F(FlyoutWindowTest, PingsAreColouredByTheirThresholdsAndAPickReachesWindowZero) {
  Flyout flyout;
  ASSERT_TRUE(flyout.opened());
  ASSERT_TRUE(flyout.sendState(connectedState()));
  FlyoutPanel& panel = flyout.panel();
  ASSERT_NE(panel.picker(), nullptr);
  EXPECT_EQ(panel.picker()->pingText(), std::optional<std::string>("99 ms"));
  EXPECT_EQ(panel.picker()->pingColour(), std::optional<PaletteColour>(&AppPalette::success));

  ASSERT_TRUE(click(*panel.picker(), 0));
  ASSERT_TRUE(test::pumpUntil([&] { return panel.list() && panel.list()->get_mapped(); }));
  const auto rows = panel.list()->rows();
  ASSERT_EQ(rows.size(), 6u);
  const std::vector<std::pair<std::string, PaletteColour>> pings{{"99 ms", &AppPalette::success},
                                                                 {"100 ms", &AppPalette::warning},
                                                                 {"249 ms", &AppPalette::warning},
                                                                 {"250 ms", &AppPalette::danger}};
  for (std::size_t i = 0; i < pings.size(); ++i) {
    SCOPED_TRACE(pings[i].first);
    EXPECT_EQ(rows[i]->pingText(), std::optional<std::string>(pings[i].first));
    EXPECT_EQ(rows[i]->pingColour(), std::optional<PaletteColour>(pings[i].second));
  }
  EXPECT_EQ(rows[4]->hint(), std::optional<std::string>("No encryption — not supported"));
  EXPECT_FALSE(rows[4]->tappable());
  EXPECT_DOUBLE_EQ(rows[4]->get_opacity(), 0.4);
  EXPECT_FALSE(rows[5]->pingText().has_value());
  flyout.shoot("list_dark_en");

  // The plaintext row picks nothing; a supported one is sent to window 0 and the list closes.
  ASSERT_TRUE(click(*rows[4], 0));
  ASSERT_TRUE(click(*rows[3], 1));
  ASSERT_TRUE(test::pumpUntil([&] { return flyout.count("flyout.selectServer") > 0 && !panel.list(); }));
  const auto picks = flyout.heard("flyout.selectServer");
  ASSERT_EQ(picks.size(), 1u);
  EXPECT_EQ(picks[0].arguments, ChannelValue(ChannelMap{{ChannelValue("name"), ChannelValue("🇯🇵 Tokyo")}}));
}

TEST_F(FlyoutWindowTest, EscapeAndHidingTellWindowZeroTheFlyoutClosed) {
  Flyout flyout;
  ASSERT_TRUE(flyout.opened());
  ASSERT_TRUE(flyout.sendState(connectedState()));
  ASSERT_TRUE(test::pressKeys(flyout.app(), "Escape"));
  ASSERT_TRUE(test::pumpUntil([&] { return flyout.count("flyout.closed") == 1; }));
  gtk_widget_hide(flyout.window());
  ASSERT_TRUE(test::pumpUntil([&] { return flyout.count("flyout.closed") == 2; }));
  for (const Heard& h : flyout.heard("flyout.closed")) EXPECT_TRUE(h.arguments.isNull());
}

TEST_F(FlyoutWindowTest, GrowingContentIsReportedAtMostOncePer70MsAndEndsAtItsHeight) {
  async::TestClock clock;
  Flyout flyout;
  ASSERT_TRUE(flyout.opened());
  // An error text that wraps more as the window narrows: the content grows with no state.
  json state = connectedState();
  state["phase"] = "error";
  state["error"] = "The proxy core stopped while it was starting: it could not read the address of the location, "
                   "and the backup location it tried next did not answer in time either";
  const async::MonoTime stateAt = clock.monotonicNow();
  ASSERT_TRUE(flyout.sendState(state));
  GtkWidget* window = flyout.window();
  FlyoutPanel& panel = flyout.panel();
  const auto settle = [&] {
    ASSERT_TRUE(test::waitForFrame(window));
    test::pumpPending();
  };
  settle();
  // Nobody answers the resizes, so the window keeps its 480 px: once the state's frame is
  // drawn it is told the height of the state's content at once, not the one before it.
  {
    const auto told = flyout.heard("flyout.resize");
    ASSERT_FALSE(told.empty());
    EXPECT_EQ(told.back().arguments.find("height")->as<std::int64_t>(), panel.get_allocated_height());
    EXPECT_EQ(told.back().at, stateAt);
  }
  clock.advance(1s);
  // What went out meanwhile has reached window 0 before the count.
  test::pumpPending();
  const std::size_t before = flyout.count("flyout.resize");
  std::vector<int> heights{panel.get_allocated_height()};

  // At 0 ms and at 20 ms the window narrows until the text takes one more line.
  int width = gtk_widget_get_allocated_width(window);
  for (int wrap = 0; wrap < 2; ++wrap) {
    if (wrap > 0) clock.advance(20ms);
    while (panel.get_allocated_height() == heights.back()) {
      width -= 4;
      ASSERT_GE(width, 200) << "the text never took another line";
      gtk_window_resize(GTK_WINDOW(window), width, 480);
      ASSERT_TRUE(test::pumpUntil([&] { return gtk_widget_get_allocated_width(window) == width; }));
      settle();
    }
    heights.push_back(panel.get_allocated_height());
  }
  // Millisecond by millisecond, so that window 0 stamps each message when it goes out.
  for (int ms = 0; ms < 200; ++ms) {
    clock.advance(1ms);
    test::pumpPending();
  }

  // The first line's height went at once; the second's was held back and went 70 ms after.
  const auto all = flyout.heard("flyout.resize");
  const std::vector<Heard> growing(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
  ASSERT_EQ(growing.size(), 2u);
  EXPECT_EQ(growing[0].arguments.find("height")->as<std::int64_t>(), heights[1]);
  EXPECT_EQ(growing[1].arguments.find("height")->as<std::int64_t>(), heights[2]);
  EXPECT_GE(growing[1].at - growing[0].at, 70ms);
  EXPECT_LE(growing[1].at - growing[0].at, 72ms);
  EXPECT_EQ(heights[2], panel.get_allocated_height());
  EXPECT_GT(heights[2], heights[1]);
  EXPECT_GT(heights[1], heights[0]);
}

TEST_F(FlyoutWindowTest, ScreenshotsInBothLanguagesAndPalettes) {
  struct Look {
    const char* name;
    json state;
  };
  json locked = connectedState();
  locked.update({{"phase", "error"}, {"error", "vpn-error:core-died"}, {"locked", true}, {"locale", "ru"}, {"dark", false},
                 {"viaBackup", "🇩🇪 Frankfurt"}, {"activeProxy", "🇳🇱 Amsterdam"}});
  json connectedRu = connectedState();
  connectedRu.update({{"locale", "ru"}, {"dark", true}, {"activeProxy", "🇳🇱 Amsterdam"}});
  json connectingLight = connectedState();
  connectingLight.update({{"phase", "starting"}, {"dark", false}});
  const std::vector<Look> looks{
      {"connected_dark_ru", connectedRu},
      {"error_locked_light_ru", locked},
      {"starting_light_en", connectingLight},
      {"no_subscription_dark_en", json{{"phase", "disconnected"}, {"connectable", false}}},
      {"no_subscription_light_ru", json{{"phase", "disconnected"}, {"connectable", false}, {"dark", false}, {"locale", "ru"}}},
  };
  Flyout flyout;
  ASSERT_TRUE(flyout.opened());
  for (const Look& look : looks) {
    SCOPED_TRACE(look.name);
    ASSERT_TRUE(flyout.sendState(look.state));
    const bool dark = look.state.value("dark", true);
    ASSERT_TRUE(test::pumpUntil([&] { return paletteOf(flyout.panel()) == (dark ? AppPalette::dark() : AppPalette::light()); }));
    flyout.shoot(look.name);
  }
  EXPECT_NE(flyout.panel().action("Показать Quorvane"), nullptr);
  // The error of the locked look is shown by its user text, not its code.
  ASSERT_TRUE(flyout.sendState(locked));
  ASSERT_NE(flyout.panel().errorLine(), nullptr);
  EXPECT_NE(flyout.panel().errorLine()->plainText(), "vpn-error:core-died");
  EXPECT_NE(flyout.panel().action("Разблокировать интернет"), nullptr);
  EXPECT_EQ(flyout.panel().picker()->backupLine(), std::optional<std::string>("через 🇩🇪 Frankfurt · временно"));
}

}  // namespace
}  // namespace qv
