// The update screen and the home banner in real windows over the fake service: each body in
// both palettes and languages (screenshots under the build tree), one check however many read
// it, "Check again" busy while it runs, the download page through the desktop's real launch of
// the default handler, the banner's dismissal and press, and the self-install progress.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <gtkmm/scrolledwindow.h>
#include <nlohmann/json.hpp>

#include <filesystem>

#include "desktop/updater/home_update_banner.h"
#include "desktop/updater/update_screen.h"
#include "desktop/updater/updater_test_support.h"
#include "platform/anim/animation_scale.h"
#include "shell/l10n/app_l.h"
#include "shell/l10n/formatters.h"
#include "support/app_look.h"
#include "support/gtk_test.h"
#include "support/palette_labels.h"
#include "support/recording_url_handler.h"
#include "support/x_input.h"
#include "ui/kit/app_palette.h"

namespace qv {
namespace {

using namespace std::chrono_literals;
using test::Reply;
using test::UpdaterHarness;

// One handler serves the whole test program, so its record has to be cleared between tests. Plain
// http is registered as well: if such a page were opened by mistake, the launch would be recorded
// and the test would see it.
const test::RecordingUrlHandler& kHandler = test::RecordingUrlHandler::installAtStart({"https", "http"});

// Build 150 is newer than the 140 the tests install. The notes mix both bullet signs, an empty
// bullet and a closing line without one, and the size is exactly 46 * 1024 * 1024 bytes.
constexpr const char* kRelease = R"({"version":"1.5.0","build_number":150,"installer_url":"https://dl.quorvane.example/linux",
  "size_bytes":48234496,"released_at":"2026-03-05T12:00:00Z",
  "release_notes":{"en":"- Faster connection start\n-\n* Fewer reconnects on Wi-Fi\nThanks for updating!",
                   "ru":"- Быстрее подключение\n-\n* Реже переподключения по Wi-Fi\nСпасибо, что обновились!"}})";
// Has no size and no date, so its hero card shows the build pill alone.
constexpr const char* kMandatory = R"({"version":"2.0.0","build_number":200,"mandatory":true,
  "installer_url":"https://dl.quorvane.example/linux","release_notes":{"en":"- Required security fix"}})";

// A window of the application's shape: a palette, a text table, the screen in it.
struct ScreenWindow {
  test::TestWindow window{480, 900};
  Gtk::Box* root = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));

  // The palette and text scopes are set on the root before anything is added, since a screen looks
  // its texts up as soon as it is placed under the window. setUiIsEnglish() changes a setting
  // outside this object, which the destructor puts back for the next test.
  explicit ScreenWindow(const test::Look& look = test::kEveryLook[0]) {
    const AppPalette& palette = look.palette();
    applyPaletteCss(palette);
    setPaletteScope(*root, palette);
    setAppLScope(*root, look.texts());
    setUiIsEnglish(!look.russian);
    root->get_style_context()->add_class("qv-background");
    window.setChild(GTK_WIDGET(root->gobj()));
  }
  ~ScreenWindow() { resetUiIsEnglishForTests(); }
  // Pass false for `expand` to keep a banner or action area at its natural height above a screen.
  void add(Gtk::Widget& widget, bool expand = true) {
    root->pack_start(widget, expand ? Gtk::PACK_EXPAND_WIDGET : Gtk::PACK_SHRINK);
  }
  // Can be called with the window shown or not. A failed ASSERT leaves only this helper, so the
  // calling test still runs on. The minimum of 5000 bytes catches an image that was written but is
  // practically blank.
  void shoot(const std::string& name) {
    if (!gtk_widget_get_mapped(GTK_WIDGET(window.window()))) {
      ASSERT_TRUE(window.showAndWait());
    }
    ASSERT_TRUE(test::waitForFrame(GTK_WIDGET(window.window())));
    const std::string path = test::shotsDirectory("updater") + "/" + name + ".png";
    ASSERT_TRUE(test::writeWidgetPng(GTK_WIDGET(window.window()), path));
    EXPECT_GT(std::filesystem::file_size(path), 5000u) << path;
  }
};

