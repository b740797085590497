// The cards and sheet parts in real windows: presses through the X server of a private
// display, dividers, the figure tile's fit and the sheet body's height limit.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <gtkmm/box.h>
#include <gtkmm/label.h>

#include <string>
#include <vector>

#include "support/app_look.h"
#include "support/gtk_test.h"
#include "support/x_input.h"
#include "ui/kit/x_pointer_test_helpers.h"
#include "ui/kit/app_palette.h"
#include "ui/kit/cards.h"

namespace qv {
namespace {

using test::moveTo;
using test::xdo;

// The minimum height of 40 px makes the heights below easy to add up: a single row is 40 px and
// thirty rows are 1200 px.
Gtk::Label* text(const std::string& t) {
  auto* label = Gtk::manage(new Gtk::Label(t));
  label->set_size_request(-1, 40);
  return label;
}

// The card without a tap action is pressed first and must stay at scale 1; the card with one must
// press in while the button is held and run its action on release. The private display is declared
// before the window so that it outlives it.
TEST(SurfaceCard, OnlyACardWithATapActionPressesInAndTaps) {
  test::PrivateDisplay display;
  test::TestWindow window{480, 400};
  auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 20));
  int taps = 0;
  auto* live = Gtk::manage(new SurfaceCard(*text("live"), {.tap = [&] { ++taps; }}));
  auto* still = Gtk::manage(new SurfaceCard(*text("still")));
  column->pack_start(*live, Gtk::PACK_SHRINK);
  column->pack_start(*still, Gtk::PACK_SHRINK);
  setPaletteScope(*column, AppPalette::light());
  window.setChild(GTK_WIDGET(column->gobj()));
  ASSERT_TRUE(window.showAndWait());
  EXPECT_EQ(still->button(), nullptr);
  EXPECT_FALSE(still->pressScale().enabled());
  EXPECT_EQ(*still->surface().look().outline, PaletteColour(&AppPalette::border));

  ASSERT_TRUE(moveTo(*still, 100, 20));
  ASSERT_TRUE(xdo(*still, {"mousedown", "1"}));
  // There is no event to wait for when nothing should happen, so the press is drained through the
  // display and the main loop first. Without this the checks could pass merely because the press
  // had not arrived yet.
  test::settleDisplay(display.display());
  test::pumpPending();
  EXPECT_FALSE(still->pressScale().pressed());
  EXPECT_DOUBLE_EQ(still->pressScale().scale(), 1.0);
  // Released before the pointer moves on, so that the next mousedown is a new press on the other
  // card.
  ASSERT_TRUE(xdo(*still, {"mouseup", "1"}));

  ASSERT_TRUE(moveTo(*live, 100, 20));
  ASSERT_TRUE(xdo(*live, {"mousedown", "1"}));
  ASSERT_TRUE(test::pumpUntil([&] { return live->pressScale().pressed(); }));
  // The target is compared, since the current scale may still be on its way there.
  EXPECT_LT(live->pressScale().targetScale(), 1.0);
  ASSERT_TRUE(xdo(*live, {"mouseup", "1"}));
  ASSERT_TRUE(test::pumpUntil([&] { return taps == 1; }));
  EXPECT_FALSE(live->pressScale().pressed());
}

// Three children give five column entries, row, divider, row, divider, row, so the dividers sit at
// indexes 1 and 3. A single child gets none.
TEST(DividedCard, ADividerBeforeEveryChildButTheFirstIndentedOnTheLeadingSide) {
  test::TestWindow window{480, 400};
  auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 20));
  auto* one = Gtk::manage(new DividedCard({text("a")}, 50));
  auto* three = Gtk::manage(new DividedCard({text("a"), text("b"), text("c")}, 50));
  column->pack_start(*one, Gtk::PACK_SHRINK);
  column->pack_start(*three, Gtk::PACK_SHRINK);
  window.setChild(GTK_WIDGET(column->gobj()));
  ASSERT_TRUE(window.showAndWait());
  EXPECT_EQ(one->dividerCount(), 0);
  EXPECT_EQ(three->dividerCount(), 2);
  const auto children = three->column().get_children();
  // An assertion that ends the test, because the lines below index into the list up to 3.
  ASSERT_EQ(children.size(), 5u);
  EXPECT_NE(children[0]->get_name(), "qv-divider");
  for (std::size_t i : {1u, 3u}) {
    EXPECT_EQ(children[i]->get_name(), "qv-divider");
    EXPECT_EQ(children[i]->get_allocated_height(), 1);
    EXPECT_EQ(children[i]->get_margin_start(), 50);
  }
  // Full width under the indent.
  EXPECT_EQ(children[1]->get_allocated_width(), three->column().get_allocated_width() - 50);
}

