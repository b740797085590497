// The window adapter and the close decision on a real GTK window, on a private X server run by
// openbox: close requests come from the window manager (wmctrl -c), as a user's click on the
// title bar's close button does.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtkmm/button.h>
#include <gtkmm/box.h>
#include <gtkmm/label.h>

#include "desktop/window/close_decision.h"
#include "desktop/window/close_prompt.h"
#include "desktop/window/desktop_window.h"
#include "platform/async/async.h"
#include "shell/l10n/app_l.h"
#include "shell/lifecycle/app_visibility.h"
#include "shell/theme/app_theme.h"
#include "support/app_look.h"
#include "support/gtk_test.h"
#include "support/prerequisites.h"
#include "ui/kit/app_palette.h"
#include "ui/kit/dialogs.h"
#include "ui/kit/overlay_host.h"

namespace qv {
namespace {

using namespace std::chrono_literals;

// openbox on the private display, ended with the test. It runs its start-up command once it
// manages the screen: windows mapped earlier can stay unpainted for seconds.
class WindowManager {
 public:
  // Prepares every string before the fork, so that the child has only to set DISPLAY and turn into
  // openbox. If the folder can't be made, folder_ stays empty and waitReady answers false without
  // waiting.
  explicit WindowManager(const std::string& display) : display_(display) {
    char folder[] = "/tmp/qv-openbox-XXXXXX";
    if (mkdtemp(folder)) folder_ = folder;
    readyFile_ = folder_ + "/ready";
    const std::string startup = "touch " + readyFile_;
    const std::string displayEnv = "DISPLAY=" + display;
    pid_ = fork();
    if (pid_ == 0) {
      // putenv keeps the pointer instead of copying the text; displayEnv lives until exec replaces
      // the process. Set in the child, it leaves the test's own DISPLAY alone.
      putenv(const_cast<char*>(displayEnv.c_str()));
      execlp("openbox", "openbox", "--sm-disable", "--startup", startup.c_str(), static_cast<char*>(nullptr));
      // Reached only when exec fails. _exit skips the exit handlers and the buffered output that
      // the child inherited from the test process.
      _exit(127);
    }
  }
  ~WindowManager() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      // Reaps the child, so that no zombie stays and the manager is gone before its display is
      // taken down.
      waitpid(pid_, nullptr, 0);
    }
    if (!folder_.empty()) {
      // rmdir removes nothing but an empty folder, so the ready file has to go first.
      unlink(readyFile_.c_str());
      rmdir(folder_.c_str());
    }
  }
  bool waitReady() {
    // The file appears once openbox runs its start-up command; the main loop keeps turning during
    // the wait, which gives up after 10 seconds.
    return !folder_.empty() && test::pumpUntil([&] { return access(readyFile_.c_str(), F_OK) == 0; }, 10s);
  }
  // Asks the manager to close the window titled `title`, as its close button does.
  bool close(const std::string& title) {
    // True means that wmctrl ended with 0, not that the window has gone: the request reaches the
    // window through the main loop, so callers pump afterwards and look at the result.
    return test::runProgram({"wmctrl", "-c", title}, {"DISPLAY=" + display_}) == 0;
  }

 private:
  pid_t pid_ = -1;
  std::string display_;
  std::string folder_;
  std::string readyFile_;
};

bool onPath(const char* program) {
  // GLib returns a newly allocated path, or null when the program isn't found; g_autofree releases
  // it on return.
  g_autofree gchar* found = g_find_program_in_path(program);
  return found != nullptr;
}
bool windowManagerInstalled() { return onPath("openbox") && onPath("wmctrl"); }
#define QV_REQUIRE_WM() QV_REQUIRE_OR_SKIP(windowManagerInstalled(), "openbox and wmctrl")

