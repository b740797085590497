// The television's controls in real windows on a private display, driven by xdotool keys and
// clicks: the ring follows keys and pointer, activation keys and clicks run the action, the
// switch tile takes the switch's clicks, the choice page focuses its current choice; and a
// sheet of every control in both palettes and languages at a television's size.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <gtkmm/box.h>
#include <gtkmm/window.h>

#include <cairomm/surface.h>

#include <string>
#include <vector>

#include "platform/anim/animation_scale.h"
#include "shell/l10n/app_l.h"
#include "shell/theme/app_theme.h"
#include "support/app_look.h"
#include "support/gtk_test.h"
#include "support/x_input.h"
#include "ui/kit/app_palette.h"
#include "ui/kit/frames.h"
#include "ui/kit/tv/tv_controls.h"

namespace qv {
namespace {

class TvControls : public ::testing::Test {
 protected:
  void SetUp() override {
    anim::resetAnimationScaleForTests();
    ASSERT_TRUE(test::useAppFonts());
  }
};

TvFocusButton* focusedTvButton(GtkWindow* window) {
  GtkWidget* focus = gtk_window_get_focus(window);
  return focus ? dynamic_cast<TvFocusButton*>(Glib::wrap(focus)) : nullptr;
}

// A settings-like page: a radio tile that takes the first focus, a switch, a navigation and an
// action tile, each counting what it was asked to do.
struct TilePage {
  std::vector<bool> switched;
  int radioTaps = 0, navTaps = 0, actionTaps = 0;
  TvRadioTile* radio = nullptr;
  TvSwitchTile* toggle = nullptr;
  TvNavTile* nav = nullptr;
  TvActionTile* action = nullptr;
  TvScaffold* page = nullptr;

  explicit TilePage(bool ru = false) {
    auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 8));
    column->pack_start(*Gtk::manage(new TvHeader(ru ? "Настройки" : "Settings")), Gtk::PACK_SHRINK);
    column->pack_start(*Gtk::manage(new TvSectionLabel(ru ? "Внешний вид" : "Appearance")), Gtk::PACK_SHRINK);
    radio = Gtk::manage(new TvRadioTile(ru ? "Тёмная" : "Dark", std::nullopt, true, [this] { ++radioTaps; }, true));
    toggle = Gtk::manage(new TvSwitchTile({.title = ru ? "Аварийный выключатель" : "Kill switch",
                                           .subtitle = ru ? "Блокировать трафик без VPN" : "Block traffic outside the VPN",
                                           .leading = Gtk::manage(new IconGlyph("shield", 26)),
                                           .value = false,
                                           .onChanged = [this](bool v) {
                                             switched.push_back(v);
                                             toggle->setValue(v);
                                           }}));
    nav = Gtk::manage(new TvNavTile(ru ? "Приложения" : "Apps", ru ? "Все через VPN" : "All through the VPN",
                                    [this] { ++navTaps; }));
    action = Gtk::manage(new TvActionTile(ru ? "Выйти" : "Sign out", std::nullopt, "logout", [this] { ++actionTaps; }, true));
    for (Gtk::Widget* w : std::vector<Gtk::Widget*>{radio, toggle, nav, action}) column->pack_start(*w, Gtk::PACK_SHRINK);
    page = Gtk::manage(new TvScaffold(*column));
  }
};

Gtk::EventBox* themed(Gtk::Widget& child, const AppPalette& palette, bool ru, bool reduceMotion = false) {
  auto* scope = Gtk::manage(new Gtk::EventBox());
  setPaletteScope(*scope, palette);
  setAppLScope(*scope, ru ? appLRu() : appLEn());
  if (reduceMotion) setAnimationsDisabledScope(*scope, true);
  scope->add(child);
  return scope;
}

