// The settings rows and containers in real windows: clicks through the X server of a private
// display on the switches, the rows, the choice menu and the titled block; the credential row's
// masking and texts; and a sheet of every row in both palettes, in Russian, for a person to
// look at.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <gtkmm/box.h>
#include <gtkmm/entry.h>
#include <gtkmm/eventbox.h>
#include <gtkmm/menuitem.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/anim/animation_scale.h"
#include "shell/l10n/app_l.h"
#include "support/app_look.h"
#include "support/gtk_test.h"
#include "support/widget_lookup.h"
#include "support/x_input.h"
#include "ui/kit/app_palette.h"
#include "ui/kit/badges.h"
#include "ui/kit/buttons.h"
#include "ui/kit/settings_rows.h"
#include "ui/kit/x_pointer_test_helpers.h"

namespace qv {
namespace {

using test::moveTo;
using test::xdo;

// SetUp resets the animation scale, so a value set by an earlier test in the same process does not
// carry over. A fatal failure in SetUp makes gtest skip the test body, so no test runs its clicks
// and measurements without the app's fonts.
class SettingsRows : public ::testing::Test {
 protected:
  void SetUp() override {
    anim::resetAnimationScaleForTests();
    ASSERT_TRUE(test::useAppFonts());
  }
};

// Coordinates are relative to the widget. The pointer is moved first, and a failed move stops the
// expression there, so no click lands wherever the pointer happened to be. True means that the
// input was sent, not that the widget has handled it: callers pump the main loop until the effect
// shows.
bool clickAt(Gtk::Widget& widget, int x, int y) {
  return moveTo(widget, x, y) && xdo(widget, {"click", "1"});
}

// The rows under a scope in the given language, shown in a window.
Gtk::EventBox* scoped(const std::vector<Gtk::Widget*>& rows, bool ru) {
  // Rows have to be managed, because the box they are packed into takes them over. The returned
  // scope is managed too and waits for a parent, which each caller gives it by making it the
  // window's child. The palette starts as light whatever the language is; a test that needs
  // another one calls setPaletteScope on the result.
  auto* scope = Gtk::manage(new Gtk::EventBox());
  setPaletteScope(*scope, AppPalette::light());
  setAppLScope(*scope, ru ? appLRu() : appLEn());
  auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 12));
  for (auto* row : rows) column->pack_start(*row, Gtk::PACK_SHRINK);
  scope->add(*column);
  return scope;
}