class UpdaterUi : public ::testing::Test {
 protected:
  // The animation scale and the handler's record outlive a single test, so each test starts by
  // resetting them.
  void SetUp() override {
    anim::resetAnimationScaleForTests();
    ASSERT_TRUE(test::useAppFonts());
    kHandler.clear();
  }
};

// Returns the body the screen really has after the wait, so a timeout shows up in the caller's
// ASSERT_EQ as the wrong body and not just as "false".
UpdateScreen::Body settledBody(UpdaterHarness& h, UpdateScreen& screen, UpdateScreen::Body body) {
  test::pumpUntil([&] { return screen.body() == body; }, 20s);
  return screen.body();
}

struct BodyCase {
  const char* name;
  Reply reply;
  UpdateScreen::Body body;
};

// Pairs a server reply with the body it must lead to. A 404 means there is no release and counts
// as up to date, while a 500 is a failed check. A reply that never comes holds the screen in
// "checking". The mandatory release shares the update body and differs only in how it looks.
std::vector<BodyCase> bodyCases() {
  return {
      {"check-failed", Reply::json(500, R"({"detail":"boom"})"), UpdateScreen::Body::checkFailed},
      {"checking", Reply::never(), UpdateScreen::Body::checking},
      {"up-to-date", Reply::json(404, R"({"detail":"none"})"), UpdateScreen::Body::upToDate},
      {"update", Reply::json(200, kRelease), UpdateScreen::Body::update},
      {"mandatory", Reply::json(200, kMandatory), UpdateScreen::Body::update},
  };
}

TEST_F(UpdaterUi, EveryBodyInBothPalettesAndLanguages) {
  for (const test::Look& look : test::kEveryLook) {
    for (const auto& c : bodyCases()) {
      const std::string name = fmt::format("screen-{}-{}", c.name, look.paletteAndLanguage());
      SCOPED_TRACE(name);
      // A new harness for each case, because a container keeps its check result and would hand it
      // to the next case.
      UpdaterHarness h("1.4.0", "140");
      h.serve(c.reply);
      ScreenWindow w(look);
      auto* screen = Gtk::manage(new UpdateScreen(*h.container, {.back = [] {}}));
      w.add(*screen);
      ASSERT_TRUE(w.window.showAndWait());
      // The screen is in this body before any request has left, so waiting for the body alone
      // would prove nothing. The request count shows that the check is really under way.
      if (c.body == UpdateScreen::Body::checking) {
        ASSERT_TRUE(test::pumpUntil([&] { return h.asked() == 1; }, 20s));
      }
      ASSERT_EQ(settledBody(h, *screen, c.body), c.body);
      // Only this release is checked in detail. It names no install mode, so its button opens the
      // download page.
      if (std::string_view(c.name) == "update") {
        EXPECT_NE(screen->notesCard(), nullptr);
        ASSERT_NE(screen->actionArea(), nullptr);
        ASSERT_NE(screen->actionArea()->button(), nullptr);
        EXPECT_EQ(screen->actionArea()->button()->labelText(), look.russian ? "Открыть страницу загрузки" : "Open download page");
      }
      w.shoot(name);
    }
  }
}

// Every widget below `widget`, itself included.
int widgetsIn(Gtk::Widget& widget) {
  int count = 1;
  if (auto* container = dynamic_cast<Gtk::Container*>(&widget)) {
    for (auto* child : container->get_children()) count += widgetsIn(*child);
  }
  return count;
}