TEST_F(TvControls, PointerHidesTheRingKeysShowItAndActivationKeysAndClicksPress) {
  test::PrivateDisplay display;
  test::TestWindow window{1280, 720};
  TilePage tiles;
  window.setChild(GTK_WIDGET(themed(*tiles.page, AppPalette::dark(), false)->gobj()));
  ASSERT_TRUE(window.showAndWait());

  // The autofocused tile holds the focus from the start.
  ASSERT_TRUE(test::pumpUntil([&] { return tiles.radio->has_focus(); }));

  // A click on the navigation tile runs it and leaves no ring anywhere.
  ASSERT_TRUE(test::clickWidget(*tiles.nav));
  ASSERT_TRUE(test::pumpUntil([&] { return tiles.navTaps == 1; }));
  ASSERT_TRUE(test::pumpUntil([&] { return tiles.nav->has_focus(); }));
  test::settleDisplay();
  EXPECT_FALSE(tiles.nav->focused());
  EXPECT_FALSE(gtk_window_get_focus_visible(window.window()));

  // A direction key moves the focus and shows the ring on the tile it lands on.
  ASSERT_TRUE(test::pressKeys(*tiles.nav, "Down"));
  ASSERT_TRUE(test::pumpUntil([&] { return tiles.action->focused(); }));
  EXPECT_FALSE(tiles.nav->focused());
  ASSERT_TRUE(test::pumpUntil([&] { return tiles.action->focusAmount() == 1.0; }));

  // Past the last tile the focus stays on the page.
  ASSERT_TRUE(test::pressKeys(*tiles.action, "Down"));
  test::settleDisplay();
  ASSERT_TRUE(test::pumpUntil([&] { return focusedTvButton(window.window()) != nullptr; }));
  EXPECT_TRUE(gtk_widget_is_ancestor(gtk_window_get_focus(window.window()), GTK_WIDGET(tiles.page->gobj())));

  // Every activation key presses the focused tile once.
  ASSERT_TRUE(test::pressKeys(*tiles.action, "Up Up Up"));
  ASSERT_TRUE(test::pumpUntil([&] { return tiles.radio->focused(); }));
  int expected = 0;
  for (const char* key : {"Return", "space", "KP_Enter"}) {
    SCOPED_TRACE(key);
    ASSERT_TRUE(test::pressKeys(*tiles.radio, key));
    ++expected;
    ASSERT_TRUE(test::pumpUntil([&] { return tiles.radioTaps == expected; }));
  }
  EXPECT_EQ(tiles.actionTaps, 0);
  EXPECT_EQ(tiles.navTaps, 1);

  // A pointer press hides the ring again.
  ASSERT_TRUE(test::clickWidget(*tiles.radio));
  ASSERT_TRUE(test::pumpUntil([&] { return tiles.radioTaps == expected + 1; }));
  EXPECT_FALSE(tiles.radio->focused());
  EXPECT_TRUE(tiles.radio->has_focus());
}

TEST_F(TvControls, TheSwitchTileTakesItsSwitchsClickAndItsKeysOnceEach) {
  test::PrivateDisplay display;
  test::TestWindow window{1280, 720};
  TilePage tiles;
  window.setChild(GTK_WIDGET(themed(*tiles.page, AppPalette::light(), false)->gobj()));
  ASSERT_TRUE(window.showAndWait());
  EXPECT_FALSE(tiles.toggle->toggle().get_can_focus());

  // On the switch itself, then on the title: one change each, to the negation of the value.
  ASSERT_TRUE(test::clickWidget(tiles.toggle->toggle()));
  ASSERT_TRUE(test::pumpUntil([&] { return tiles.switched.size() == 1; }));
  ASSERT_TRUE(test::clickWidget(tiles.toggle->content().titleLabel()));
  ASSERT_TRUE(test::pumpUntil([&] { return tiles.switched.size() == 2; }));
  ASSERT_TRUE(test::pressKeys(*tiles.toggle, "space"));
  ASSERT_TRUE(test::pumpUntil([&] { return tiles.switched.size() == 3; }));
  test::settleDisplay();
  test::pumpPending();
  EXPECT_EQ(tiles.switched, (std::vector<bool>{true, false, true}));
  EXPECT_TRUE(tiles.toggle->toggle().get_active());
  EXPECT_TRUE(tiles.toggle->value());
}

