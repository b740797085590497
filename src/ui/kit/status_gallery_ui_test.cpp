// The animated controls and the status, empty and loading views on sheets, in both palettes and
// both languages, written as PNGs under the build tree for a person to look at.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>

#include <filesystem>
#include <functional>
#include <string>

#include "platform/anim/animation_scale.h"
#include "service/errors/api_error.h"
#include "shell/l10n/app_l.h"
#include "support/app_look.h"
#include "support/gtk_test.h"
#include "ui/kit/animated_controls.h"
#include "ui/kit/app_palette.h"
#include "ui/kit/code_caret_blink.h"
#include "ui/kit/connection_gate.h"
#include "ui/kit/status_views.h"

namespace qv {
namespace {

// The gate that holds a sheet's widgets. It is given an action that does nothing and paints its
// own background, so the picture has the palette's colour behind the views.
class ConnectedGate : public ConnectionGate {
 public:
  ConnectedGate() {
    setAction([] {});
  }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
    // The background has to be painted before the base class draws, or it would cover what the
    // base class draws.
    setSourceArgb(cr, paletteOf(*this).background);
    cr->paint();
    return ConnectionGate::on_draw(cr);
  }
};

// One page of widgets in a window, nested as window, gate, page. The gate and the page are
// managed, so their parents own them and the sheet keeps plain pointers. Widgets are added first
// and shoot is called last, since it shows the window and takes the picture.
struct Sheet {
  test::TestWindow window{480, 1400};
  ConnectedGate* gate = Gtk::manage(new ConnectedGate());
  Gtk::Box* page = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 10));

  explicit Sheet(const test::Look& look) {
    const AppPalette& palette = look.palette();
    applyPaletteCss(palette);
    // Palette and language are set on the gate, above everything that add puts on the page, so the
    // views need no settings of their own.
    setPaletteScope(*gate, palette);
    setAppLScope(*gate, look.texts());
    gate->set_app_paintable(true);
    page->set_margin_start(16);
    page->set_margin_end(16);
    page->set_margin_top(12);
    gate->add(*page);
    window.setChild(GTK_WIDGET(gate->gobj()));
  }
  void add(Gtk::Widget* widget) { page->pack_start(*widget, Gtk::PACK_SHRINK); }
  // settled: true once the entry animations on the sheet have come to rest.
  void shoot(const std::string& name, const std::function<bool()>& settled) {
    // The order matters: the window is shown, the animations are given time to settle, and a frame
    // is awaited before the picture is written. A failed ASSERT ends only this function, and the
    // calling test goes on after it.
    ASSERT_TRUE(window.showAndWait());
    ASSERT_TRUE(test::pumpUntil(settled));
    ASSERT_TRUE(test::waitForFrame(GTK_WIDGET(window.window())));
    const std::string path = test::shotsDirectory("kit-status") + "/" + name + ".png";
    ASSERT_TRUE(test::writeWidgetPng(GTK_WIDGET(window.window()), path));
    EXPECT_GT(std::filesystem::file_size(path), 10000u) << path;
  }
};

// Runs once for each look, a pairing of palette and language. The app's fonts are required, and
// gtest skips the body if SetUp fails to load them.
class StatusGallery : public ::testing::TestWithParam<test::Look> {
 protected:
  void SetUp() override {
    anim::resetAnimationScaleForTests();
    ASSERT_TRUE(test::useAppFonts());
  }
};

