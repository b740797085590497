// The viewer in a real window on the test display, fed through the real application log.

#include "shell/log_viewer/tech_log_screen.h"
#include "qv_build_paths.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <gtkmm/clipboard.h>
#include <gtkmm/filechooserdialog.h>
#include <gtkmm/window.h>

#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>

#include "platform/anim/animation_scale.h"
#include "platform/async/async.h"
#include "platform/files/files.h"
#include "platform/router/router.h"
#include "shell/l10n/app_l.h"
#include "shell/log/app_log_store.h"
#include "shell/log/log_files.h"
#include "shell/log/record_log.h"
#include "shell/log_viewer/tech_log_links.h"
#include "shell/theme/app_theme.h"
#include "support/app_look.h"
#include "support/gtk_test.h"
#include "ui/kit/overlay_host.h"
#include "ui/kit/toast.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// The process id keeps parallel runs apart, as in "clear-4242", and removing the folder first
// drops what an earlier process with the same id left behind.
fs::path freshDir(const std::string& name) {
  const fs::path dir = fs::path(QV_BINARY_DIR) / "tech-log-tests" / fmt::format("{}-{}", name, ::getpid());
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// Broadcast entries reach listeners in a microtask.
void deliver() { test::pumpPending(); }

// One screen in a shown window, with its own provider container. The container is declared before
// the window and so outlives it, which matters because the screen keeps a reference to it.
struct Viewer {
  state::ProviderContainer container;
  test::TestWindow window;
  OverlayHost* host = Gtk::manage(new OverlayHost());
  TechLogScreen* screen = nullptr;
  std::vector<std::string> navigated;

  explicit Viewer(const AppPalette& palette = AppPalette::light(), std::shared_ptr<const AppL> texts = appLEn(),
                  TechLogSavePathChooser chooser = {}, int height = 900)
      : window(480, height) {
    // The screen's classes are the theme sheet's, as in the application.
    applyAppTheme(palette.isDark() ? darkTheme() : lightTheme());
    // Both scopes are set on the host before the screen is placed, so on_realize already finds the
    // language and the first rows are drawn in the right palette.
    setPaletteScope(*host, palette);
    setAppLScope(*host, std::move(texts));
    screen = Gtk::manage(new TechLogScreen(
        container, {.navigate = [this](const std::string& to) { navigated.push_back(to); },
                    .chooseSavePath = std::move(chooser)}));
    host->setView(*screen);
    host->show_all();
    window.setChild(GTK_WIDGET(host->gobj()));
    EXPECT_TRUE(window.showAndWait());
    // Mapping the screen schedules its first jump to the end; waiting for it gives each test a
    // settled starting position.
    settle();
  }

  // Lets the frame clock run until no jump to the end is pending and the list is drawn.
  void settle() {
    EXPECT_TRUE(test::pumpUntil([&] { return !screen->scrollScheduled(); }));
    test::pumpPending();
  }

  Glib::RefPtr<Gtk::Adjustment> scroll() { return screen->scroller().get_vadjustment(); }
  // The largest value the scroll position can take, and so the position a followed list must have.
  double maxOffset() { return scroll()->get_upper() - scroll()->get_page_size(); }
  // Goes through the provider, as a real status change would. Tests read the label straight after
  // this call, so they rely on the listener running within it.
  void setConnected(bool on) {
    container.read(techLogVpnStatusProvider.notifier())
        ->setState(kDisconnectedStatus.withPhase(on ? ConnectionStatus::connected : ConnectionStatus::disconnected));
  }
  // Waits until the window has laid out and painted one more frame.
  void nextFrame() { EXPECT_TRUE(test::waitForFrame(GTK_WIDGET(window.window()))); }
  void shoot(const std::string& name) {
    // Painting one more frame first keeps the picture from showing the state before the last
    // change.
    nextFrame();
    const std::string path = fmt::format("{}/{}.png", test::shotsDirectory("tech-log"), name);
    EXPECT_TRUE(test::writeWidgetPng(GTK_WIDGET(window.window()), path)) << path;
  }
  // The whole display the window is on, as a person at it would see the window.
  void shootScreen(const std::string& name) {
    nextFrame();
    const std::string path = fmt::format("{}/{}.png", test::shotsDirectory("tech-log"), name);
    EXPECT_TRUE(test::writeScreenPng(path, gdk_display_get_name(gtk_widget_get_display(GTK_WIDGET(window.window())))));
  }
};

class TechLogScreenTest : public ::testing::Test {
 protected:
  // The log, the toasts and the animation scale are shared by the whole process, so each test
  // resets them before it writes its first line.
  void SetUp() override {
    anim::resetAnimationScaleForTests();
    resetToastsForTests();
    resetAppLogForTests();
    // A fatal failure in SetUp skips the test body, so nothing is measured or pictured with the
    // wrong fonts.
    ASSERT_TRUE(test::useAppFonts());
  }
  void TearDown() override {
    resetToastsForTests();
    // Some tests mirror the logs to files. Both detaches must finish before the log is reset, or
    // the next test could start with a mirror still attached; the same calls run for tests that
    // attached none.
    auto a = appLog().detachMirror();
    auto r = recordLog().detachMirror();
    test::pumpUntil([&] { return a.isReady() && r.isReady(); });
    resetAppLogForTests();
  }
};

TEST_F(TechLogScreenTest, ShowsTheStoredLinesAndEveryNewOneAsItIsWritten) {
  appLogWrite("vpn", "connect via Amsterdam");
  appLogWrite("core-xray", "core exited with 23", AppLogLevel::error);
  deliver();
  Viewer v;
  EXPECT_EQ(v.screen->rowTexts().size(), 2u);
  // "error" is padded to seven characters and followed by two separators, hence four spaces before
  // the tag.
  EXPECT_THAT(v.screen->rowTexts()[1], HasSubstr("error    [core-xray] core exited with 23"));
  // It opens at the end, following it.
  EXPECT_DOUBLE_EQ(v.scroll()->get_value(), v.maxOffset());
  EXPECT_EQ(v.screen->statusLabel().get_text(), "2 lines · VPN off");
  EXPECT_FALSE(v.screen->showsEmptyState());

  appLogWrite("vpn", "reconnecting", AppLogLevel::warning);
  appLogWrite("vpn", "dropped", AppLogLevel::debug);  // never stored, never shown
  deliver();
  ASSERT_EQ(v.screen->rowTexts().size(), 3u);
  EXPECT_THAT(v.screen->rowTexts()[2], HasSubstr("warning  [vpn] reconnecting"));
  EXPECT_EQ(v.screen->statusLabel().get_text(), "3 lines · VPN off");

  v.setConnected(true);
  EXPECT_EQ(v.screen->statusLabel().get_text(), "Live · 3 lines");
  EXPECT_TRUE(v.screen->statusDot().get_style_context()->has_class("qv-success"));
  v.setConnected(false);
  EXPECT_TRUE(v.screen->statusDot().get_style_context()->has_class("qv-text-muted"));
}

// Separates the two counts the screen keeps: all entries, which drive the status and the clear
// button, and visible ones, which drive the rows, copy, share and the empty text.
TEST_F(TechLogScreenTest, LevelFilterHidesOtherLinesAndDisablesCopyWhenNothingShows) {
  appLogWrite("vpn", "one");
  appLogWrite("vpn", "two", AppLogLevel::warning);
  deliver();
  Viewer v;
  // Clicking takes the user's path, from the toggled signal through setLevelFilter to the model
  // and the rows.
  v.screen->filterButton(TechLogLevelFilter::error).clicked();
  EXPECT_EQ(v.screen->model().filter(), TechLogLevelFilter::error);
  EXPECT_TRUE(v.screen->rowTexts().empty());
  EXPECT_TRUE(v.screen->showsEmptyState());
  EXPECT_EQ(v.screen->emptyLabel().get_text(), "No core logs yet.\nConnect to the VPN to start the stream.");
  EXPECT_FALSE(v.screen->copyButton().get_sensitive());
  EXPECT_FALSE(v.screen->shareButton().get_sensitive());
  EXPECT_TRUE(v.screen->clearButton().get_sensitive());  // there are lines, just not these

  // A warning changes the count but not the rows.
  appLogWrite("vpn", "three", AppLogLevel::warning);
  deliver();
  EXPECT_EQ(v.screen->statusLabel().get_text(), "3 lines · VPN off");
  EXPECT_TRUE(v.screen->rowTexts().empty());

  // A critical line passes the error filter, so the list comes back without the filter being
  // changed.
  appLogWrite("vpn", "four", AppLogLevel::critical);
  deliver();
  ASSERT_EQ(v.screen->rowTexts().size(), 1u);
  EXPECT_THAT(v.screen->rowTexts()[0], HasSubstr("[vpn] four"));
  EXPECT_TRUE(v.screen->copyButton().get_sensitive());
  EXPECT_FALSE(v.screen->showsEmptyState());

  v.screen->filterButton(TechLogLevelFilter::all).clicked();
  // The hidden lines were kept in the model all along, so going back to "all" shows one, two,
  // three and four.
  EXPECT_EQ(v.screen->rowTexts().size(), 4u);
}

TEST_F(TechLogScreenTest, AnEmptyWarningIsALineAndOnlyTheClearMarkerEmptiesTheView) {
  const fs::path dir = freshDir("clear");
  auto a = attachAppLogMirror(dir / "app-core.log");
  auto r = attachRecordLogMirror(dir / "app.log");
  // The mirrors attach asynchronously; lines written before both are ready might not exercise the
  // files this test checks.
  ASSERT_TRUE(test::pumpUntil([&] { return a.isReady() && r.isReady(); }));
  appLogWrite("vpn", "kept");
  deliver();
  recordLog().log(AppLogLevel::warning, "a record");
  // The flush puts bytes in the file before the clear. Without the two size checks that follow, a
  // size of zero at the end would prove nothing.
  auto flushA = flushAppLogForExit();
  ASSERT_TRUE(test::pumpUntil([&] { return flushA.isReady(); }));
  ASSERT_GT(fs::file_size(dir / "app-core.log"), 0u);
  ASSERT_GT(fs::file_size(dir / "app.log"), 0u);

  Viewer v;
  // An entry with no text must be kept as an ordinary line; treating every empty message as the
  // clear marker would wipe the view here.
  appLogAppendWarning("");
  deliver();
  ASSERT_EQ(v.screen->model().entries().size(), 2u);
  EXPECT_EQ(v.screen->rowTexts().size(), 2u);
  EXPECT_EQ(v.screen->model().entries().back().level, "warning");

  auto cleared = v.screen->clear();
  ASSERT_TRUE(test::pumpUntil([&] { return cleared.isReady(); }));
  EXPECT_FALSE(cleared.hasError());
  // clear() does not touch the rows itself, so an empty list here shows that the marker reached
  // the screen.
  EXPECT_TRUE(v.screen->rowTexts().empty());
  EXPECT_TRUE(v.screen->showsEmptyState());
  EXPECT_EQ(v.screen->statusLabel().get_text(), "VPN off — no live logs");
  EXPECT_FALSE(v.screen->clearButton().get_sensitive());
  EXPECT_FALSE(v.screen->copyButton().get_sensitive());
  // Clearing covers the files as well as the memory: both mirrors exist afterwards but hold no
  // bytes.
  EXPECT_EQ(fs::file_size(dir / "app-core.log"), 0u);
  EXPECT_EQ(fs::file_size(dir / "app.log"), 0u);
  EXPECT_TRUE(recordLog().history().empty());

  // The subscription has to survive the marker, so a line written later still appears as the only
  // row.
  appLogWrite("vpn", "after the clear");
  deliver();
  EXPECT_EQ(v.screen->rowTexts().size(), 1u);
}

TEST_F(TechLogScreenTest, FollowsTheEndOnlyWhileAtItAndWithAutoScrollOn) {
  // Two hundred lines make the list much taller than the 900 pixel window. The next check demands
  // more than 1000 pixels of travel, so the offsets of 60 and 400 below stay well inside the
  // range.
  for (int i = 0; i < 200; ++i) appLogWrite("xray", fmt::format("line {}", i));
  Viewer v;
  ASSERT_GT(v.maxOffset(), 1000.0);
  EXPECT_DOUBLE_EQ(v.scroll()->get_value(), v.maxOffset());  // opens at the newest lines

  // At the end, a burst of lines is followed.
  const double endBeforeBurst = v.maxOffset();
  for (int i = 0; i < 30; ++i) appLogWrite("xray", fmt::format("burst {}", i));
  deliver();
  // Row heights are measured over later frames. Waiting for the range to grow ensures that the
  // comparison is made against the new end and not the old one.
  ASSERT_TRUE(test::pumpUntil([&] { return v.maxOffset() > endBeforeBurst; }));
  v.settle();
  EXPECT_DOUBLE_EQ(v.scroll()->get_value(), v.maxOffset());

  // Within 80 pixels of the end still counts as at the end.
  v.scroll()->set_value(v.maxOffset() - 60);
  appLogWrite("xray", "near the end");
  deliver();
  v.settle();
  EXPECT_DOUBLE_EQ(v.scroll()->get_value(), v.maxOffset());

  // Scrolled up further, new lines leave the view where it is.
  const double up = v.maxOffset() - 400;
  v.scroll()->set_value(up);
  const double endBefore = v.maxOffset();
  for (int i = 0; i < 5; ++i) appLogWrite("xray", fmt::format("while reading {}", i));
  deliver();
  // Checked before any further frame runs: no jump may even be pending, since a later one would
  // move the reader.
  EXPECT_FALSE(v.screen->scrollScheduled());
  ASSERT_TRUE(test::pumpUntil([&] { return v.maxOffset() > endBefore; }));
  v.settle();
  EXPECT_DOUBLE_EQ(v.scroll()->get_value(), up);

  // With auto-scroll off, not even at the end.
  v.screen->autoScrollButton().clicked();
  EXPECT_FALSE(v.screen->model().autoScroll());
  // Moving to the very end sets the pin again even with auto-scroll off, so this also covers the
  // auto-scroll check made when the list's range changes.
  v.scroll()->set_value(v.maxOffset());
  const double atEnd = v.scroll()->get_value();
  for (int i = 0; i < 5; ++i) appLogWrite("xray", fmt::format("paused {}", i));
  deliver();
  ASSERT_TRUE(test::pumpUntil([&] { return v.maxOffset() > atEnd; }));  // the new rows are laid out
  v.settle();
  EXPECT_DOUBLE_EQ(v.scroll()->get_value(), atEnd);
}

TEST_F(TechLogScreenTest, CopyPutsTheRedactedExportOnTheClipboardAndSaysSo) {
  // A clipboard of its own: another test's copy must not land in this one's.
  test::PrivateDisplay display;
  // The first and third lines name the same host with different source ports. The export must hide
  // the host but give both the same tag, so a reader can still link them.
  appLogWrite("xray", "from 10.0.0.2:51000 accepted tcp:edge.example.net:443 [proxy]");
  appLogWrite("vpn", "signed in as ann@example.com, token=abcdefghijklmnop1234");
  appLogWrite("xray", "from 10.0.0.2:51001 accepted tcp:edge.example.net:443 [proxy]");
  appLogWrite("vpn", "device key QWxhZGRpbjpvcGVuIHNlc2FtZSBzZXNhbWU");
  deliver();
  Viewer v;
  v.screen->copyButton().clicked();
  const std::string copied = Gtk::Clipboard::get(GDK_SELECTION_CLIPBOARD)->wait_for_text();
  EXPECT_THAT(copied, Not(HasSubstr("example.net")));
  EXPECT_THAT(copied, Not(HasSubstr("ann@")));
  EXPECT_THAT(copied, Not(HasSubstr("abcdefghijklmnop1234")));
  EXPECT_THAT(copied, Not(HasSubstr("QWxhZGRpbjpvcGVu")));
  EXPECT_THAT(copied, HasSubstr("<host#"));
  const auto firstTag = copied.find("<host#");
  const auto secondTag = copied.find("<host#", firstTag + 1);
  ASSERT_NE(secondTag, std::string::npos);
  // Fifteen characters cover the six of "<host#" and the nine after them, enough to compare the
  // tag's own value and not just its prefix.
  EXPECT_EQ(copied.substr(firstTag, 15), copied.substr(secondTag, 15));
  // Four lines with three line breaks: the export joins its lines and adds no break after the
  // last.
  EXPECT_EQ(std::count(copied.begin(), copied.end(), '\n'), 3);

  ASSERT_TRUE(currentToastEntry());
  // The toast entry exists before its widget state does, so the message can be read only after
  // this wait.
  ASSERT_TRUE(test::pumpUntil([] { return currentToastEntry()->state != nullptr; }));
  EXPECT_EQ(currentToastEntry()->state->message(), "Copied");
}

TEST_F(TechLogScreenTest, ShareSavesTheExportWhereTheUserChose) {
  const fs::path dir = freshDir("share");
  // The chooser captures this by reference, so changing it between calls gives each share a
  // different answer: a file, a cancel and then a path that cannot be written.
  std::optional<fs::path> answer = dir / "log.txt";
  std::string askedName;
  Viewer v(AppPalette::light(), appLEn(),
           [&](Gtk::Widget&, const std::string& title, const std::string& name)
               -> async::Future<std::optional<fs::path>> {
             EXPECT_EQ(title, "Share");
             askedName = name;
             // The future is ready at once, so share() is tested without a dialog.
             return async::makeReady(answer);
           });
  appLogWrite("xray", "accepted tcp:cdn.example.org:443");
  deliver();
  auto saved = v.screen->share();
  ASSERT_TRUE(test::pumpUntil([&] { return saved.isReady(); }));
  // Eight digits, a dash and six digits, as in "quorvane-tech-log-20300102-030405.log". The rest
  // of the name is fixed.
  EXPECT_THAT(askedName, ::testing::MatchesRegex(R"(quorvane-tech-log-[0-9]{8}-[0-9]{6}\.log)"));
  const std::string text = files::readFile(dir / "log.txt");
  EXPECT_THAT(text, HasSubstr("accepted tcp:<host#"));
  EXPECT_THAT(text, Not(HasSubstr("example.org")));
  // Only the owner may read or write the file; the mask leaves out bits other than permissions,
  // and any group or other access would fail the comparison.
  EXPECT_EQ(fs::status(dir / "log.txt").permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  // Cancelled: nothing written. A folder that cannot be written: a warning, no crash.
  answer.reset();
  fs::remove(dir / "log.txt");
  auto cancelled = v.screen->share();
  ASSERT_TRUE(test::pumpUntil([&] { return cancelled.isReady(); }));
  EXPECT_FALSE(fs::exists(dir / "log.txt"));
  // The parent folder does not exist, so the write throws. share() must still complete without an
  // error and leave its warning as the newest log entry.
  answer = dir / "missing-folder" / "log.txt";
  auto failed = v.screen->share();
  ASSERT_TRUE(test::pumpUntil([&] { return failed.isReady(); }));
  EXPECT_FALSE(failed.hasError());
  EXPECT_THAT(appLogLinesSnapshot().back().message, HasSubstr("[tech-log] share: could not write the log"));
}

TEST_F(TechLogScreenTest, ShareThroughTheDesktopFileChooser) {
  const fs::path dir = freshDir("chooser");
  appLogWrite("vpn", "through the dialog");
  deliver();
  Viewer v;
  auto saved = v.screen->share();
  // The chooser falls back to GTK's own dialog when no portal serves; answer it as a user would.
  GtkWidget* dialog = nullptr;
  // The dialog is opened asynchronously and is not a child of the test window, so all top-level
  // windows are searched until a mapped chooser turns up.
  ASSERT_TRUE(test::pumpUntil([&] {
    GList* tops = gtk_window_list_toplevels();
    for (GList* l = tops; l; l = l->next) {
      if (GTK_IS_FILE_CHOOSER_DIALOG(l->data) && gtk_widget_get_mapped(GTK_WIDGET(l->data))) dialog = GTK_WIDGET(l->data);
    }
    g_list_free(tops);
    return dialog != nullptr;
  }));
  g_autofree gchar* suggested = gtk_file_chooser_get_current_name(GTK_FILE_CHOOSER(dialog));
  EXPECT_THAT(std::string(suggested), HasSubstr("quorvane-tech-log-"));
  gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), dir.c_str());
  // The chooser changes folder asynchronously. Saving before it reports the new one could put the
  // file somewhere else.
  ASSERT_TRUE(test::pumpUntil([&] {
    g_autofree gchar* folder = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(dialog));
    return folder && dir == fs::path(folder);
  }));
  gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(dialog), "picked.log");
  GtkWidget* save = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  ASSERT_NE(save, nullptr);
  // Pressing the real accept button runs the dialog's own response handling, so the path comes
  // back to share() as it would for a user.
  gtk_button_clicked(GTK_BUTTON(save));
  ASSERT_TRUE(test::pumpUntil([&] { return saved.isReady(); }));
  EXPECT_THAT(files::readFile(dir / "picked.log"), HasSubstr("[info] [vpn] through the dialog"));
}

