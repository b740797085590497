// The offer controls in real windows on the test's own display: where the benefit grid and the
// check list put their pieces at the widths around their column rules, the pill's busy face and
// its taps by real clicks, and every look for review.
#include "features/billing/offers/offer_controls.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "features/billing/offers/offers_texts.h"
#include "support/app_look.h"
#include "support/screen_window.h"
#include "support/widget_lookup.h"
#include "support/x_input.h"
#include "ui/kit/spinner.h"

namespace qv {
namespace {

using namespace std::chrono_literals;

// The distinct tops and lefts of the places, in the order met.
struct Layout {
  std::vector<int> tops, lefts;
};
// The sizes of the two lists count rows and columns: places at (0,0), (175,0), (0,90) and (175,90)
// give tops {0, 90} and lefts {0, 175}. The search is linear, which suits a handful of places.
Layout layoutOf(const std::vector<Gdk::Rectangle>& places) {
  Layout out;
  for (const auto& p : places) {
    if (std::find(out.tops.begin(), out.tops.end(), p.get_y()) == out.tops.end()) out.tops.push_back(p.get_y());
    if (std::find(out.lefts.begin(), out.lefts.end(), p.get_x()) == out.lefts.end()) out.lefts.push_back(p.get_x());
  }
  return out;
}

// Each test gets a new fixture, and with it its own display and window.
class OfferControlsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(test::useAppFonts()); }
  void TearDown() override { window.close(); }
  // Shows `child` at the top of a page `width` wide (its margins included).
  void show(Gtk::Widget* child, int width, const test::Look& look = {"en-light", false, false}) {
    // The margins of 16 on both sides take 32 px from the page, so callers that need an exact
    // width for the child add 32 to it.
    auto* page = new Gtk::Box(Gtk::ORIENTATION_VERTICAL);
    page->get_style_context()->add_class("qv-background");
    child->set_margin_start(16);
    child->set_margin_end(16);
    child->set_margin_top(16);
    page->pack_start(*Gtk::manage(child), Gtk::PACK_SHRINK);
    // The assertion returns from the function it stands in, which is why this helper returns void.
    ASSERT_TRUE(window.show(page, look.dark, look.russian, width, 900));
  }

  // Declared before the window, so the display is there when the window is made and goes after it.
  test::PrivateDisplay display;
  test::LookWindow window{"offer-controls"};
};

TEST_F(OfferControlsTest, TheBenefitGridTakesTwoColumnsFrom340) {
  auto* grid = new PlanBenefitsGrid();
  // Leaves the grid 339 px, one below its column rule.
  show(grid, 339 + 32);
  // The grid has no tiles until it is realized, so they can be counted only after show.
  ASSERT_EQ(grid->tiles().size(), 4u);
  const auto& t = offerTexts.en;
  EXPECT_EQ(grid->tiles()[0]->title(), t.passBlocksTitle);
  EXPECT_EQ(grid->tiles()[3]->title(), t.rulesTitle);
  // GTK gives out sizes from the main loop, so the places are read once the expected width has
  // arrived.
  ASSERT_TRUE(test::pumpUntil([&] { return grid->get_allocated_width() == 339; }, 5s));

  // Live, at 339: four rows of whole-width tiles, 10 apart.
  std::vector<Gdk::Rectangle> live;
  for (auto* tile : grid->tiles()) {
    auto a = tile->get_allocation();
    live.emplace_back(a.get_x(), a.get_y(), a.get_width(), a.get_height());
  }
  const Layout one = layoutOf(live);
  EXPECT_EQ(one.tops.size(), 4u);
  EXPECT_EQ(one.lefts.size(), 1u);
  for (std::size_t i = 0; i < live.size(); ++i) {
    EXPECT_EQ(live[i].get_width(), 339);
    if (i > 0) {
      EXPECT_EQ(live[i].get_y(), live[i - 1].get_y() + live[i - 1].get_height() + 10);
    }
  }

  // At 340: two rows of two equal tiles, 10 apart, each row as tall as its taller tile.
  const auto places = grid->placesFor(340);
  const Layout two = layoutOf(places);
  EXPECT_EQ(two.tops.size(), 2u);
  // The gap comes off before halving: (340 - 10) / 2 = 165 per tile, and the second column starts
  // at 165 + 10 = 175.
  EXPECT_EQ(two.lefts, (std::vector<int>{0, 175}));
  for (const auto& p : places) EXPECT_EQ(p.get_width(), 165);
  EXPECT_EQ(places[0].get_height(), places[1].get_height());
  EXPECT_EQ(places[2].get_y(), places[0].get_y() + places[0].get_height() + 10);
  window.shoot("grid-339");
}