// A complete desktop for one test. The member order matters: the manager needs the display's name,
// and the window comes up on a managed screen. Destruction runs the other way, so the display goes
// last.
struct Desk {
  test::PrivateDisplay display;
  WindowManager wm{display.name()};
  test::TestWindow window{480, 640, "qv-close-test"};
  OverlayHost* host = Gtk::manage(new OverlayHost());
  Gtk::Box* page = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));

  Desk() {
    // The adapter and the notifier are shared by the whole process, so whatever an earlier test
    // left in them is dropped first.
    desktopWindow().resetForTests();
    windowVisibleNotifier().resetForTests();
    // EXPECT, because gtest's ASSERT macros return from the function and can't be used in a
    // constructor.
    EXPECT_TRUE(wm.waitReady());
    auto* label = Gtk::manage(new Gtk::Label("Quorvane"));
    page->pack_start(*label, Gtk::PACK_EXPAND_WIDGET);
    host->setView(*page);
    setAppLScope(*host, appLEn());
    window.setChild(GTK_WIDGET(host->gobj()));
    EXPECT_TRUE(window.showAndWait());
    GtkWindow* w = window.window();
    // The adapter now finds the test window in place of the application's main window. The
    // captured pointer is raw, so it is good only while this Desk lives.
    desktopWindow().setResolver([w] { return w; });
  }
  ~Desk() {
    // The destructor body runs before the members are destroyed, so the adapter lets go of the
    // window while it still exists.
    desktopWindow().resetForTests();
    windowVisibleNotifier().resetForTests();
  }
  bool mapped() const { return gtk_widget_get_mapped(GTK_WIDGET(window.window())); }
};

// In-memory ports for the close decision. stored is the remembered choice: none before the user
// has chosen, true for the tray, false for quitting. The lambdas capture this, so an object must
// stay where it was built and not be copied.
struct ClosePorts {
  std::optional<bool> stored;
  bool host = true;
  std::vector<std::string> quits;
  CloseDecisionPorts ports;

  ClosePorts() {
    // stored and host are read at each call, so a test may set them after construction, and a
    // choice written by one close is seen by the next.
    ports.readCloseToTray = [this] { return async::makeReady(stored); };
    ports.writeCloseToTray = [this](bool v) {
      stored = v;
      return async::makeReady();
    };
    ports.probe = [this] { return async::makeReady(host); };
    // Quitting is only recorded, with its reason, so the test process goes on and can check what
    // was asked.
    ports.quit = [this](std::string reason) {
      quits.push_back(std::move(reason));
      return async::makeReady();
    };
    ports.disposed = [] { return false; };
  }
};

// Searches depth first and gives the first button with this name. A widget that has the name but
// is no button yields null, and the search goes on with its siblings.
Gtk::Button* findNamed(Gtk::Widget& root, const std::string& name) {
  if (root.get_name() == name) return dynamic_cast<Gtk::Button*>(&root);
  if (auto* container = dynamic_cast<Gtk::Container*>(&root)) {
    for (auto* child : container->get_children()) {
      if (auto* found = findNamed(*child, name)) return found;
    }
  }
  return nullptr;
}

// Both cases have true stored, so no prompt is passed. They differ only in what the probe answers:
// with a tray host the window is hidden, without one it is minimised.
TEST(DesktopWindowClose, ACloseWithTheChoiceMadeHidesOrMinimisesAndTheWindowStays) {
  struct Case {
    const char* name;
    bool host;
  };
  for (const Case& c : {Case{"tray available: hidden to the tray", true}, Case{"no tray host: minimised", false}}) {
    SCOPED_TRACE(c.name);
    QV_REQUIRE_WM();
    Desk desk;
    ClosePorts p;
    p.stored = true;
    p.host = c.host;
    // Completed in advance, so the icon's answer is true in both cases and the host alone makes
    // the difference.
    async::Completer<bool> icon;
    icon.complete(true);
    desktopWindow().setCloseHandler([&] { return handleWindowClose(icon.future(), {}, p.ports); });
    ASSERT_TRUE(desk.wm.close("qv-close-test"));
    if (c.host) {
      ASSERT_TRUE(test::pumpUntil([&] { return !desk.mapped(); }));
      EXPECT_FALSE(windowVisibleNotifier().value());
      EXPECT_TRUE(lastHiddenAt().has_value());
      EXPECT_TRUE(gtk_window_get_skip_taskbar_hint(desk.window.window()));
      // Shown again: taskbar entry back, notifier true, the hidden moment forgotten.
      auto shown = showMainWindow();
      ASSERT_TRUE(test::pumpUntil([&] { return desk.mapped(); }));
      EXPECT_TRUE(windowVisibleNotifier().value());
      EXPECT_FALSE(lastHiddenAt().has_value());
      EXPECT_FALSE(gtk_window_get_skip_taskbar_hint(desk.window.window()));
    } else {
      // isMinimized gives an optional; comparing with true keeps the wait going for none as well
      // as for false.
      ASSERT_TRUE(test::pumpUntil([&] { return desktopWindow().isMinimized() == true; }));
    }
    EXPECT_TRUE(p.quits.empty());
    EXPECT_TRUE(GTK_IS_WINDOW(desk.window.window())) << "the close request was cancelled";
  }
}