TEST_F(SettingsRows, SwitchesFlipByTheirSwitchAndByTheRowAndAreInertWithoutAnAction) {
  test::PrivateDisplay display;
  test::TestWindow window{480, 500};
  std::vector<bool> plain, iconed;
  // The callbacks append each reported value to a vector instead of keeping the last one, so a
  // click reported twice shows up as a wrong count.
  auto* live = Gtk::manage(new SwitchRow("Kill switch", "Блокировать трафик без VPN", false, [&](bool v) { plain.push_back(v); }));
  auto* liveIcon = Gtk::manage(new IconSwitchRow(
      {.icon = "bolt", .title = "Автозапуск", .subtitle = std::string("При входе"), .value = true,
       .onChanged = [&](bool v) { iconed.push_back(v); }}));
  // No callback is passed to these two rows, and that is what makes them inert. One is on and the
  // other off, so a wrong flip in either direction would be noticed.
  auto* dead = Gtk::manage(new SwitchRow("Отключено", "Недоступно", true));
  auto* deadIcon = Gtk::manage(new IconSwitchRow({.icon = "bolt", .title = "Отключено", .value = false}));
  window.setChild(GTK_WIDGET(scoped({live, liveIcon, dead, deadIcon}, true)->gobj()));
  ASSERT_TRUE(window.showAndWait());

  // The switch itself sends its new value; the rest of the row sends the negation of the value shown.
  struct Case {
    TappableRow* row;
    Gtk::Switch* toggle;
    // Null for the inert rows, which have no callback to record; the second loop never reads it.
    std::vector<bool>* seen;
    // The value the row was built with. Reports are compared with its negation, and the switch of
    // an inert row must still show it after the clicks.
    bool value;
  };
  // With value false, as for the first row, the switch reports true and the later click on the row
  // reports true again, not false. With value true, as for the second, both reports are false.
  for (const Case& c : {Case{live, &live->toggle(), &plain, false}, Case{liveIcon, &liveIcon->toggle(), &iconed, true}}) {
    SCOPED_TRACE(c.row->get_name());
    EXPECT_TRUE(c.toggle->get_sensitive());
    ASSERT_TRUE(clickAt(*c.toggle, c.toggle->get_allocated_width() / 2, c.toggle->get_allocated_height() / 2));
    // The click travels through the X server and arrives as an event, so the report is waited for
    // and not read straight after the click.
    ASSERT_TRUE(test::pumpUntil([&] { return c.seen->size() == 1; }));
    EXPECT_EQ(c.seen->at(0), !c.value);
    // Sixty pixels from the row's start is on the row itself and not on its switch, so this click
    // tests the row's own tap handling.
    ASSERT_TRUE(clickAt(*c.row, 60, c.row->get_allocated_height() / 2));
    ASSERT_TRUE(test::pumpUntil([&] { return c.seen->size() == 2; }));
    // The row is not rebuilt here, so it still negates the value it was given.
    EXPECT_EQ(c.seen->at(1), !c.value);
  }

  for (const Case& c : {Case{dead, &dead->toggle(), nullptr, true}, Case{deadIcon, &deadIcon->toggle(), nullptr, false}}) {
    SCOPED_TRACE(c.row->get_name());
    EXPECT_FALSE(c.toggle->get_sensitive());
    EXPECT_FALSE(c.row->tappable());
    ASSERT_TRUE(clickAt(*c.toggle, c.toggle->get_allocated_width() / 2, c.toggle->get_allocated_height() / 2));
    ASSERT_TRUE(clickAt(*c.row, 60, c.row->get_allocated_height() / 2));
    // An inert row gives no sign to wait for. The display is settled and pending events are run
    // first; otherwise the check below could pass merely because the clicks had not arrived yet.
    test::settleDisplay(display.display());
    test::pumpPending();
    EXPECT_EQ(c.toggle->get_active(), c.value);
  }
  // Counted again after the inert rows were clicked: two reports per live row, one from the switch
  // and one from the row. A late duplicate or a click that reached the wrong row would raise a
  // count.
  EXPECT_EQ(plain.size(), 2u);
  EXPECT_EQ(iconed.size(), 2u);
  // The switch has no text of its own, so it must carry the row's title as its accessible name for
  // a screen reader to announce it.
  auto atk = live->toggle().get_accessible();
  ASSERT_TRUE(atk);
  EXPECT_EQ(atk->get_name(), "Kill switch");
}

TEST_F(SettingsRows, ANavigationRowTapsOnlyWithAnActionAndShowsItsChevronAsAsked) {
  test::PrivateDisplay display;
  test::TestWindow window{480, 400};
  int taps = 0;
  auto* badge = Gtk::manage(new CounterBadge(3));
  // This row has an action and leaves the chevron at its default, which the checks below expect to
  // be on. The other row has no action and turns its chevron off.
  auto* opens = Gtk::manage(new SettingsNavRow({.icon = "devices", .title = "Устройства", .subtitle = std::string("3 из 5"),
                                                .tap = [&] { ++taps; }, .trailing = badge}));
  auto* inert = Gtk::manage(new SettingsNavRow({.icon = "info", .title = "Версия", .chevron = false}));
  window.setChild(GTK_WIDGET(scoped({opens, inert}, true)->gobj()));
  ASSERT_TRUE(window.showAndWait());
  EXPECT_TRUE(opens->hasChevron());
  EXPECT_FALSE(inert->hasChevron());
  EXPECT_GE(opens->get_allocated_height(), 48);
  // The test sets no margin on the badge, so the 8 pixels must come from the row that took it as
  // its trailing widget.
  EXPECT_EQ(badge->get_margin_start(), 8);

  // Only the first row's callback raises the counter. The inert row is clicked before and after
  // it, so the final count of 1 shows that neither of those clicks reached the neighbour's action.
  ASSERT_TRUE(clickAt(*inert, 100, inert->get_allocated_height() / 2));
  ASSERT_TRUE(clickAt(*opens, 100, opens->get_allocated_height() / 2));
  ASSERT_TRUE(test::pumpUntil([&] { return taps == 1; }));
  ASSERT_TRUE(clickAt(*inert, 100, inert->get_allocated_height() / 2));
  test::settleDisplay(display.display());
  test::pumpPending();
  EXPECT_EQ(taps, 1);
}