TEST_P(StatusGallery, EveryViewOnOneSheet) {
  const test::Look& look = GetParam();
  const bool russian = look.russian;
  const std::string name = look.paletteAndLanguage();
  Sheet s(look);
  // The errors are made as exception pointers without being thrown, as the views take them in that
  // form. Two kinds are shown: no connection in the full view and a server's 503 in the compact
  // one.
  const auto network = std::make_exception_ptr(ApiNetworkException("x", ApiErrorKind::noConnection));
  s.add(Gtk::manage(new ErrorRetryView(network, {.retry = [] {}})));
  s.add(Gtk::manage(new ErrorRetryView(std::make_exception_ptr(ApiServerException("x", 503)),
                                       {.retry = [] {}, .compact = true})));
  s.add(Gtk::manage(new InlineLoadError([] {})));
  auto* ends = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 24));
  ends->set_halign(Gtk::ALIGN_CENTER);
  // The same button twice, once with default flags and once with the second flag set, to show two
  // of its states side by side.
  ends->pack_start(*Gtk::manage(new ShowMoreButton(PagedListFlags{}, [] {})), Gtk::PACK_SHRINK);
  ends->pack_start(*Gtk::manage(new ShowMoreButton(PagedListFlags{false, true, false}, [] {})), Gtk::PACK_SHRINK);
  s.add(ends);
  auto* empties = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 24));
  empties->set_halign(Gtk::ALIGN_CENTER);
  empties->pack_start(*Gtk::manage(new EmptyStateView(
                          "inbox", russian ? "Пока пусто" : "Nothing here yet",
                          {.subtitle = std::string(russian ? "Здесь появятся устройства" : "Devices will show up here"),
                           .actionLabel = std::string(russian ? "Добавить" : "Add"), .actionIcon = std::string("add"),
                           .action = [] {}})),
                      Gtk::PACK_SHRINK);
  // Unlike the first empty view, this one is compact and has an action label but no action.
  empties->pack_start(*Gtk::manage(new EmptyStateView("search_off", russian ? "Ничего" : "No matches",
                                                      {.actionLabel = std::string("—"), .compact = true})),
                      Gtk::PACK_SHRINK);
  s.add(empties);
  auto* art = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 0));
  art->set_halign(Gtk::ALIGN_CENTER);
  art->pack_start(*Gtk::manage(new IllustratedEmptyState(russian ? "Подарков нет" : "No gifts", EmptyIllustration::gifts,
                                                         std::string(russian ? "Пока ничего" : "Nothing yet"))),
                  Gtk::PACK_SHRINK);
  art->pack_start(*Gtk::manage(new EmptyStateIllustration(EmptyIllustration::news, 100)), Gtk::PACK_SHRINK);
  art->pack_start(*Gtk::manage(new EmptyStateIllustration(EmptyIllustration::subscriptions, 100)), Gtk::PACK_SHRINK);
  s.add(art);
  auto* skeletons = Gtk::manage(new SkeletonList(2, 36));
  // A width of -1 leaves the width to the layout; only the height is fixed, at 130.
  skeletons->set_size_request(-1, 130);
  s.add(skeletons);

  auto* motion = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 14));
  motion->set_halign(Gtk::ALIGN_CENTER);
  motion->pack_start(*Gtk::manage(new TypingDots()), Gtk::PACK_SHRINK);
  // The two dots differ in colour and in the flag, which is true for the first and false for the
  // second.
  motion->pack_start(*Gtk::manage(new StatusPulseDot(&AppPalette::success, true)), Gtk::PACK_SHRINK);
  motion->pack_start(*Gtk::manage(new StatusPulseDot(&AppPalette::danger, false)), Gtk::PACK_SHRINK);
  motion->pack_start(*Gtk::manage(new MiniSpinner()), Gtk::PACK_SHRINK);
  motion->pack_start(*Gtk::manage(new Spinner(20, 2)), Gtk::PACK_SHRINK);
  motion->pack_start(*Gtk::manage(new SkeletonBox(90, 14, 7)), Gtk::PACK_SHRINK);
  motion->pack_start(*Gtk::manage(new RollingText("1 234,60", {.size = 22, .weight = 600})), Gtk::PACK_SHRINK);
  s.add(motion);
  auto* stars = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 2));
  stars->set_halign(Gtk::ALIGN_CENTER);
  for (int i = 1; i <= 5; ++i) {
    // The second argument is true for stars 1 to 4 and false for star 5, so both states of a star
    // are in the row.
    stars->pack_start(*Gtk::manage(new RatingStar(i, i <= 4, 26, 0, &AppPalette::warning, fmt::format("{}", i))),
                      Gtk::PACK_SHRINK);
  }
  s.add(stars);
  auto* press = Gtk::manage(new PressScale(4));
  auto* card = Gtk::manage(new Gtk::Button(russian ? "Нажимаемая поверхность" : "A pressable surface"));
  card->set_size_request(-1, 50);
  press->setChild(*card);
  s.add(press);
  auto* line = Gtk::manage(new CodeErrorLine());
  // The text is set before the line is made visible, so the line already has something to fade in.
  line->setError(std::string(russian ? "Неверный код" : "Wrong code"));
  line->setErrorVisible(true);
  s.add(line);
  // Only the fade of the error line is awaited. The spinner on the sheet repeats without end, so
  // waiting for everything to stand still would never finish. It is caught at whatever point it
  // has reached, and two runs need not give identical pictures.
  s.shoot("views-" + name, [&] { return line->crossFade() >= 1.0; });

  // The splash page at 480 × 900 once its ring has faded in.
  test::TestWindow splashWindow{480, 900};
  // The splash page is in a window of its own, outside the sheet's gate, so it inherits no palette
  // from there and needs its own scope.
  auto* splash = Gtk::manage(new SplashScreen(Gtk::manage(new Gtk::Label("Q"))));
  setPaletteScope(*splash, look.palette());
  splashWindow.setChild(GTK_WIDGET(splash->gobj()));
  ASSERT_TRUE(splashWindow.showAndWait());
  // The ring is given up to ten seconds to become fully opaque; a picture taken earlier would show
  // it faint or not at all.
  ASSERT_TRUE(test::pumpUntil([&] { return splash->spinnerOpacity() >= 1.0; }, std::chrono::seconds(10)));
  ASSERT_TRUE(test::waitForFrame(GTK_WIDGET(splashWindow.window())));
  ASSERT_TRUE(test::writeWidgetPng(GTK_WIDGET(splashWindow.window()),
                                   test::shotsDirectory("kit-status") + "/splash-" + name + ".png"));
}

// The look's name serves as the test's suffix, while the picture names are built from its palette
// and language, so the looks do not overwrite each other's files.
INSTANTIATE_TEST_SUITE_P(Looks, StatusGallery, test::everyLook(), test::lookName);

}  // namespace
}  // namespace qv