TEST(DesktopWindowClose, TwoQuickClosesShowOnePromptAndMinimizeToTrayIsRemembered) {
  QV_REQUIRE_WM();
  Desk desk;
  ClosePorts p;
  async::Completer<bool> icon;
  icon.complete(true);
  Gtk::Widget* navigator = desk.page;
  ClosePrompt prompt = [navigator] { return showClosePrompt([navigator] { return navigator; }); };
  desktopWindow().setCloseHandler([&] { return handleWindowClose(icon.future(), prompt, p.ports); });

  ASSERT_TRUE(desk.wm.close("qv-close-test"));
  // Sent before the test waits for the first prompt, so the second request may arrive while the
  // first is still being decided.
  ASSERT_TRUE(desk.wm.close("qv-close-test"));
  ASSERT_TRUE(test::pumpUntil([&] { return !ModalRoute::openRoutes().empty(); }));
  test::pumpUntil([] { return false; }, 300ms);  // time for a second prompt to appear, if one would
  // An ASSERT, since the next line calls back() on this list, which must not be empty.
  ASSERT_EQ(ModalRoute::openRoutes().size(), 1u);
  auto* hide = findNamed(*ModalRoute::openRoutes().back(), "qv-close-prompt-hide");
  ASSERT_NE(hide, nullptr);
  hide->clicked();
  ASSERT_TRUE(test::pumpUntil([&] { return !desk.mapped(); }));
  EXPECT_EQ(p.stored, std::optional<bool>(true));
  EXPECT_TRUE(p.quits.empty());

  // The next close hides at once, without a prompt.
  auto shown = showMainWindow();
  // Waits for the prompt to go too: a route still open would end the loop below before its first
  // attempt.
  ASSERT_TRUE(test::pumpUntil([&] { return desk.mapped() && ModalRoute::openRoutes().empty(); }));
  // A window manager still taking the window back under its management can drop a close
  // request; ask again while the window stays and no prompt opened, as a user clicks again.
  bool hidden = false;
  for (int attempt = 0; attempt < 5 && !hidden && ModalRoute::openRoutes().empty(); ++attempt) {
    ASSERT_TRUE(desk.wm.close("qv-close-test"));
    // The result is not needed: a hidden window, an opened prompt and 3 seconds without either all
    // end the wait, and the next line reads which it was. Five attempts take about 15 seconds at
    // most.
    test::pumpUntil([&] { return !desk.mapped() || !ModalRoute::openRoutes().empty(); }, 3s);
    hidden = !desk.mapped();
  }
  EXPECT_TRUE(hidden);
  EXPECT_TRUE(ModalRoute::openRoutes().empty());
}