enum class Transport { tcp, udp, quic };

TEST_F(SettingsRows, AChoiceRowShowsTheFirstMatchingLabelAndReportsTheChosenValue) {
  struct Case {
    Transport current;
    std::vector<std::pair<std::string, Transport>> options;
    // Empty when no option has the current value. The row must then show no label and not fall
    // back to the first option.
    std::optional<std::string> shown;
  };
  // In the second case both options carry udp, and the earlier one, "Первый", wins. In the third,
  // quic is not among the options, and in the fourth there are none, so neither has a label to
  // show.
  const std::vector<Case> cases = {
      {Transport::udp, {{"TCP", Transport::tcp}, {"UDP", Transport::udp}}, "UDP"},
      {Transport::udp, {{"Первый", Transport::udp}, {"Второй", Transport::udp}}, "Первый"},
      {Transport::quic, {{"TCP", Transport::tcp}}, std::nullopt},
      {Transport::tcp, {}, std::nullopt},
  };
  for (const Case& c : cases) {
    // Built on the stack and never put in a window: the label and the menu items must be there
    // from construction. Each option gives one item, duplicates included.
    ChoiceRow<Transport> row({.icon = "swap_horiz", .title = "Транспорт", .current = c.current, .options = c.options});
    EXPECT_EQ(row.shownLabel(), c.shown);
    EXPECT_EQ(row.items().size(), c.options.size());
  }

  test::PrivateDisplay display;
  test::TestWindow window{480, 400};
  std::vector<Transport> chosen;
  auto* row = Gtk::manage(new ChoiceRow<Transport>(
      {.icon = "swap_horiz", .title = "Транспорт", .current = Transport::tcp,
       .options = {{"TCP", Transport::tcp}, {"UDP", Transport::udp}, {"QUIC", Transport::quic}},
       .onChanged = [&](const Transport& t) { chosen.push_back(t); }}));
  // Kept in a variable because the end of the test hides it to imitate leaving the screen.
  auto* holder = scoped({row}, true);
  window.setChild(GTK_WIDGET(holder->gobj()));
  ASSERT_TRUE(window.showAndWait());

  ASSERT_TRUE(clickAt(*row, 100, row->get_allocated_height() / 2));
  // An open menu is not enough for the next step: the item must be mapped before its place on the
  // screen can be worked out and clicked.
  ASSERT_TRUE(test::pumpUntil([&] { return row->menuOpen() && row->items()[2]->get_mapped(); }));
  // Items keep the order of the options, so index 2 is QUIC.
  Gtk::MenuItem& quic = *row->items()[2];
  ASSERT_TRUE(clickAt(quic, quic.get_allocated_width() / 2, quic.get_allocated_height() / 2));
  // The report and the closing of the menu are both waited for, so the test does not depend on
  // which comes first.
  ASSERT_TRUE(test::pumpUntil([&] { return !chosen.empty() && !row->menuOpen(); }));
  EXPECT_EQ(chosen, std::vector<Transport>{Transport::quic});
  // The row changes only when its owner passes a new value.
  EXPECT_EQ(row->shownLabel(), std::string("TCP"));

  // Leaving the screen closes an open menu without choosing.
  ASSERT_TRUE(clickAt(*row, 100, row->get_allocated_height() / 2));
  // Here only the menu's opening matters, as no item is going to be clicked.
  ASSERT_TRUE(test::pumpUntil([&] { return row->menuOpen(); }));
  holder->hide();
  ASSERT_TRUE(test::pumpUntil([&] { return !row->menuOpen(); }));
  // Runs events still in the queue, so that a choice wrongly reported on closing is counted below.
  // The one entry expected is the earlier QUIC.
  test::pumpPending();
  EXPECT_EQ(chosen.size(), 1u);
}