// 2.2 MB of notes, 60,000 lines of them: the screen shows their start and a "…", and the
// window has it on screen like any other release.
TEST_F(UpdaterUi, NotesOfMegabytesShowTheirStartOnly) {
  std::string notes;
  // Grows by size, not by a fixed number of lines, so the text passes 2.2 MB whatever the length
  // of a line.
  for (int i = 0; notes.size() < 2'200'000; ++i) notes += "- Fixed issue number " + std::to_string(i) + " in the tunnel\n";
  nlohmann::json release = nlohmann::json::parse(kRelease);
  // Replaces the notes of both languages with English alone, which is the language of the window
  // below.
  release["release_notes"] = {{"en", notes}};
  UpdaterHarness h("1.4.0", "140");
  h.serve(Reply::json(200, release.dump()));
  ScreenWindow w;  // light, English
  auto* screen = Gtk::manage(new UpdateScreen(*h.container, {.back = [] {}}));
  w.add(*screen);
  ASSERT_TRUE(w.window.showAndWait());
  ASSERT_EQ(settledBody(h, *screen, UpdateScreen::Body::update), UpdateScreen::Body::update);
  ASSERT_NE(screen->notesCard(), nullptr);
  // Each bullet costs at least three widgets (row, dot and text), so fewer than 1000 widgets means
  // no more than 333 bullets out of the tens of thousands sent.
  EXPECT_LT(widgetsIn(*screen->notesCard()), 1000);
  w.shoot("screen-update-long-notes-light-en");
  // Their end: the last item shown, then the "…".
  auto* scroller = dynamic_cast<Gtk::ScrolledWindow*>(screen->notesCard()->get_ancestor(GTK_TYPE_SCROLLED_WINDOW));
  ASSERT_NE(scroller, nullptr);
  auto adjustment = scroller->get_vadjustment();
  // An adjustment's largest value is its upper bound less one page: with 5000 px of content and a
  // 700 px view, the end is at 4300.
  adjustment->set_value(adjustment->get_upper() - adjustment->get_page_size());
  w.shoot("screen-update-long-notes-end-light-en");
}

TEST_F(UpdaterUi, BannersInBothFormsPalettesAndLanguages) {
  for (const test::Look& look : test::kEveryLook) {
    SCOPED_TRACE(look.name);
    // Each container holds one release, so showing both forms side by side takes two harnesses.
    UpdaterHarness normal("1.4.0", "140");
    normal.serve(Reply::json(200, kRelease));
    UpdaterHarness mandatory("1.4.0", "140");
    mandatory.serve(Reply::json(200, kMandatory));
    ScreenWindow w(look);
    auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0));
    column->set_margin_start(16);
    column->set_margin_end(16);
    auto* a = Gtk::manage(new HomeUpdateBanner(*normal.container, {}));
    auto* b = Gtk::manage(new HomeUpdateBanner(*mandatory.container, {}));
    column->pack_start(*a, Gtk::PACK_SHRINK);
    column->pack_start(*b, Gtk::PACK_SHRINK);
    w.add(*column);
    ASSERT_TRUE(w.window.showAndWait());
    ASSERT_TRUE(test::pumpUntil([&] { return a->shown() && b->shown(); }, 20s));
    EXPECT_NE(a->closeButton(), nullptr);
    // A mandatory update can't be dismissed, so its banner has no close button.
    EXPECT_EQ(b->closeButton(), nullptr);
    EXPECT_EQ(a->titleText(), look.russian ? "Доступно обновление" : "Update available");
    EXPECT_EQ(b->titleText(), look.russian ? "Требуется обновление" : "Update required");
    EXPECT_EQ(a->subtitleText(), look.russian ? "Версия 1.5.0 готова к установке" : "Version 1.5.0 is ready to install");
    // The home's banners below it (notice cards: no gap before them) keep 14 px clear of it.
    ASSERT_TRUE(test::waitForFrame(GTK_WIDGET(w.window.window())));
    // Both positions are taken relative to the column, so the gap is the second banner's top less
    // the first one's bottom. With the first at 0 and 80 px high, the second has to start at 94 or
    // lower.
    int aX = 0, aY = 0, bX = 0, bY = 0;
    ASSERT_TRUE(a->translate_coordinates(*column, 0, 0, aX, aY));
    ASSERT_TRUE(b->translate_coordinates(*column, 0, 0, bX, bY));
    EXPECT_GE(bY - (aY + a->get_allocated_height()), 14);
    w.shoot(fmt::format("banners-{}", look.paletteAndLanguage()));
    // A live change to the other palette: texts, icons and the close button's icon follow at once.
    const AppPalette& other = look.palette() == AppPalette::dark() ? AppPalette::light() : AppPalette::dark();
    // Only the scope on the root changes; the banners are not rebuilt. An empty list from
    // labelsOffPalette() then means that no label still has a colour of the former palette.
    setPaletteScope(*w.root, other);
    EXPECT_EQ(test::labelsOffPalette(*w.root, other), std::vector<std::string>{});
    ASSERT_NE(a->closeButton(), nullptr);
    // The mask drops the alpha byte, leaving red, green and blue to compare with the drawn colour.
    EXPECT_EQ(test::drawnColour(a->closeButton()->icon()),
              a->closeButton()->icon().textStyle().colour.resolve(other).value & 0xFFFFFFu);
  }
}