TEST(DesktopWindowClose, ADismissedPromptLeavesTheWindowAndAsksAgainAndCloseQuits) {
  QV_REQUIRE_WM();
  Desk desk;
  ClosePorts p;
  async::Completer<bool> icon;
  icon.complete(true);
  Gtk::Widget* navigator = desk.page;
  ClosePrompt prompt = [navigator] { return showClosePrompt([navigator] { return navigator; }); };
  desktopWindow().setCloseHandler([&] { return handleWindowClose(icon.future(), prompt, p.ports); });

  ASSERT_TRUE(desk.wm.close("qv-close-test"));
  ASSERT_TRUE(test::pumpUntil([&] { return !ModalRoute::openRoutes().empty(); }));
  ModalRoute::openRoutes().back()->dismiss();
  ASSERT_TRUE(test::pumpUntil([&] { return ModalRoute::openRoutes().empty(); }));
  // Lets work still queued after the dismissal run, so that a wrong hide, write or quit would show
  // in the checks below.
  test::pumpPending();
  EXPECT_TRUE(desk.mapped());
  EXPECT_FALSE(p.stored.has_value());
  EXPECT_TRUE(p.quits.empty());

  // Nothing was stored by the dismissal, so this request has to open the prompt again.
  ASSERT_TRUE(desk.wm.close("qv-close-test"));
  ASSERT_TRUE(test::pumpUntil([&] { return !ModalRoute::openRoutes().empty(); }));
  auto* quit = findNamed(*ModalRoute::openRoutes().back(), "qv-close-prompt-quit");
  ASSERT_NE(quit, nullptr);
  quit->clicked();
  ASSERT_TRUE(test::pumpUntil([&] { return !p.quits.empty(); }));
  EXPECT_EQ(p.quits, std::vector<std::string>{"window close"});
  // Quitting is remembered as well, as false, which differs from the none that a dismissal leaves.
  EXPECT_EQ(p.stored, std::optional<bool>(false));
}

TEST(DesktopWindowClose, ForceCloseGoesPastTheHandlerAndNothingShowsTheWindowOnceTheTrayIsTornDown) {
  QV_REQUIRE_WM();
  Desk desk;
  int handled = 0;
  desktopWindow().setCloseHandler([&] {
    ++handled;
    return async::makeReady();
  });
  // No pumping here: the hide must be finished when the call returns, and isReady is tested before
  // value is read.
  auto hidden = hideWindowToTray();
  ASSERT_TRUE(hidden.isReady() && hidden.value());
  // Set by hand in place of a real tray disposal; the showMainWindow call below must then leave
  // the window hidden and the notifier false.
  trayTornDown() = true;
  auto shown = showMainWindow();
  test::pumpPending();
  EXPECT_FALSE(desk.mapped());
  EXPECT_FALSE(windowVisibleNotifier().value());

  GtkWindow* w = desk.window.window();
  // Closing destroys the window and drops GTK's own reference; this one keeps the object valid for
  // the disconnect below.
  g_object_ref(w);
  bool destroyed = false;
  // The plus sign turns the captureless lambda into the plain function pointer that G_CALLBACK
  // needs; the flag travels as user data.
  g_signal_connect(w, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer flag) { *static_cast<bool*>(flag) = true; }),
                   &destroyed);
  auto closing = forceCloseWindow();
  ASSERT_TRUE(test::pumpUntil([&] { return destroyed; }));
  EXPECT_EQ(handled, 0);
  EXPECT_FALSE(desktopWindow().hasCloseHandler());
  g_signal_handlers_disconnect_by_data(w, &destroyed);
  g_object_unref(w);
}

TEST(DesktopWindowEvents, TheWindowManagersRestoreAfterMinimiseAndMaximise) {
  QV_REQUIRE_WM();
  Desk desk;
  std::vector<DesktopWindowEvent> seen;
  // Called directly, because this test sets no close handler, which would otherwise start the
  // listening.
  desktopWindow().listen();
  auto sub = desktopWindow().events().listen([&](DesktopWindowEvent e) {
    // Moves, resizes and focus changes come as the window manager places the window, in no fixed
    // number, and would spoil the exact comparison at the end.
    if (e != DesktopWindowEvent::moved && e != DesktopWindowEvent::resized && e != DesktopWindowEvent::focus &&
        e != DesktopWindowEvent::blur)
      seen.push_back(e);
  });
  // Looking at the last event is enough, because each step waits for its own event before the next
  // command is given.
  auto waitFor = [&](DesktopWindowEvent e) {
    return test::pumpUntil([&] { return !seen.empty() && seen.back() == e; });
  };
  gtk_window_maximize(desk.window.window());
  ASSERT_TRUE(waitFor(DesktopWindowEvent::maximize));
  // Leaving the maximised state and leaving the minimised state are both native restores; the
  // mapper tells them apart by what came before, so this one must arrive as unmaximize and the
  // later one as restore.
  gtk_window_unmaximize(desk.window.window());
  ASSERT_TRUE(waitFor(DesktopWindowEvent::unmaximize));
  ASSERT_TRUE(desktopWindow().minimize());
  ASSERT_TRUE(waitFor(DesktopWindowEvent::minimize));
  EXPECT_EQ(desktopWindow().isMinimized(), std::optional<bool>(true));
  ASSERT_TRUE(desktopWindow().show());
  ASSERT_TRUE(waitFor(DesktopWindowEvent::restore));
  EXPECT_EQ(seen, (std::vector<DesktopWindowEvent>{DesktopWindowEvent::maximize, DesktopWindowEvent::unmaximize,
                                                   DesktopWindowEvent::minimize, DesktopWindowEvent::restore}));
}