// Whether the label's markup is drawn in the colour (its RGB).
bool paintedIn(const PaletteLabel& label, Argb colour) {
  // The mask drops the alpha byte and the format pads to six upper-case digits: 0xFF00000A is
  // looked for as #00000A. The search is case-sensitive, so it relies on the markup writing its
  // colours in the same form.
  return label.get_label().raw().find(fmt::format("#{:06X}", colour.value & 0xFFFFFFu)) != std::string::npos;
}

TEST_F(SettingsRows, TextsAndIconsFollowAChangeOfTheScopesPaletteAtOnce) {
  test::PrivateDisplay display;
  test::TestWindow window{480, 300};
  auto* title = Gtk::manage(new PaletteLabel("Amsterdam", {.size = 15}));
  auto* muted = Gtk::manage(new IconGlyph("close", 18, &AppPalette::textMuted));
  auto* button = Gtk::manage(new RoundIconButton("arrow_back", "Back", [] {}));
  auto* row = Gtk::manage(new ChoiceRow<int>({.icon = "palette", .title = "Theme", .current = 0,
                                              .options = {{"System", 0}, {"Dark", 1}}, .onChanged = [](int) {}}));
  // The label inside the row is found by its widget name. The check that follows stops the test
  // here if the name or the type no longer matches, before the pointer is used in the loop.
  auto* choiceLabel = dynamic_cast<PaletteLabel*>(test::findNamedWidget(*row, "qv-choice-label"));
  ASSERT_NE(choiceLabel, nullptr);
  auto* scope = scoped({title, muted, button, row}, false);
  window.setChild(GTK_WIDGET(scope->gobj()));
  ASSERT_TRUE(window.showAndWait());
  // The scope starts out light, so beginning with dark makes each of the three steps a real
  // change. The last one returns to a palette that was used before, which a widget remembering
  // only its first change would miss.
  for (const AppPalette* palette : {&AppPalette::dark(), &AppPalette::light(), &AppPalette::dark()}) {
    setPaletteScope(*scope, *palette);
    // The expected colours are read from the palette just set. They cover three of its fields, so
    // a widget that follows the change but takes the wrong field fails too, as long as the fields
    // differ in colour.
    const std::vector<std::pair<const PaletteLabel*, Argb>> expected = {
        {title, palette->textPrimary},
        {muted, palette->textMuted},
        {&button->icon(), palette->textPrimary},
        {choiceLabel, palette->textSecondary},
    };
    for (const auto& [label, colour] : expected) {
      // Each label has up to two seconds to take the colour while the main loop runs. A failure
      // prints its text and its markup, which shows the colour it kept.
      EXPECT_TRUE(test::pumpUntil([&] { return paintedIn(*label, colour); }, std::chrono::seconds(2)))
          << label->plainText() << ": " << label->get_label();
    }
  }
}

// Where a window is on the screen: origin and size.
Gdk::Rectangle screenRect(Gtk::Widget& toplevel) {
  int x = 0, y = 0;
  // The widget must be realized, or it has no window to ask. The origin is in screen coordinates,
  // which lets the rectangles of two separate windows be compared.
  toplevel.get_window()->get_origin(x, y);
  return Gdk::Rectangle(x, y, toplevel.get_window()->get_width(), toplevel.get_window()->get_height());
}