TEST_F(TechLogScreenTest, SendToSupportOnlyForASignedInUser) {
  appLogWrite("vpn", "something to look at");
  deliver();
  Viewer v;
  // The slot around the button is checked, not the button, because the slot is what refreshState
  // shows and hides; the button itself keeps its visible flag.
  EXPECT_FALSE(v.screen->sendToSupportButton().get_parent()->get_visible());
  v.container.read(sessionProvider.notifier())->setAuthState(AuthState{SignedInAuthState{}});
  EXPECT_TRUE(v.screen->sendToSupportButton().get_parent()->get_visible());
  // One click has two effects, the label left for the support page and the navigation. Both are
  // checked because either could fail alone.
  v.screen->sendToSupportButton().clicked();
  EXPECT_EQ(v.container.read(techLogPendingSupportDiagnosticsProvider), std::optional<std::string>("Tech log"));
  EXPECT_THAT(v.navigated, ElementsAre("/support"));
  // Signing out while the screen is open must hide the slot again, not just leave it out when the
  // screen is built.
  v.container.read(sessionProvider.notifier())->setAuthState(AuthState{});
  EXPECT_FALSE(v.screen->sendToSupportButton().get_parent()->get_visible());
}

// Reads the background the style sheet gives the widget in its current state and packs it as
// alpha, red, green and blue, so it can be compared with a palette colour. Each channel runs from
// 0 to 1, so 0.2 becomes 51. GTK allocates the returned colour, and it is freed here.
Argb backgroundOf(Gtk::Widget& widget) {
  GdkRGBA* rgba = nullptr;
  GtkStyleContext* style = gtk_widget_get_style_context(widget.gobj());
  gtk_style_context_get(style, gtk_style_context_get_state(style), "background-color", &rgba, nullptr);
  const auto channel = [](double v) { return static_cast<std::uint32_t>(std::lround(v * 255.0)); };
  const Argb out{channel(rgba->alpha) << 24 | channel(rgba->red) << 16 | channel(rgba->green) << 8 | channel(rgba->blue)};
  gdk_rgba_free(rgba);
  return out;
}

