// The kit's controls on one page, in both palettes, written as PNGs into the build tree
// (kit-gallery/) for a person to look at.

#include <gtest/gtest.h>
#include "qv_build_paths.h"
#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/drawingarea.h>
#include <gtkmm/label.h>
#include <pangomm/fontdescription.h>

#include <fmt/format.h>

#include <filesystem>
#include <vector>

#include "platform/anim/animation_scale.h"
#include "support/app_look.h"
#include "support/gtk_test.h"
#include "ui/kit/app_palette.h"
#include "ui/kit/dialogs.h"
#include "ui/kit/fonts.h"
#include "ui/kit/frames.h"
#include "ui/kit/motion_boxes.h"
#include "ui/kit/overlay_host.h"
#include "ui/kit/tab_bar.h"
#include "ui/kit/toast.h"

namespace qv {
namespace {

// Every call returns the same path and creates the directory if needed; create_directories accepts
// one that is already there, so it can run before each picture.
std::string galleryDir() {
  const std::string dir = fmt::format("{}/kit-gallery", QV_BINARY_DIR);
  std::filesystem::create_directories(dir);
  return dir;
}

// Every colour of the palette with its name.
class Swatches : public Gtk::DrawingArea {
 public:
  // Six rows of 34 px and a 4 px top margin make 208 px. The width of -1 leaves that side to the
  // container. A further row of colours needs a larger factor here.
  Swatches() { set_size_request(-1, 6 * 34 + 4); }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
    // Asked at each draw and not in the constructor, because the widget is built before it is
    // placed under the palette scope.
    const AppPalette& p = paletteOf(*this);
    // The order here is the order on the page, left to right and three to a row. The loop below
    // counts to a literal 18, so an entry added or removed must change that bound as well.
    const std::pair<const char*, Argb> rows[] = {
        {"background", p.background}, {"surface", p.surface},         {"surfaceRaised", p.surfaceRaised},
        {"surfaceHigh", p.surfaceHigh}, {"textPrimary", p.textPrimary}, {"textSecondary", p.textSecondary},
        {"textMuted", p.textMuted},   {"textFaint", p.textFaint},     {"border", p.border},
        {"borderStrong", p.borderStrong}, {"inverseFill", p.inverseFill}, {"onInverse", p.onInverse},
        {"overlay", p.overlay},       {"success", p.success},         {"warning", p.warning},
        {"danger", p.danger},         {"skeletonBase", p.skeletonBase}, {"skeletonHighlight", p.skeletonHighlight}};
    // Takes 4 px off each side and splits the rest into three columns: an allocation of 448 px
    // gives (448 - 8) / 3, about 146.7 px each.
    const double w = (get_allocated_width() - 8) / 3.0;
    auto layout = create_pango_layout("");
    for (int i = 0; i < 18; ++i) {
      // The remainder picks the column and the integer quotient the row: i = 7 is column 1, row 2,
      // so x = 4 + w and y = 4 + 68 = 72.
      const double x = 4 + (i % 3) * w;
      const double y = 4 + (i / 3) * 34.0;
      setSourceArgb(cr, rows[i].second);
      cr->rectangle(x, y, 26, 26);
      cr->fill();
      setSourceArgb(cr, p.borderStrong);
      cr->set_line_width(1);
      // Cairo centres a stroke on its path, so a 1 px line must run half a pixel inside the edge
      // to cover whole pixels. The outline then stays within the 26 px square, and a colour close
      // to the page's ground still shows its extent.
      cr->rectangle(x + 0.5, y + 0.5, 25, 25);
      cr->stroke();
      // The one layout serves all the names: set_markup replaces both the text and the attributes
      // of the round before.
      layout->set_markup(monoTextStyle(*this, 8.5, {.colour = p.textSecondary}).markup(rows[i].first));
      cr->move_to(x + 32, y + 6);
      setSourceArgb(cr, p.textSecondary);
      layout->show_in_cairo_context(cr);
    }
    // False lets the draw signal go on to its other handlers.
    return false;
  }
};

// One window with the whole page in it, built and shown by the constructor, so a test can shoot it
// at once. Members are destroyed in reverse order, which ends the controllers before `holder`, the
// widget they were made with.
struct Gallery {
  test::TestWindow window{480, 860};
  ReduceMotionScope* scope = Gtk::manage(new ReduceMotionScope());
  OverlayHost* host = Gtk::manage(new OverlayHost());
  CenteredContentFrame* frame = Gtk::manage(new CenteredContentFrame());
  Gtk::Box* page = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 10));
  ShellTabBar* tabs = nullptr;
  // Never packed into the page; it only gives the three controllers a widget to be built on.
  Gtk::Box holder;
  std::unique_ptr<anim::AnimationController> half, scale, turn;

  // Fills the page first, then nests it from the inside out: page in frame, frame in overlay host,
  // host in palette scope, scope in window. The toasts and the dialog of the test find their
  // overlay through this chain, starting at `page`.
  explicit Gallery(const AppPalette& palette, const std::string& title) {
    applyPaletteCss(palette);
    setPaletteScope(*scope, palette);
    page->set_margin_start(16);
    page->set_margin_end(16);
    page->set_margin_top(16);
    auto* heading = Gtk::manage(new Gtk::Label());
    // The title goes into the Pango markup as it is, so it must not contain a bare ampersand or
    // angle bracket.
    heading->set_markup(fmt::format("<span size=\"x-large\" weight=\"600\">{}</span>", title));
    heading->set_xalign(0);
    page->pack_start(*heading, Gtk::PACK_SHRINK);
    page->pack_start(*Gtk::manage(new Swatches()), Gtk::PACK_SHRINK);

    auto* texts = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12));
    for (auto [cls, text] : std::vector<std::pair<const char*, const char*>>{
             {"qv-text-primary", "Primary"}, {"qv-text-secondary", "Secondary"}, {"qv-text-muted", "Muted"},
             {"qv-text-faint", "Faint"}, {"qv-success", "Connected"}, {"qv-danger", "Failed"}}) {
      auto* l = Gtk::manage(new Gtk::Label(text));
      l->get_style_context()->add_class(cls);
      texts->pack_start(*l, Gtk::PACK_SHRINK);
    }
    page->pack_start(*texts, Gtk::PACK_SHRINK);
    auto* mono = Gtk::manage(new Gtk::Label());
    // Not yet under the palette scope: the colour is given.
    mono->set_markup(monoTextStyle(*page, 13, {.colour = palette.textPrimary}).markup("10.0.0.2:1080  ·  12.4 MB  ·  00:42:17"));
    mono->set_xalign(0);
    page->pack_start(*mono, Gtk::PACK_SHRINK);

    auto* buttons = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 6));
    auto* text = Gtk::manage(new Gtk::Button("Cancel"));
    text->get_style_context()->add_class("qv-text-button");
    auto* action = Gtk::manage(new Gtk::Button("Reconnect"));
    action->get_style_context()->add_class("qv-dialog-action");
    auto* danger = Gtk::manage(new Gtk::Button("Delete"));
    danger->get_style_context()->add_class("qv-dialog-action");
    danger->get_style_context()->add_class("qv-destructive");
    buttons->pack_start(*text, Gtk::PACK_SHRINK);
    buttons->pack_start(*action, Gtk::PACK_SHRINK);
    buttons->pack_start(*danger, Gtk::PACK_SHRINK);
    page->pack_start(*buttons, Gtk::PACK_SHRINK);

    // The moving boxes, caught mid-way.
    half = std::make_unique<anim::AnimationController>(holder, anim::AnimationController::Options{.value = 0.5});
    scale = std::make_unique<anim::AnimationController>(holder, anim::AnimationController::Options{.value = 0.8});
    turn = std::make_unique<anim::AnimationController>(holder, anim::AnimationController::Options{.value = 0.125});
    auto* boxes = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 18));
    auto icon = [](const char* name) {
      // The label's text is the icon's own name, so the picture depends on the icon font being
      // loaded. Pango counts this size in 1024ths of a point: 22000 is about 21.5 pt.
      auto* l = Gtk::manage(new Gtk::Label());
      l->set_markup(fmt::format("<span font_family=\"{}\" size=\"22000\">{}</span>", kIconFontFamily, name));
      return l;
    };
    auto* fade = Gtk::manage(new FadeRiseBox(half.get()));
    fade->add(*Gtk::manage(new Gtk::Label("fade-rise ½")));
    auto* scaled = Gtk::manage(new AnimatedScaleBox(scale.get()));
    scaled->add(*Gtk::manage(new Gtk::Label("scale 0.8")));
    auto* turned = Gtk::manage(new TurnsBox(turn.get()));
    turned->add(*icon("sync"));
    boxes->pack_start(*fade, Gtk::PACK_SHRINK);
    boxes->pack_start(*scaled, Gtk::PACK_SHRINK);
    boxes->pack_start(*turned, Gtk::PACK_SHRINK);
    for (const char* name : {"cloud_off", "shield", "bolt", "public"}) boxes->pack_start(*icon(name), Gtk::PACK_SHRINK);
    page->pack_start(*boxes, Gtk::PACK_SHRINK);

    // Index 1 makes "Plans" the selected tab. The callback is empty because nothing here taps the
    // bar.
    tabs = Gtk::manage(new ShellTabBar(1, [](int) {},
                                       {{"Home", "home"}, {"Plans", "workspace_premium"},
                                        {"Support", "support_agent", true}, {"Settings", "settings"}}));
    // Packed from the end, so the bar sits at the bottom of the page whatever height the rows
    // above take.
    page->pack_end(*tabs, Gtk::PACK_SHRINK);

    frame->add(*page);
    host->setView(*frame);
    scope->add(*host);
    window.setChild(GTK_WIDGET(scope->gobj()));
    // A fatal gtest assertion cannot be used in a constructor, so a window that fails to show is
    // recorded here and the test carries on.
    EXPECT_TRUE(window.showAndWait());
  }

  // Runs the pending main loop work first, so that layout changes queued by the last step are in
  // the picture. A second call with the same name writes to the same path.
  void shoot(const std::string& name) {
    test::pumpPending();
    const std::string path = fmt::format("{}/{}.png", galleryDir(), name);
    EXPECT_TRUE(test::writeWidgetPng(GTK_WIDGET(window.window()), path)) << path;
    // A nearly empty page compresses to very little, so the size limit catches a picture without
    // its controls. If no file was written, file_size throws, and gtest reports that as a failure
    // too.
    EXPECT_GT(std::filesystem::file_size(path), 10000u) << path;
  }
};