TEST_F(SettingsRows, AChoiceMenuOpensOverItsRowInsideTheWindowInTheRowsPalette) {
  test::PrivateDisplay display;
  test::TestWindow window{480, 420};
  // The current value 1 selects "Light", the middle of the three items, so there is an item both
  // above and below the chosen one.
  auto makeRow = [] {
    return Gtk::manage(new ChoiceRow<int>({.icon = "palette", .title = "Theme", .current = 1,
                                           .options = {{"System", 0}, {"Light", 1}, {"Dark", 2}},
                                           .onChanged = [](int) {}}));
  };
  auto* upper = makeRow();
  auto* middle = makeRow();
  auto* lower = makeRow();
  auto* scope = Gtk::manage(new Gtk::EventBox());
  auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
  column->pack_start(*upper, Gtk::PACK_SHRINK);
  middle->set_margin_top(180);  // with room for the menu below its top
  column->pack_start(*middle, Gtk::PACK_SHRINK);
  column->pack_end(*lower, Gtk::PACK_SHRINK);  // at the window's bottom, where the tab bar would be above
  scope->add(*column);
  setAppLScope(*scope, appLEn());
  window.setChild(GTK_WIDGET(scope->gobj()));
  ASSERT_TRUE(window.showAndWait());
  // The test window hands out a plain GTK pointer; wrapping it gives the gtkmm widget that
  // screenRect and translate_coordinates need.
  Gtk::Widget& top = *Glib::wrap(GTK_WIDGET(window.window()));
  // The palette changes after the rows were built: the menu follows the scope as it is now.
  for (const AppPalette* palette : {&AppPalette::light(), &AppPalette::dark()}) {
    setPaletteScope(*scope, *palette);
    for (ChoiceRowBase* row : {static_cast<ChoiceRowBase*>(upper), static_cast<ChoiceRowBase*>(middle),
                               static_cast<ChoiceRowBase*>(lower)}) {
      SCOPED_TRACE(fmt::format("{} row, {}", row == upper ? "upper" : row == middle ? "middle" : "lower",
                               palette == &AppPalette::light() ? "light" : "dark"));
      ASSERT_TRUE(clickAt(*row, 100, row->get_allocated_height() / 2));
      ASSERT_TRUE(test::pumpUntil([&] { return row->menuOpen() && row->items()[2]->get_mapped(); }));
      // The menu may be mapped before its window has reached its final place, so the display is
      // settled before anything is measured.
      test::settleDisplay();
      const Gdk::Rectangle win = screenRect(top);
      // The menu lives in a popup window of its own, so its toplevel is that popup and not the
      // test window.
      const Gdk::Rectangle menu = screenRect(*row->menu().get_toplevel());
      int rowX = 0, rowY = 0;
      // This gives the row's corner inside the window; adding the window's origin turns it into
      // screen coordinates, the same as the menu's rectangle.
      ASSERT_TRUE(row->translate_coordinates(top, 0, 0, rowX, rowY));
      rowX += win.get_x();
      rowY += win.get_y();
      SCOPED_TRACE(fmt::format("row {},{} {}x{}; menu {},{} {}x{}; window {},{} {}x{}", rowX, rowY,
                               row->get_allocated_width(), row->get_allocated_height(), menu.get_x(), menu.get_y(),
                               menu.get_width(), menu.get_height(), win.get_x(), win.get_y(), win.get_width(),
                               win.get_height()));
      // Inside the window, over the row it belongs to, from the row's start moved in by 46.
      EXPECT_GE(menu.get_y(), win.get_y());
      EXPECT_LE(menu.get_y() + menu.get_height(), win.get_y() + win.get_height());
      // Together with the next check this demands that the menu and the row overlap vertically:
      // the menu starts no lower than the row's bottom and ends no higher than its top.
      EXPECT_LE(menu.get_y(), rowY + row->get_allocated_height());
      EXPECT_GE(menu.get_y() + menu.get_height(), rowY);
      // With a tolerance of 12, the menu may start between 34 and 58 pixels from the row's start.
      EXPECT_NEAR(menu.get_x(), rowX + 46, 12);
      // Down from the row's top where there is room below, up from its bottom where there is not.
      if (row == lower) {
        // If the row ends at the window's bottom, at 420, the menu should end near 414, between
        // 406 and 422. The check against the window above narrows that to 420 at most.
        EXPECT_NEAR(menu.get_y() + menu.get_height(), rowY + row->get_allocated_height() - 6, 8);
      } else {
        // For a row whose top is the window's top, at 0, this allows -14 to 2, and the earlier
        // check excludes what is above the window. The menu then has to start between 0 and 2,
        // moved down just enough to stay inside.
        EXPECT_NEAR(menu.get_y(), rowY - 6, 8);
      }
      // The items in the palette of the row's scope, the chosen one's check visible.
      for (Gtk::MenuItem* item : row->items()) {
        // Each item must hold exactly two labels, and the count is asserted before the second is
        // used. Its palette and its painted colour are checked separately, since a label could
        // resolve the new palette and still show old markup.
        const std::vector<PaletteLabel*> labels = test::findDescendants<PaletteLabel>(*item);
        ASSERT_EQ(labels.size(), 2u);
        EXPECT_EQ(paletteOf(*labels[1]), *palette);
        EXPECT_TRUE(paintedIn(*labels[1], palette->textPrimary)) << labels[1]->get_label();
      }
      if (row == lower) {
        // The menu is a window of its own: the screen shows it where it opened.
        EXPECT_TRUE(test::writeScreenPng(
            fmt::format("{}/choice-menu-lower-{}.png", test::shotsDirectory("kit-settings-rows"),
                        palette == &AppPalette::light() ? "light" : "dark"),
            display.name()));
      }
      // Closes the menu without choosing. The wait matters because an open menu takes the
      // pointer's clicks, and the next row could not be opened by its own.
      row->menu().popdown();
      ASSERT_TRUE(test::pumpUntil([&] { return !row->menuOpen(); }));
    }
  }
}