TEST_F(TechLogScreenTest, TakesTheColoursOfANewThemeWithoutBeingRebuilt) {
  appLogWrite("vpn", "themed");
  deliver();
  Viewer v;
  // A frame has to pass before the styles are read, here and again after the theme changes.
  v.nextFrame();
  EXPECT_EQ(backgroundOf(v.screen->list()), AppPalette::light().surface);
  applyAppTheme(darkTheme());
  // The style sheet and the palette scope are separate sources of colour: the sheet styles the
  // widgets, while the row markup takes its colours from the palette, so a theme change sets both.
  setPaletteScope(*v.host, AppPalette::dark());
  v.nextFrame();
  EXPECT_EQ(backgroundOf(v.screen->list()), AppPalette::dark().surface);
  EXPECT_EQ(backgroundOf(*v.screen), AppPalette::dark().background);
}

// Searches depth first through nested containers and returns null when no screen is in the tree,
// so it can be polled while the router is still building the page.
TechLogScreen* findScreen(Gtk::Widget* widget) {
  if (auto* screen = dynamic_cast<TechLogScreen*>(widget)) return screen;
  if (auto* container = dynamic_cast<Gtk::Container*>(widget)) {
    for (Gtk::Widget* child : container->get_children()) {
      if (auto* found = findScreen(child)) return found;
    }
  }
  return nullptr;
}