TEST_F(OfferControlsTest, FiveCheckedLinesMakeThreeRowsFrom300AndFiveBelow) {
  auto* list = new CheckList({"One", "Two", "Three", "Four", "Five"});
  show(list, 300 + 32);
  ASSERT_TRUE(test::pumpUntil([&] { return list->get_allocated_width() == 300; }, 5s));
  std::vector<Gdk::Rectangle> live;
  for (auto* line : list->lines()) {
    auto a = line->get_allocation();
    // Allocations are not measured from the list's own corner, so that corner is taken off; the
    // left column then starts at 0.
    live.emplace_back(a.get_x() - list->get_allocation().get_x(), a.get_y() - list->get_allocation().get_y(),
                      a.get_width(), a.get_height());
  }
  const Layout three = layoutOf(live);
  // Five lines at two a row fill rows of 2, 2 and 1.
  EXPECT_EQ(three.tops.size(), 3u);
  EXPECT_EQ(three.lefts, (std::vector<int>{0, 156})) << "(300 - 12) / 2 wide, 12 apart";
  EXPECT_EQ(live[4].get_x(), 0) << "the last alone in the left column";
  // Index 2 is the first line of the second row, so it lies one row height and the 6 px row gap
  // below index 0.
  EXPECT_EQ(live[2].get_y(), live[0].get_y() + live[0].get_height() + 6);
  for (const auto& p : live) EXPECT_EQ(p.get_width(), 144);

  const auto narrow = list->placesFor(299);
  EXPECT_EQ(layoutOf(narrow).tops.size(), 5u);
  for (const auto& p : narrow) EXPECT_EQ(p.get_width(), 299);
}

TEST_F(OfferControlsTest, ABusyPillShowsOnlyItsSpinnerAndTapsReachTheirCallback) {
  int taps = 0;
  auto* column = new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 12);
  // Given a callback although busy, to show that the busy face alone does not stop a tap.
  auto* busy = Gtk::manage(new PillButton({.label = "Activate", .icon = "play_arrow", .onTap = [&] { ++taps; }, .busy = true}));
  auto* idle = Gtk::manage(new PillButton({.label = "Get a subscription", .icon = "bolt"}));
  column->pack_start(*busy, Gtk::PACK_SHRINK);
  column->pack_start(*idle, Gtk::PACK_SHRINK);
  show(column, 480);
  EXPECT_TRUE(busy->showingSpinner());
  // Asks the spinner itself as well, so the check does not rest on the pill's own answer alone.
  EXPECT_TRUE(test::findDescendant<Spinner>(*busy)->get_child_visible());
  EXPECT_FALSE(idle->showingSpinner());
  EXPECT_EQ(busy->get_allocated_height(), PillButton::kHeight);
  ASSERT_TRUE(test::clickWidget(*busy));
  ASSERT_TRUE(test::pumpUntil([&] { return taps == 1; }, 5s)) << "busy, a given tap still runs";
  ASSERT_TRUE(test::clickWidget(*idle));
  // The condition is never true, so this runs the main loop for the whole 50 ms and gives the
  // click time to arrive before the count is read.
  test::pumpUntil([] { return false; }, 50ms);
  EXPECT_EQ(idle->pressCount(), 0) << "without a callback nothing runs";
  busy->setBusy(false);
  EXPECT_FALSE(busy->showingSpinner());
  window.shoot("pills", 5000);
}

// Joins the fixture with a parameter, so each look runs with a fresh display and window.
class OfferControlsLook : public OfferControlsTest, public ::testing::WithParamInterface<test::Look> {};

// Takes a picture and compares no values; a window that fails to show still fails the test.
TEST_P(OfferControlsLook, GridChecksPillAndCard) {
  const test::Look& look = GetParam();
  auto* column = new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 12);
  column->pack_start(*Gtk::manage(new PlanBenefitsGrid()), Gtk::PACK_SHRINK);
  auto* inner = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 12));
  inner->pack_start(*Gtk::manage(new CheckList({"Up to 3 devices", "No speed limit", "All locations", "No credit card"})),
                    Gtk::PACK_SHRINK);
  inner->pack_start(*Gtk::manage(new PillButton({.label = "Activate trial", .icon = "play_arrow"})), Gtk::PACK_SHRINK);
  column->pack_start(*Gtk::manage(new AccentCard(&AppPalette::success, *inner)), Gtk::PACK_SHRINK);
  show(column, 480, look);
  window.shoot(fmt::format("controls-{}", look.name));
}

// Makes one run for each look in everyLook, named by lookName.
INSTANTIATE_TEST_SUITE_P(Themes, OfferControlsLook, test::everyLook(), test::lookName);

}  // namespace
}  // namespace qv