TEST_F(SettingsRows, ASecretShowsAtMostSixteenDotsAndItsButtonsSpeakTheInterfaceLanguage) {
  struct Dots {
    std::string value;
    bool masked;
    std::string shown;
  };
  // The bullet takes several bytes in UTF-8, so the string is built by appending it; the
  // constructor that repeats a single char cannot do it.
  std::string sixteen;
  for (int i = 0; i < 16; ++i) sixteen += "•";
  // Forty characters are cut to sixteen dots, which also hides the real length of a long secret.
  // "пароль" is six letters in twelve bytes and must give six dots, so characters are counted and
  // not bytes. An empty value stays empty even when masked.
  for (const Dots& d : std::vector<Dots>{{"", true, ""},
                                         {"abc", true, "•••"},
                                         {std::string(40, 'x'), true, sixteen},
                                         {"пароль", true, "••••••"},
                                         {"s3cr3t", false, "s3cr3t"}}) {
    EXPECT_EQ(SecretValueRow::shownValue(d.value, d.masked), d.shown) << d.value;
  }

  // No private display is needed here: the only press is made by calling clicked() on the button,
  // not by moving a pointer.
  test::TestWindow window{480, 300};
  int toggles = 0;
  auto* masked = Gtk::manage(new SecretValueRow(
      {.label = "Пароль", .value = "hunter2", .masked = true, .onToggleMask = [&] { ++toggles; }, .statusIcon = std::string("lock")}));
  auto* shown = Gtk::manage(new SecretValueRow({.label = "Пароль", .value = "hunter2", .masked = false, .onToggleMask = [] {}}));
  auto* plain = Gtk::manage(new SecretValueRow({.label = "Логин", .value = "user"}));
  window.setChild(GTK_WIDGET(scoped({masked, shown, plain}, true)->gobj()));
  ASSERT_TRUE(window.showAndWait());
  // The seven characters of "hunter2" are below the limit of sixteen, so each has its dot.
  EXPECT_EQ(masked->shownText(), "•••••••");
  EXPECT_EQ(shown->shownText(), "hunter2");
  ASSERT_NE(masked->revealButton(), nullptr);
  EXPECT_EQ(masked->revealButton()->get_tooltip_text(), "Показать пароль");
  EXPECT_EQ(shown->revealButton()->get_tooltip_text(), "Скрыть пароль");
  // Without onToggleMask there is nothing for a reveal button to do, so the row has none. The copy
  // button is there all the same.
  EXPECT_EQ(plain->revealButton(), nullptr);
  EXPECT_EQ(plain->copyButton().get_tooltip_text(), "Скопировать");
  masked->revealButton()->clicked();
  EXPECT_EQ(toggles, 1);
}