TEST_F(TechLogScreenTest, TheRouterShowsItAtItsRouteAndItHandsOverToSupport) {
  appLogWrite("vpn", "for support");
  deliver();
  // Uses its own container and host instead of Viewer, because here the router must build the
  // screen from its route.
  state::ProviderContainer container;
  container.read(sessionProvider.notifier())->setAuthState(AuthState{SignedInAuthState{}});
  // Declared before the routes because the screen's navigate link captures it by reference. The
  // link reads it only on a click, after it has been assigned.
  std::unique_ptr<router::Router> router;
  const auto page = [](const char* name) {
    return [name](const router::RouteState&) -> Gtk::Widget* { return Gtk::manage(new Gtk::Label(name)); };
  };
  router::RouterConfig config;
  config.routes = {
      {.path = "/", .builder = page("home")},
      {.path = kTechLogRoute,
       .builder = [&](const router::RouteState&) {
         return buildTechLogScreen(container, {.navigate = [&](const std::string& to) { router->go(to); }});
       }},
      {.path = "/support", .builder = page("support")},
  };
  router = std::make_unique<router::Router>(std::move(config));
  test::TestWindow window;
  auto* host = Gtk::manage(new OverlayHost());
  setPaletteScope(*host, AppPalette::light());
  setAppLScope(*host, appLEn());
  host->setView(router->view());
  host->show_all();
  window.setChild(GTK_WIDGET(host->gobj()));
  ASSERT_TRUE(window.showAndWait());

  ASSERT_TRUE(router->push("/debug/logs"));
  TechLogScreen* screen = nullptr;
  // Being in the tree is not enough: the page must also be mapped before its button can be used as
  // a user would.
  ASSERT_TRUE(test::pumpUntil([&] { return (screen = findScreen(host)) != nullptr && screen->get_mapped(); }));
  EXPECT_EQ(screen->rowTexts().size(), 1u);
  ASSERT_TRUE(screen->sendToSupportButton().get_mapped());
  screen->sendToSupportButton().clicked();
  EXPECT_EQ(router->location(), std::optional<std::string>("/support"));
  EXPECT_EQ(container.read(techLogPendingSupportDiagnosticsProvider), std::optional<std::string>("Tech log"));
  test::pumpPending();
}