class KitGallery : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    // The animation scale and the current toast are process-wide, so what an earlier test left
    // there must go before the page is built.
    anim::resetAnimationScaleForTests();
    resetToastsForTests();
    // A fatal failure in SetUp keeps the test body from running, so no pictures are made with
    // substitute fonts.
    ASSERT_TRUE(test::useAppFonts());
  }
  void TearDown() override { resetToastsForTests(); }
};

TEST_P(KitGallery, PaletteTabBarToastAndDialog) {
  const bool dark = GetParam();
  const std::string mode = dark ? "dark" : "light";
  Gallery g(dark ? AppPalette::dark() : AppPalette::light(), fmt::format("Kit gallery · {}", mode));

  // The bundled families are the ones Pango picks.
  for (const char* family : {kTextFontFamily, kMonoFontFamily, kIconFontFamily, kFilledIconFontFamily}) {
    // Pango answers with the closest font it has when a family is missing, so a loaded font proves
    // nothing by itself. Comparing the family it reports is the real check.
    auto font = g.page->get_pango_context()->load_font(Pango::FontDescription(fmt::format("{} 12", family)));
    ASSERT_TRUE(font);
    EXPECT_EQ(font->describe().get_family(), family);
  }

  // A minute is far longer than the waiting below, so the toast cannot time out before its picture
  // is taken.
  auto toast = showToast(toastsOf(*g.page), "Changes take effect on the next connection.",
                         {.action = ToastAction{"Reconnect", [] {}}, .duration = std::chrono::seconds(60),
                          .tone = QuToastTone::success});
  // Both conditions are needed: the value can pass through 1.0 while the spring is still moving,
  // and a picture taken then would show the card out of place.
  ASSERT_TRUE(test::pumpUntil([&] {
    auto& v = toast->state->visibility();
    return !v.isAnimating() && v.value() == 1.0;
  }));
  g.shoot(fmt::format("gallery-{}", mode));

  // A second toast pushes out the first, so the wait covers both halves: the old entry has left
  // the overlay and the new card has come to rest.
  auto failure = showToast(toastsOf(*g.page), "Couldn't attach the file", {.tone = QuToastTone::failure});
  ASSERT_TRUE(test::pumpUntil([&] {
    return toast->overlayEntry == nullptr && failure->state && !failure->state->visibility().isAnimating();
  }));
  auto answer = showConfirmDialog(*g.page, "All notifications will be removed.", "Delete",
                                  {.title = std::string("Delete all notifications?"), .destructive = true});
  // The last open route is the newest, here the dialog just opened. The picture waits until it has
  // stopped moving.
  ASSERT_TRUE(test::pumpUntil([&] { return !ModalRoute::openRoutes().back()->animation().isAnimating(); }));
  g.shoot(fmt::format("dialog-{}", mode));
  // Closes the dialog without pressing a button, which has to count as a refusal.
  ModalRoute::openRoutes().back()->dismiss();
  ASSERT_TRUE(test::pumpUntil([&] { return answer.isReady(); }));
  EXPECT_FALSE(answer.value());
}

// The generator's names end up in the test names, so one mode can be run alone:
// Modes/KitGallery.PaletteTabBarToastAndDialog/dark.
INSTANTIATE_TEST_SUITE_P(Modes, KitGallery, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "dark" : "light"; });

}  // namespace
}  // namespace qv
