// The television's update parts in a TV-sized window on a private display, over the updater's
// real client and the fake service, driven by keys: the update screen's bodies, the download
// line with the address, the focus, Check again asking the service again, the home banner and
// the App version row.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "desktop/updater/update_check.h"
#include "desktop/updater/updater_test_support.h"
#include "platform/anim/animation_scale.h"
#include "shell/l10n/app_l.h"
#include "support/app_look.h"
#include "support/gtk_test.h"
#include "support/x_input.h"
#include "ui/kit/app_palette.h"
#include "ui/kit/overlay_host.h"
#include "ui/tv/tv_update.h"

// The leak suppressions of this executable are in tv_screens_ui_test.cpp.

namespace qv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::Reply;
using test::UpdaterHarness;

// In a raw string each \n stays two characters, so it reaches the JSON parser as an escape and
// becomes a line break there. The notes mix both list marks, an item with no text and a plain
// line.
constexpr const char* kRelease = R"({"version":"1.5.0","build_number":150,"installer_url":"https://dl.quorvane.example/linux",
  "size_bytes":48234496,"released_at":"2026-03-05T12:00:00Z",
  "release_notes":{"en":"- a\n-\n* b\nText","ru":"- а\n* б\nТекст"}})";
// Leaves out the size, the date and the notes, so the screen has to reach its update body without
// them.
constexpr const char* kMandatory = R"({"version":"2.0.0","build_number":200,"mandatory":true,
  "installer_url":"https://dl.quorvane.example/linux"})";

// Hosts a screen or banner under an OverlayHost that carries the palette and the texts. Both
// scopes are set before the child goes in, and the window is shown last. Declare it after the
// harness: locals are destroyed in reverse, so the window goes before the container its widgets
// refer to.
struct TvWindow {
  test::TestWindow window{1280, 720};
  explicit TvWindow(Gtk::Widget& child, bool dark = false, bool ru = false) {
    auto* overlay = Gtk::manage(new OverlayHost());
    const auto& palette = dark ? AppPalette::dark() : AppPalette::light();
    setPaletteScope(*overlay, palette);
    setAppLScope(*overlay, ru ? appLRu() : appLEn());
    overlay->setView(child);
    window.setChild(GTK_WIDGET(overlay->gobj()));
    applyPaletteCss(palette);
    overlay->show_all();
    // EXPECT, because gtest's ASSERT macros return from the function and cannot be used in a
    // constructor; a window that fails to show is recorded and the test runs on.
    EXPECT_TRUE(window.showAndWait());
  }
  GtkWidget* focus() { return gtk_window_get_focus(window.window()); }
  // An ASSERT here leaves only this helper, so the calling test goes on after a failed key press.
  void keys(const std::string& k) { ASSERT_TRUE(test::pressKeys(GTK_WIDGET(window.window()), k)); }
  void shot(const std::string& name) {
    ASSERT_TRUE(test::waitForFrame(GTK_WIDGET(window.window())));
    test::settleDisplay();
    const auto path = fs::path(test::shotsDirectory("tv")) / (name + ".png");
    ASSERT_TRUE(test::writeWidgetPng(GTK_WIDGET(window.window()), path.string()));
  }
};

// The display is a member, so it is up before SetUp and outlasts every window a test body makes.
class TvUpdate : public ::testing::Test {
 protected:
  test::PrivateDisplay display{"1600x1000x24"};
  void SetUp() override {
    anim::resetAnimationScaleForTests();
    ASSERT_TRUE(test::useAppFonts());
  }
};

TEST(TvAppVersion, TheRowsValue) {
  EXPECT_EQ(tvAppVersionText({"Quorvane", "com.quorvane.app", "1.4.2", "57", ""}), "Quorvane 1.4.2 (57)");
  EXPECT_EQ(tvAppVersionText({"Quorvane", "com.quorvane.app", "1.4.2", "", ""}), "Quorvane 1.4.2");
  EXPECT_EQ(tvAppVersionText({"Quorvane", "com.quorvane.app", "", "57", ""}), std::nullopt);
}