TEST_F(TechLogScreenTest, RussianTexts) {
  test::PrivateDisplay display;  // it copies too
  appLogWrite("vpn", "строка");
  deliver();
  Viewer v(AppPalette::light(), appLRu());
  // One line takes the singular form of the Russian word, so the count of 1 checks the plural rule
  // as well as the translation.
  EXPECT_EQ(v.screen->statusLabel().get_text(), "1 строка · VPN отключён");
  EXPECT_EQ(v.screen->filterButton(TechLogLevelFilter::all).get_label(), "все");
  // Level names are not translated, so they match the text in the level column.
  EXPECT_EQ(v.screen->filterButton(TechLogLevelFilter::warning).get_label(), "warning");
  v.screen->copyButton().clicked();
  ASSERT_TRUE(test::pumpUntil([] { return currentToastEntry() && currentToastEntry()->state != nullptr; }));
  EXPECT_EQ(currentToastEntry()->state->message(), "Скопировано");
  // Waits for the toast to stop moving, so the picture below does not catch it half shown.
  ASSERT_TRUE(test::pumpUntil([] { return !currentToastEntry()->state->visibility().isAnimating(); }));
  // Signing in brings up the support button, so the picture holds the full row of controls with
  // their longer Russian labels.
  v.container.read(sessionProvider.notifier())->setAuthState(AuthState{SignedInAuthState{}});
  ASSERT_TRUE(test::pumpUntil([&] { return v.screen->sendToSupportButton().get_mapped(); }));
  v.shoot("tech-log-light-ru");
}