TEST_F(UpdaterUi, OneCheckForEveryReaderAndCheckAgainIsBusyWhileItRuns) {
  // Declared first so that it is destroyed last, after the windows that were opened on it.
  test::PrivateDisplay display;
  UpdaterHarness h("1.4.0", "140");
  // The first reply is immediate. The second takes 1.5 s, which leaves time to see the busy state
  // before it ends.
  h.serve({Reply::json(404, "{}"), [] {
             auto slow = Reply::json(404, "{}");
             slow.delay = 1500ms;
             return slow;
           }()});
  ScreenWindow w;
  auto* first = Gtk::manage(new UpdateScreen(*h.container));
  auto* banner = Gtk::manage(new HomeUpdateBanner(*h.container, {}));
  w.add(*banner, false);
  w.add(*first);
  ASSERT_TRUE(w.window.showAndWait());
  ASSERT_TRUE(test::pumpUntil([&] { return first->body() == UpdateScreen::Body::upToDate; }, 20s));
  // A second screen later in the run reads the kept result.
  auto second = std::make_unique<UpdateScreen>(*h.container);
  // Packing the screen under the shown window fills it within this call, and the kept result
  // arrives at once. That is why its body can be checked below without waiting.
  w.root->pack_start(*second, Gtk::PACK_SHRINK);
  second->show();
  EXPECT_EQ(second->body(), UpdateScreen::Body::upToDate);
  EXPECT_FALSE(banner->shown());
  // The first screen, the banner and the second screen all read the release, yet only one request
  // has gone out.
  EXPECT_EQ(h.asked(), 1u);

  ASSERT_NE(first->statusButton(), nullptr);
  EXPECT_EQ(first->statusButton()->labelText(), "Check again");
  EXPECT_FALSE(first->statusButton()->busy());
  ASSERT_TRUE(test::waitForFrame(GTK_WIDGET(w.window.window())));
  ASSERT_TRUE(test::clickWidget(*first->statusButton()));
  // The button is fetched from the screen each time, never kept in a variable, because a rebuilt
  // body brings a new button or none.
  ASSERT_TRUE(test::pumpUntil([&] { return first->statusButton() && first->statusButton()->busy(); }, 10s));
  EXPECT_TRUE(first->statusButton()->showingSpinner());
  EXPECT_FALSE(first->statusButton()->get_sensitive());
  // Only the first screen's button was pressed. The second turns busy too, as both follow the same
  // provider.
  EXPECT_TRUE(second->statusButton()->busy());
  ASSERT_TRUE(test::pumpUntil([&] { return !first->statusButton()->busy(); }, 20s));
  EXPECT_EQ(first->body(), UpdateScreen::Body::upToDate);
  EXPECT_EQ(h.asked(), 2u);
  // This screen belongs to the unique_ptr and not to the box, so it is taken down here, ahead of
  // the window and the container it uses.
  second.reset();
}