TEST(DesktopWindowAdapter, WithoutAWindowCommandsAnswerFalseAndQueriesNone) {
  desktopWindow().resetForTests();
  desktopWindow().setResolver([] { return nullptr; });
  EXPECT_FALSE(desktopWindow().show());
  EXPECT_FALSE(desktopWindow().hide());
  EXPECT_FALSE(desktopWindow().focus());
  EXPECT_FALSE(desktopWindow().minimize());
  EXPECT_FALSE(desktopWindow().setTaskbarVisible(false));
  EXPECT_FALSE(desktopWindow().forceClose());
  EXPECT_EQ(desktopWindow().isVisible(), std::nullopt);
  EXPECT_EQ(desktopWindow().isMinimized(), std::nullopt);
  auto hidden = hideWindowToTray();
  EXPECT_FALSE(hidden.value());
  // A hide that failed must not announce a hidden window, so the notifier keeps true.
  EXPECT_TRUE(windowVisibleNotifier().value());
  desktopWindow().resetForTests();
}

// The prompt as the user sees it, in both languages and both palettes.
TEST(ClosePromptLook, ScreenshotsInBothLanguagesAndThemes) {
  const std::string dir = test::shotsDirectory("desktop-window");
  for (const test::Look& look : test::kEveryLook) {
    test::TestWindow window(480, 640);
    auto* host = Gtk::manage(new OverlayHost());
    auto* page = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
    host->setView(*page);
    applyAppTheme(look.dark ? darkTheme() : lightTheme());
    setPaletteScope(*host, look.palette());
    setAppLScope(*host, look.texts());
    window.setChild(GTK_WIDGET(host->gobj()));
    ASSERT_TRUE(window.showAndWait());
    auto answer = showClosePrompt([page] { return page; });
    ASSERT_TRUE(test::pumpUntil([] { return !ModalRoute::openRoutes().empty(); }));
    ModalRoute* route = ModalRoute::openRoutes().back();
    // Both conditions are needed: an animation that has not begun is not running either, but its
    // value is not yet 1.0.
    ASSERT_TRUE(test::pumpUntil([&] { return !route->animation().isAnimating() && route->animation().value() == 1.0; }));
    ASSERT_TRUE(test::waitForFrame(GTK_WIDGET(host->gobj())));
    // Russian with the dark palette gives "ru-dark", and so the file close-prompt-ru-dark.png.
    const std::string name = std::string(look.russian ? "ru" : "en") + (look.dark ? "-dark" : "-light");
    EXPECT_TRUE(test::writeWidgetPng(GTK_WIDGET(host->gobj()), dir + "/close-prompt-" + name + ".png"));
    route->dismiss();
    ASSERT_TRUE(test::pumpUntil([&] { return answer.isReady(); }));
    EXPECT_EQ(answer.value(), std::nullopt);
  }
  // Not mounted: none at once.
  auto unmounted = showClosePrompt([] { return static_cast<Gtk::Widget*>(nullptr); });
  // Checked without pumping: with no widget to open on, the answer must be there when the call
  // returns.
  ASSERT_TRUE(unmounted.isReady());
  EXPECT_EQ(unmounted.value(), std::nullopt);
}

}  // namespace
}  // namespace qv