// Screens for a person to look at, in both palettes, with a live burst of the kind a session
// writes.
class TechLogScreenShots : public TechLogScreenTest, public ::testing::WithParamInterface<bool> {};

TEST_P(TechLogScreenShots, LightAndDark) {
  // The display screenshot shows this window alone.
  test::PrivateDisplay display;
  // The parameter selects the palette and, through the mode name, the file names, so the two runs
  // do not overwrite each other's pictures.
  const bool dark = GetParam();
  appLogWrite("startup", "first frame after 412 ms");
  appLogWrite("vpn", "connect via Amsterdam · tun");
  appLogWrite("core-xray", "core started, pid 4242");
  deliver();
  Viewer v(dark ? AppPalette::dark() : AppPalette::light());
  v.container.read(sessionProvider.notifier())->setAuthState(AuthState{SignedInAuthState{}});
  v.setConnected(true);
  for (int i = 0; i < 40; ++i) {
    // The port rises from 50000 to 50039, so the lines can be told apart in the picture.
    appLogAppend("info", fmt::format("[xray] from 10.7.0.2:{} accepted tcp:www.example.org:443 [proxy]", 50000 + i));
    deliver();
    // True for 4, 13, 22 and 31, which spreads four warnings through the forty lines and leaves
    // the warning filter something to show.
    if (i % 9 == 4) appLogWrite("health", fmt::format("egress probe {} slow: 1840 ms", i), AppLogLevel::warning);
    if (i == 27) appLogWrite("vpn-failover", "leg proxy: no traffic for 12 s, switching", AppLogLevel::error);
    if (i == 33) appLogAppend("debug", "[xray] dns cache HIT example.org");
  }
  v.settle();
  const std::string mode = dark ? "dark" : "light";
  v.shoot(fmt::format("tech-log-{}", mode));
  v.shootScreen(fmt::format("tech-log-{}-display", mode));
  v.screen->filterButton(TechLogLevelFilter::warning).clicked();
  // Turns auto-scroll off, so this picture shows the paused icon and label along with the filter.
  v.screen->autoScrollButton().clicked();
  v.settle();
  v.shoot(fmt::format("tech-log-{}-warnings", mode));
  v.screen->filterButton(TechLogLevelFilter::debug).clicked();
  v.screen->filterButton(TechLogLevelFilter::error).clicked();
  appLog().resetRing();
  auto cleared = v.screen->clear();
  // The empty view appears only after the clear marker is delivered, so the picture has to wait
  // for the clear to complete.
  ASSERT_TRUE(test::pumpUntil([&] { return cleared.isReady(); }));
  v.setConnected(false);
  v.settle();
  v.shoot(fmt::format("tech-log-{}-empty", mode));
}

// Runs the case for false and then true; the name function labels them "light" and "dark" in place
// of an index.
INSTANTIATE_TEST_SUITE_P(Palettes, TechLogScreenShots, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "dark" : "light"; });

}  // namespace
}  // namespace qv