TEST_F(UpdaterUi, RetryAfterAFailedCheckKeepsTheErrorBodyBusyThenShowsTheUpdate) {
  test::PrivateDisplay display;
  UpdaterHarness h("1.4.0", "140");
  // A 200 whose body is a list instead of a release counts as a failed check. The good reply is
  // held back for 800 ms so that the retry can be seen running.
  h.serve({Reply::json(200, "[]"), [] {
             auto slow = Reply::json(200, kRelease);
             slow.delay = 800ms;
             return slow;
           }()});
  ScreenWindow w;
  auto* screen = Gtk::manage(new UpdateScreen(*h.container));
  w.add(*screen);
  ASSERT_TRUE(w.window.showAndWait());
  ASSERT_TRUE(test::pumpUntil([&] { return screen->body() == UpdateScreen::Body::checkFailed; }, 20s));
  ASSERT_EQ(screen->statusButton()->labelText(), "Retry");
  ASSERT_TRUE(test::waitForFrame(GTK_WIDGET(w.window.window())));
  ASSERT_TRUE(test::clickWidget(*screen->statusButton()));
  ASSERT_TRUE(test::pumpUntil([&] { return screen->statusButton() && screen->statusButton()->busy(); }, 10s));
  // The retry has no earlier result to show, and the screen must not drop back to "checking": the
  // error body stays, with its button busy.
  EXPECT_EQ(screen->body(), UpdateScreen::Body::checkFailed);
  ASSERT_TRUE(test::pumpUntil([&] { return screen->body() == UpdateScreen::Body::update; }, 20s));
}