TEST_F(SettingsRows, ACardDividesItsRowsAndATitledBlockOpensOnAClick) {
  test::PrivateDisplay display;
  test::TestWindow window{480, 500};
  const auto row = [](const char* title) { return Gtk::manage(new SettingsNavRow({.icon = "tune", .title = title})); };
  auto* one = Gtk::manage(new SettingsCard({row("a")}));
  auto* three = Gtk::manage(new SettingsCard({row("a"), row("b"), row("c")}));
  auto* inner = Gtk::manage(new SettingsNote("Подробности"));
  auto* block = Gtk::manage(new TitledBlock("Дополнительно", {inner}));
  window.setChild(GTK_WIDGET(scoped({one, three, block}, true)->gobj()));
  ASSERT_TRUE(window.showAndWait());
  // Dividers stand between rows and not around them, so n rows have n - 1: one row has 0 and three
  // have 2.
  EXPECT_EQ(one->dividerCount(), 0);
  EXPECT_EQ(three->dividerCount(), 2);

  EXPECT_FALSE(block->expanded());
  // The content must be unmapped, not just reported as closed, so that a closed block does not
  // show it.
  EXPECT_FALSE(inner->get_mapped());
  // The icon is a label whose text is the glyph's name, which lets the test read which arrow is
  // shown.
  EXPECT_EQ(block->expandIcon().plainText(), "expand_more");
  Gtk::Button& button = block->button();
  ASSERT_TRUE(clickAt(button, 10, button.get_allocated_height() / 2));
  // The state and the content are both awaited, since the content may be mapped later than the
  // state changes.
  ASSERT_TRUE(test::pumpUntil([&] { return block->expanded() && inner->get_mapped(); }));
  EXPECT_EQ(block->expandIcon().plainText(), "expand_less");
  ASSERT_TRUE(clickAt(button, 10, button.get_allocated_height() / 2));
  ASSERT_TRUE(test::pumpUntil([&] { return !block->expanded() && !inner->get_mapped(); }));
}

// The parameter is true for the dark palette and false for the light one. The fixture's SetUp is
// inherited, so the sheets are drawn with the app's fonts as well.
class SettingsRowsSheet : public SettingsRows, public ::testing::WithParamInterface<bool> {};