TEST_F(TvControls, TheRingAnimatesOnlyWhileAnimationsAreOn) {
  for (const bool reduce : {false, true}) {
    SCOPED_TRACE(reduce ? "reduced motion" : "animations on");
    test::PrivateDisplay display;
    test::TestWindow window{1280, 720};
    TilePage tiles;
    window.setChild(GTK_WIDGET(themed(*tiles.page, AppPalette::dark(), false, reduce)->gobj()));
    ASSERT_TRUE(window.showAndWait());
    ASSERT_TRUE(test::pumpUntil([&] { return tiles.radio->has_focus(); }));
    ASSERT_TRUE(test::pressKeys(*tiles.radio, "Down"));
    // Checked in the same main-loop turn that turned the flag on: no frame has run yet.
    double amountWhenShown = -1;
    const auto watch = tiles.toggle->property_has_focus().signal_changed().connect([&] {
      if (tiles.toggle->focused()) amountWhenShown = tiles.toggle->focusAmount();
    });
    ASSERT_TRUE(test::pumpUntil([&] { return tiles.toggle->focused(); }));
    if (amountWhenShown < 0) amountWhenShown = tiles.toggle->focusAmount();
    if (reduce) {
      EXPECT_EQ(amountWhenShown, 1.0);
    } else {
      EXPECT_LT(amountWhenShown, 1.0);
      ASSERT_TRUE(test::pumpUntil([&] { return tiles.toggle->focusAmount() == 1.0; }));
    }
  }
}

// The pixel at (x, y) of the widget drawn alone.
Argb pixelOf(Gtk::Widget& widget, int x, int y) {
  auto surface = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, widget.get_allocated_width(), widget.get_allocated_height());
  auto cr = Cairo::Context::create(surface);
  gtk_widget_draw(widget.gobj(), cr->cobj());
  surface->flush();
  const auto* row = surface->get_data() + y * surface->get_stride();
  return Argb{reinterpret_cast<const std::uint32_t*>(row)[x]};
}

TEST_F(TvControls, AFocusedButtonWithoutTheFillShowsOnlyTheRing) {
  test::PrivateDisplay display;
  test::TestWindow window{640, 360};
  auto* filled = Gtk::manage(new TvFocusButton(*Gtk::manage(new PaletteLabel("Filled")),
                                               {.autofocus = true, .insetX = 30, .insetY = 30, .fillOnFocus = true}));
  auto* plain = Gtk::manage(new TvFocusButton(*Gtk::manage(new PaletteLabel("Plain")),
                                              {.insetX = 30, .insetY = 30, .fillOnFocus = false}));
  auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 20));
  column->pack_start(*filled, Gtk::PACK_SHRINK);
  column->pack_start(*plain, Gtk::PACK_SHRINK);
  window.setChild(GTK_WIDGET(themed(*column, AppPalette::light(), false, true)->gobj()));
  ASSERT_TRUE(window.showAndWait());
  const AppPalette& palette = AppPalette::light();
  // Premultiplied overlay at 45 % over nothing.
  const Argb fill = scaleAlpha(palette.overlay, 0.45);
  for (TvFocusButton* button : {filled, plain}) {
    SCOPED_TRACE(button == filled ? "filled" : "plain");
    button->grab_focus();
    ASSERT_TRUE(test::pressKeys(*button, "shift"));
    ASSERT_TRUE(test::pumpUntil([&] { return button->focused(); }));
    const Argb ring = pixelOf(*button, button->get_allocated_width() / 2, 1);
    EXPECT_EQ(ring, palette.inverseFill);
    const Argb inside = pixelOf(*button, 8, button->get_allocated_height() / 2);
    if (button == filled) {
      EXPECT_EQ(inside.alpha(), fill.alpha());
    } else {
      EXPECT_EQ(inside.alpha(), 0);
    }
  }
}