TEST_F(UpdaterUi, OpenDownloadPageDeliversHttpsAndRefusesOtherAddresses) {
  struct Case {
    const char* url;
    bool opens;
  };
  // Only the https address may reach the handler. Plain http, an empty address and a script
  // address still give an update body with a button, and the refusal comes at the press.
  const Case cases[] = {
      {"https://dl.quorvane.example/linux", true},
      {"http://dl.quorvane.example/linux", false},
      {"", false},
      {"javascript:alert(1)", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    test::PrivateDisplay display;
    kHandler.clear();
    UpdaterHarness h("1.4.0", "140");
    // The doubled braces are fmt's escape for literal ones; the single pair inside the quotes
    // takes the address.
    h.serve(Reply::json(200, fmt::format(R"({{"version":"1.5.0","build_number":150,"installer_url":"{}"}})", c.url)));
    ScreenWindow w;
    auto* screen = Gtk::manage(new UpdateScreen(*h.container));
    w.add(*screen);
    ASSERT_TRUE(w.window.showAndWait());
    ASSERT_TRUE(test::pumpUntil([&] { return screen->body() == UpdateScreen::Body::update; }, 20s));
    auto* area = screen->actionArea();
    ASSERT_TRUE(test::waitForFrame(GTK_WIDGET(w.window.window())));
    ASSERT_TRUE(test::clickWidget(*area->button()));
    if (c.opens) {
      // The launch goes through the desktop's own mechanism, so the address arrives some time
      // after the click and has to be waited for.
      ASSERT_TRUE(test::pumpUntil([&] { return kHandler.received().size() == 1; }, 20s));
      EXPECT_EQ(kHandler.received(), std::vector<std::string>{c.url});
      EXPECT_FALSE(area->openFailed());
    } else {
      // Waiting for the failure first shows that the press was handled. Without that, an empty
      // record could just mean that the click had missed.
      ASSERT_TRUE(test::pumpUntil([&] { return area->openFailed(); }, 10s));
      // Give a launch that should not happen the time it would have taken.
      EXPECT_FALSE(kHandler.waitForCount(1, 1500ms));
      if (std::string_view(c.url).starts_with("http:")) w.shoot("open-failed-http");
    }
  }
}

TEST_F(UpdaterUi, TheBannerOpensTheScreenAndADismissalLastsAsLongAsTheBanner) {
  test::PrivateDisplay display;
  UpdaterHarness h("1.4.0", "140");
  h.serve(Reply::json(200, kRelease));
  std::vector<std::string> routes;
  ScreenWindow w;
  auto* banner = Gtk::manage(new HomeUpdateBanner(*h.container, [&](const std::string& r) { routes.push_back(r); }));
  w.add(*banner, false);
  ASSERT_TRUE(w.window.showAndWait());
  ASSERT_TRUE(test::pumpUntil([&] { return banner->shown(); }, 20s));
  ASSERT_TRUE(test::waitForFrame(GTK_WIDGET(w.window.window())));
  // A point near the left edge, so that the press lands on the banner and not on its close button.
  ASSERT_TRUE(test::clickWidgetAt(banner->pressArea(), 30, 20));
  ASSERT_TRUE(test::pumpUntil([&] { return routes.size() == 1; }, 10s));
  EXPECT_EQ(routes[0], "/update");
  ASSERT_TRUE(test::clickWidget(*banner->closeButton()));
  ASSERT_TRUE(test::pumpUntil([&] { return !banner->shown(); }, 10s));
  EXPECT_TRUE(banner->dismissed());
  EXPECT_EQ(routes.size(), 1u);  // the close button did not also press the banner
  // A new home builds a new banner: it shows again.
  w.root->remove(*banner);
  // Uses the same container as the first banner. That it shows again proves the dismissal is kept
  // in the banner object and not with the check's result.
  auto* again = Gtk::manage(new HomeUpdateBanner(*h.container, {}));
  w.add(*again, false);
  again->show();
  EXPECT_TRUE(test::pumpUntil([&] { return again->shown(); }, 10s));
  // The new banner read the kept result and sent no second request.
  EXPECT_EQ(h.asked(), 1u);
}

TEST_F(UpdaterUi, ABannerHidesForEveryResultWithoutAnUpdate) {
  // Four ways to have no update: no release, a server error, a build equal to the installed 140,
  // and a newer build whose `mandatory` is a string instead of a boolean. The last shows that a
  // malformed release is not offered even though 150 is above 140.
  const Reply replies[] = {Reply::json(404, "{}"), Reply::json(500, "{}"), Reply::json(200, R"({"build_number":140})"),
                           Reply::json(200, R"({"mandatory":"yes","build_number":150})")};
  for (const auto& reply : replies) {
    UpdaterHarness h("1.4.0", "140");
    h.serve(reply);
    ScreenWindow w;
    auto* banner = Gtk::manage(new HomeUpdateBanner(*h.container, {}));
    w.add(*banner, false);
    ASSERT_TRUE(w.window.showAndWait());
    // A hidden banner is also what there is before the check ends, so the test waits for the check
    // itself. runPending() then lets the queued work run before the banner is looked at.
    auto checking = h.container->read(latestReleaseProvider.future());
    test::pumpUntil([&] { return checking.isReady(); }, 20s);
    async::runPending();
    EXPECT_FALSE(banner->shown()) << reply.body;
  }
}

TEST_F(UpdaterUi, TheBannerSubtitleFollowsTheInstall) {
  const auto& en = *appLEn();
  const auto& ru = *appLRu();
  AppRelease release;
  release.version = "1.5.0";
  using P = UpdateInstallPhase;
  // 455 of 1000 is 45.5 %, shown as 45: the percentage is cut off, not rounded up. With a total of
  // 0 there is nothing to divide by, so the text goes without a number. Verifying reads like
  // downloading, and the phases after it fall back to the "ready" text.
  EXPECT_EQ(homeBannerSubtitle(en, release, {P::downloading, 455, 1'000}), "Downloading… 45%");
  EXPECT_EQ(homeBannerSubtitle(ru, release, {P::downloading, 455, 1'000}), "Загрузка… 45%");
  EXPECT_EQ(homeBannerSubtitle(en, release, {P::downloading, 455, 0}), "Downloading…");
  EXPECT_EQ(homeBannerSubtitle(en, release, {P::verifying}), "Downloading…");
  EXPECT_EQ(homeBannerSubtitle(en, release, {P::installerOpen}), "Version 1.5.0 is ready to install");
  EXPECT_EQ(homeBannerSubtitle(en, release, {P::failed}), "Version 1.5.0 is ready to install");
}

TEST_F(UpdaterUi, ASelfInstallingReleaseShowsProgressThenTheFailureOfThisPlatform) {
  test::PrivateDisplay display;
  UpdaterHarness h("1.4.0", "140");
  AppRelease release;
  release.version = "1.5.0";
  release.buildNumber = 150;
  // This mode gives the area a "Download & install" button in place of the one that opens a page.
  // The release is handed over directly, so no server reply is needed.
  release.installMode = "self";
  ScreenWindow w;
  auto* area = Gtk::manage(new UpdateActionArea(*h.container, release));
  area->set_margin_start(16);
  area->set_margin_end(16);
  w.add(*area, false);
  ASSERT_TRUE(w.window.showAndWait());
  ASSERT_NE(area->button(), nullptr);
  EXPECT_EQ(area->button()->labelText(), "Download & install");
  EXPECT_EQ(area->progress(), nullptr);

  // Reports as a platform installer would send them.
  auto install = h.container->read(updateInstallProvider.notifier());
  // Phase 0 begins the download and phase 1, further down, the verification. The reports go
  // straight to the notifier, and the area follows within the same call, so nothing has to be
  // pumped in between.
  install->onInstallerPhase(0);
  // 1,572,864 bytes are 1.5 MB and 10,485,760 are 10 MB at 1024 * 1024 each, which makes 15 % and
  // a bar target of 0.15.
  install->onDownloadProgress(1'572'864, 10'485'760);
  ASSERT_NE(area->progress(), nullptr);
  EXPECT_EQ(area->progress()->labelText(), "Downloading…");
  EXPECT_EQ(area->progress()->percentText(), "15%");
  EXPECT_TRUE(area->progress()->showsDetails());
  EXPECT_EQ(area->progress()->detailsText(), "1.5 MB / 10.0 MB");
  EXPECT_EQ(area->progress()->bar().target(), 0.15);
  EXPECT_EQ(area->button()->labelText(), "Cancel download");
  w.shoot("self-install-downloading");
  install->onInstallerPhase(1);
  EXPECT_EQ(area->progress()->labelText(), "Verifying integrity…");
  // Verification has no byte counts to report, so the details line goes away, and the button turns
  // busy instead of offering to cancel.
  EXPECT_FALSE(area->progress()->showsDetails());
  EXPECT_TRUE(area->button()->busy());

  // Back to idle, then a real press: this platform has no installer.
  install->setState({});
  ASSERT_EQ(area->button()->labelText(), "Download & install");
  ASSERT_TRUE(test::waitForFrame(GTK_WIDGET(w.window.window())));
  ASSERT_TRUE(test::clickWidget(*area->button()));
  ASSERT_TRUE(test::pumpUntil([&] { return area->notice() != nullptr; }, 20s));
  EXPECT_EQ(area->notice()->plainText(), "Couldn't find the update installer.");
  // After the failure the button is back at its first text, so the user can try again with the
  // notice still in view.
  EXPECT_EQ(area->button()->labelText(), "Download & install");
  w.shoot("self-install-failed");
}

}  // namespace
}  // namespace qv