TEST_F(TvUpdate, TheUpdateShowsTheDownloadLineAndTheRemoteMovesThroughTheSteps) {
  // One flag picks both language and palette: the two passes are light English and dark Russian,
  // not all four pairs.
  for (const bool ru : {false, true}) {
    SCOPED_TRACE(ru ? "ru" : "en");
    // A new harness for each pass starts the request count again, which the check for a single
    // request at the end relies on.
    UpdaterHarness h("1.4.0", "140");
    h.serve(Reply::json(200, kRelease));
    int pops = 0;
    auto* screen = Gtk::manage(new TvUpdateScreen(*h.container, {.pop = [&] { ++pops; }}));
    TvWindow w(*screen, ru, ru);
    ASSERT_TRUE(test::pumpUntil([&] { return screen->body() == TvUpdateScreen::Body::update; }, 20s));
    const std::string prefix = ru ? "Скачайте новую версию на странице загрузки: " : "Download the new version from the download page: ";
    EXPECT_EQ(screen->downloadLine(), prefix + "https://dl.quorvane.example/linux");
    // Notify mode: no action button, the steps take the remote.
    EXPECT_EQ(screen->focusNode("tvUpdatePrimary"), nullptr);
    w.keys("Down");
    // Null focus is ruled out before wrapping, and the cast then tells a remote-focusable button
    // from any other widget that holds the focus.
    ASSERT_TRUE(test::pumpUntil([&] { return w.focus() && dynamic_cast<TvFocusButton*>(Glib::wrap(w.focus())); }));
    w.keys("Down Down");
    test::settleDisplay();
    w.shot(ru ? "tv-update-dark-ru" : "tv-update-light-en");
    w.keys("Escape");
    ASSERT_TRUE(test::pumpUntil([&] { return pops == 1; }));
    // Moving the focus, drawing and leaving must not have asked the service again.
    EXPECT_EQ(h.asked(), 1u);
  }
}

TEST_F(TvUpdate, UpToDateAndFailedBodiesCheckAgainFromTheirFocusedButton) {
  UpdaterHarness h("1.4.0", "140");
  // Answers are used in order, one for each check: 404 gives the up-to-date body, 500 the failed
  // one, 200 the update. The count of requests therefore goes 1, 2, 3.
  h.serve({Reply::json(404, "{}"), Reply::json(500, "{}"), Reply::json(200, kMandatory)});
  auto* screen = Gtk::manage(new TvUpdateScreen(*h.container, {}));
  TvWindow w(*screen, true, false);
  ASSERT_TRUE(test::pumpUntil([&] { return screen->body() == TvUpdateScreen::Body::upToDate; }, 20s));
  auto* primary = screen->focusNode("tvUpdatePrimary");
  ASSERT_NE(primary, nullptr);
  // Return goes to the focused widget, so the key is sent only once the button holds the focus.
  ASSERT_TRUE(test::pumpUntil([&] { return screen->focusNode("tvUpdatePrimary")->has_focus(); }));
  w.shot("tv-update-uptodate-dark-en");
  w.keys("Return");
  ASSERT_TRUE(test::pumpUntil([&] { return screen->body() == TvUpdateScreen::Body::checkFailed; }, 20s));
  EXPECT_EQ(h.asked(), 2u);
  // The button is looked up by name on every pass and may be null: the body has changed, so the
  // pointer taken from the up-to-date body is not reused.
  ASSERT_TRUE(test::pumpUntil([&] {
    auto* retry = screen->focusNode("tvUpdatePrimary");
    return retry && retry->has_focus();
  }));
  w.shot("tv-update-failed-dark-en");
  w.keys("Return");
  ASSERT_TRUE(test::pumpUntil([&] { return screen->body() == TvUpdateScreen::Body::update; }, 20s));
  EXPECT_EQ(h.asked(), 3u);
  w.shot("tv-update-mandatory-dark-en");
}

TEST_F(TvUpdate, TheHomeBannerShowsOnlyForAnUpdateAndOpensTheScreen) {
  struct Case {
    const char* body;
    int status;
    std::optional<std::string> title;
  };
  const Case cases[] = {
      {kRelease, 200, "Update available"},
      {kMandatory, 200, "Update required"},
      {"{}", 404, std::nullopt},
      {"{}", 500, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    UpdaterHarness h("1.4.0", "140");
    h.serve(Reply::json(c.status, c.body));
    int opened = 0;
    auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0));
    auto* banner = Gtk::manage(new TvHomeUpdateBanner(*h.container, [&] { ++opened; }));
    column->pack_start(*banner, Gtk::PACK_SHRINK);
    TvWindow w(*column);
    // The check is awaited before looking at the banner. Without this, the cases that expect no
    // tile would pass simply because no answer had come yet.
    auto check = h.container->read(latestReleaseProvider.future());
    async::runUntil(check, 20s);
    test::pumpPending();
    if (!c.title) {
      EXPECT_EQ(banner->tile(), nullptr);
      continue;
    }
    ASSERT_TRUE(test::pumpUntil([&] { return banner->tile() != nullptr; }));
    // The bodies are compared by address, not by text, which works because the table holds the
    // very pointers kRelease and kMandatory. A case with a body of its own would be expected to
    // show 2.0.0.
    EXPECT_EQ(banner->subtitle(), std::string("Version ") + (c.status == 200 && c.body == kRelease ? "1.5.0" : "2.0.0") +
                                      " is ready to install");
    banner->tile()->grab_focus();
    w.keys("Return");
    ASSERT_TRUE(test::pumpUntil([&] { return opened == 1; }));
    if (c.body == kMandatory) w.shot("tv-home-banner-mandatory-light-en");
  }
}

}  // namespace
}  // namespace qv