TEST_P(SettingsRowsSheet, EveryRowInRussian) {
  const bool dark = GetParam();
  const AppPalette& palette = dark ? AppPalette::dark() : AppPalette::light();
  // The stylesheet and the scope are set separately, and both must get the same palette, or the
  // parts styled by CSS and those that read the scope would differ in one picture.
  applyPaletteCss(palette);
  test::TestWindow window{480, 1000};
  auto* scope = Gtk::manage(new Gtk::EventBox());
  scope->get_style_context()->add_class("qv-background");
  setPaletteScope(*scope, palette);
  setAppLScope(*scope, appLRu());
  auto* page = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 12));
  page->set_margin_start(16);
  page->set_margin_end(16);
  page->set_margin_top(12);
  scope->add(*page);
  const auto add = [&](Gtk::Widget* w) { page->pack_start(*w, Gtk::PACK_SHRINK); };

  add(Gtk::manage(new SettingsCard({
      Gtk::manage(new SettingsNavRow({.icon = "devices", .title = "Устройства", .subtitle = std::string("3 из 5 подключены"),
                                      .tap = [] {}, .trailing = Gtk::manage(new CounterBadge(3))})),
      Gtk::manage(new SettingsNavRow({.icon = "info", .title = "Версия", .trailing = Gtk::manage(new MonoFigure("1.4.2", {.size = 12.5})),
                                      .chevron = false})),
      Gtk::manage(new IconSwitchRow({.icon = "bolt", .title = "Запускать при входе", .subtitle = std::string("Свёрнутым в трей"),
                                     .value = true, .onChanged = [](bool) {}})),
      Gtk::manage(new IconSwitchRow({.icon = "block", .title = "Недоступно", .value = false})),
      Gtk::manage(new ChoiceRow<int>({.icon = "swap_horiz", .title = "Транспорт", .current = 1,
                                      .options = {{"TCP", 0}, {"UDP", 1}}, .onChanged = [](int) {}})),
  })));
  auto* entry = Gtk::manage(new Gtk::Entry());
  entry->set_text("1080");
  entry->set_width_chars(6);
  add(Gtk::manage(new SettingsGroup(std::string("Поведение"), {
      Gtk::manage(new SwitchRow("Уведомления", "Показывать, когда подключение меняется", true, [](bool) {})),
      Gtk::manage(new SwitchRow("Без анимаций", "Недоступно, пока идёт загрузка", false)),
      Gtk::manage(new LabeledField("Локальный порт", *entry)),
  })));
  // A group without a title, next to the titled one above. The secret of 40 characters shows the
  // row at its limit of sixteen dots.
  add(Gtk::manage(new SettingsGroup(std::nullopt, {
      Gtk::manage(new SecretValueRow({.label = "Пароль прокси", .value = std::string(40, 'k'), .masked = true,
                                      .onToggleMask = [] {}, .statusIcon = std::string("lock")})),
      Gtk::manage(new SecretValueRow({.label = "Логин", .value = "qv-user-7731", .masked = false, .onToggleMask = [] {}})),
  })));
  add(Gtk::manage(new SettingsNote("Изменения применяются при следующем подключении.")));
  auto* block = Gtk::manage(new TitledBlock("Дополнительно", {Gtk::manage(new SettingsNote("Скрытые настройки"))}));
  add(block);
  // Opened before the window is shown, so the note inside is part of the picture.
  block->button().clicked();

  window.setChild(GTK_WIDGET(scope->gobj()));
  ASSERT_TRUE(window.showAndWait());
  // The picture is taken only after a frame has been drawn; being shown does not yet mean that the
  // content is painted.
  ASSERT_TRUE(test::waitForFrame(GTK_WIDGET(window.window())));
  const std::string path = test::shotsDirectory("kit-settings-rows") + fmt::format("/settings-rows-{}-ru.png", dark ? "dark" : "light");
  ASSERT_TRUE(test::writeWidgetPng(GTK_WIDGET(window.window()), path));
  // Only the size of the file is checked. How the rows look is compared with nothing, so a changed
  // layout passes and has to be seen by eye.
  EXPECT_GT(std::filesystem::file_size(path), 10000u) << path;
}

// Bool() yields false and true, so the sheet is made twice; the names given here match the words
// used in the file names.
INSTANTIATE_TEST_SUITE_P(Looks, SettingsRowsSheet, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "dark" : "light"; });

}  // namespace
}  // namespace qv