TEST_F(TvControls, TheChoicePageFocusesAndMarksOnlyTheCurrentChoice) {
  struct Case {
    const char* name;
    int current;
    int expectedIndex;  // -1: none (the toolkit's own order then gives the first focus)
  };
  for (const Case& c : {Case{"second", 2, 1}, Case{"none", 7, -1}}) {
    SCOPED_TRACE(c.name);
    test::PrivateDisplay display;
    test::TestWindow window{1280, 720};
    std::vector<int> chosen;
    auto* page = Gtk::manage(new TvChoiceList<int>("Theme", c.current, {{1, "System"}, {2, "Dark"}, {3, "Light"}},
                                                   [&](const int& v) { chosen.push_back(v); }));
    window.setChild(GTK_WIDGET(themed(*page, AppPalette::dark(), false)->gobj()));
    ASSERT_TRUE(window.showAndWait());
    test::settleDisplay();
    test::pumpPending();
    for (std::size_t i = 0; i < page->tiles().size(); ++i) {
      EXPECT_EQ(page->tiles()[i]->selected(), static_cast<int>(i) == c.expectedIndex) << i;
      EXPECT_EQ(page->tiles()[i]->options().autofocus, static_cast<int>(i) == c.expectedIndex) << i;
    }
    if (c.expectedIndex >= 0) {
      ASSERT_TRUE(test::pumpUntil([&] { return page->tiles()[c.expectedIndex]->has_focus(); }));
      // Choosing does not close the page; the owner hears the value.
      ASSERT_TRUE(test::pressKeys(*page, "Down Return"));
      ASSERT_TRUE(test::pumpUntil([&] { return chosen.size() == 1; }));
      EXPECT_EQ(chosen[0], 3);
      EXPECT_TRUE(page->get_mapped());
    }
  }
}

TEST_F(TvControls, SheetOfEveryControlInBothPalettesAndLanguages) {
  test::PrivateDisplay display;
  const std::string dir = test::shotsDirectory("kit_tv");
  for (const test::Look& look : test::kEveryLook) {
    test::TestWindow window{1280, 720};
    TilePage tiles(look.russian);
    window.setChild(GTK_WIDGET(themed(*tiles.page, look.palette(), look.russian)->gobj()));
    ASSERT_TRUE(window.showAndWait());
    // The ring on the switch tile, shown as keys show it.
    ASSERT_TRUE(test::pumpUntil([&] { return tiles.radio->has_focus(); }));
    ASSERT_TRUE(test::pressKeys(*tiles.radio, "Down"));
    ASSERT_TRUE(test::pumpUntil([&] { return tiles.toggle->focusAmount() == 1.0; }));
    ASSERT_TRUE(test::waitForFrame(GTK_WIDGET(window.window())));
    const std::string path =
        fmt::format("{}/tv_tiles_{}_{}.png", dir, look.dark ? "dark" : "light", look.russian ? "ru" : "en");
    ASSERT_TRUE(test::writeWidgetPng(GTK_WIDGET(window.window()), path));
  }
  test::TestWindow window{1280, 720};
  auto* page = Gtk::manage(new TvChoiceList<int>("Язык", 2, {{1, "Системный"}, {2, "Русский"}, {3, "English"}}, {}));
  window.setChild(GTK_WIDGET(themed(*page, AppPalette::dark(), true)->gobj()));
  ASSERT_TRUE(window.showAndWait());
  ASSERT_TRUE(test::pressKeys(*page, "shift"));
  ASSERT_TRUE(test::pumpUntil([&] { return page->tiles()[1]->focusAmount() == 1.0; }));
  ASSERT_TRUE(test::waitForFrame(GTK_WIDGET(window.window())));
  ASSERT_TRUE(test::writeWidgetPng(GTK_WIDGET(window.window()), dir + "/tv_choice_dark_ru.png"));
}

}  // namespace
}  // namespace qv