// Covers both conditions of the tile's button, an icon and an action, and both sides of the fit.
// The application's fonts are loaded first because the measured text width decides whether a value
// has to shrink.
TEST(MetricTile, ALongValueShrinksToFitAndAnIconWithoutAnActionShowsNoButton) {
  ASSERT_TRUE(test::useAppFonts());
  test::TestWindow window{480, 300};
  // Four tiles sharing a 480 px row: 120 px each.
  auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 0));
  // Equal shares whatever the captions and values ask for: 480 / 4 = 120 px, too narrow for the
  // long value at full size.
  column->set_homogeneous(true);
  auto* narrow = Gtk::manage(new MetricTile({.caption = "Downloaded", .value = "1 234 567 890 MB", .boxed = true}));
  auto* wide = Gtk::manage(new MetricTile({.caption = "Ping", .value = "12 ms", .actionIcon = std::string("refresh")}));
  int runs = 0;
  auto* acting = Gtk::manage(new MetricTile({.caption = "Ping", .value = "12 ms", .actionIcon = std::string("refresh"),
                                             .action = [&] { ++runs; }}));
  auto* plain = Gtk::manage(new MetricTile({.caption = "Up", .value = "1"}));
  for (auto* t : {narrow, wide, acting, plain}) column->pack_start(*t);
  window.setChild(GTK_WIDGET(column->gobj()));
  ASSERT_TRUE(window.showAndWait());
  // The scale follows from the width the tile is allocated, so the main loop runs until it has
  // dropped below 1.
  ASSERT_TRUE(test::pumpUntil([&] { return narrow->valueScale() < 1.0; }));
  EXPECT_EQ(narrow->get_allocated_width(), 120);
  EXPECT_DOUBLE_EQ(wide->valueScale(), 1.0);  // never scaled up
  EXPECT_EQ(wide->actionButton(), nullptr);
  ASSERT_NE(acting->actionButton(), nullptr);
  // Emits the click directly, so this test needs no pointer input.
  acting->actionButton()->clicked();
  EXPECT_EQ(runs, 1);
}

// Thirty rows of 40 px ask for 1200 px, while 92 % of the 500 px window is 460 px, so the body has
// to stop there and scroll the rest.
TEST(SheetScrollBody, AtMost92PercentOfTheWindowThenScrolls) {
  test::TestWindow window{480, 500};
  std::vector<Gtk::Widget*> rows;
  for (int i = 0; i < 30; ++i) rows.push_back(text(fmt::format("row {}", i)));
  auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0));
  auto* body = Gtk::manage(new SheetScrollBody(rows));
  // Packed without expanding, so the allocated height reflects what the body asks for and not the
  // free space in the column.
  column->pack_end(*body, Gtk::PACK_SHRINK);
  window.setChild(GTK_WIDGET(column->gobj()));
  ASSERT_TRUE(window.showAndWait());
  ASSERT_TRUE(test::pumpUntil([&] { return body->get_allocated_height() > 1; }));
  EXPECT_LE(body->get_allocated_height(), 460);
  // The adjustment's upper bound is the height of the whole content; being larger than the
  // allocation, it shows that there is something to scroll to.
  EXPECT_GT(body->get_vadjustment()->get_upper(), body->get_allocated_height());
  EXPECT_EQ(body->column().get_margin_start(), 20);
  EXPECT_EQ(body->column().get_margin_bottom(), 20);

  // A short body sizes to its content.
  test::TestWindow small{480, 500};
  auto* shortBody = Gtk::manage(new SheetScrollBody({text("only")}));
  auto* holder = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0));
  holder->pack_end(*shortBody, Gtk::PACK_SHRINK);
  small.setChild(GTK_WIDGET(holder->gobj()));
  ASSERT_TRUE(small.showAndWait());
  // One 40 px row plus the 20 px bottom inset, which also shows that no space is added above the
  // row.
  EXPECT_EQ(shortBody->get_allocated_height(), 60);
}

// Clicking the button by signal has to run the action passed to the constructor exactly once.
TEST(SheetHeader, TheCloseButtonRunsTheCloseAction) {
  test::TestWindow window{480, 200};
  int closes = 0;
  auto* header = Gtk::manage(new SheetHeader("Locations", [&] { ++closes; }));
  window.setChild(GTK_WIDGET(header->gobj()));
  ASSERT_TRUE(window.showAndWait());
  header->closeButton().clicked();
  EXPECT_EQ(closes, 1);
}

}  // namespace
}  // namespace qv
