// The meta line's fitting: the decision over measured widths as a table, and the line itself in
// a real window at widths that give each of its forms.
#include <gtest/gtest.h>

#include "features/subscriptions/cards/meta_line.h"
#include "support/app_look.h"
#include "support/gtk_test.h"
#include "support/screen_window.h"

namespace qv {
namespace {

// The fit is a plain function of numbers, so this test needs no display. The cases sit on both
// sides of each limit: a whole line of 200 px still fits in 200; with a tail of 80, a width of 132
// leaves 52 for the name and 131 leaves 51, one too few; the usage of 60 fits in 60 but not in 59.
TEST(MetaLine, TheFitOverMeasuredWidths) {
  struct Case {
    const char* name;
    MetaWidths widths;
    double available;
    MetaFit fit;
  };
  // Font size 13: the name needs 52 px beside the usage.
  const std::vector<Case> cases = {
      {"fits whole", {.whole = 200, .tail = 80, .usage = 60}, 200, MetaFit::whole},
      {"room for the name", {.whole = 250, .tail = 80, .usage = 60}, 132, MetaFit::nameCut},
      {"too little for the name", {.whole = 250, .tail = 80, .usage = 60}, 131, MetaFit::usageOnly},
      {"the usage alone fits", {.whole = 250, .tail = 80, .usage = 60}, 60, MetaFit::usageOnly},
      {"nothing fits", {.whole = 250, .tail = 80, .usage = 60}, 59, MetaFit::twoLines},
  };
  for (const auto& c : cases) EXPECT_EQ(fitMetaLine(c.widths, c.available, 13), c.fit) << c.name;
}

// The display is declared before the window, so it is opened first and closed last. The app's
// fonts are loaded before a test body runs, because the fits below depend on real text widths.
class MetaLineTest : public ::testing::Test {
 protected:
  test::PrivateDisplay display{"800x600x24"};
  test::LookWindow window{"subscriptions-cards"};
  void SetUp() override { ASSERT_TRUE(test::useAppFonts()); }
  void TearDown() override { window.close(); }
};

TEST_F(MetaLineTest, ANarrowLineKeepsTheNameThenTheUsageAloneThenTwoLines) {
  const Subscription s{.id = 1, .tariffName = "Premium family plan for the whole house", .tariffType = "standard",
                       .isActive = true, .daysLeft = 12};
  auto* box = new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 8);
  std::vector<SubscriptionMetaLine*> lines;
  for (const std::optional<double> width : {std::optional<double>{}, std::optional<double>{600}, std::optional<double>{200},
                                            std::optional<double>{70}, std::optional<double>{20}}) {
    lines.push_back(Gtk::manage(new SubscriptionMetaLine(s, {.size = 13, .colour = &AppPalette::textSecondary}, width)));
    // The line stands in the width it was told of.
    auto* holder = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 0));
    // Start alignment keeps the holder from stretching across the window, so the line is not
    // handed more room than it asks for.
    holder->set_halign(Gtk::ALIGN_START);
    holder->pack_start(*lines.back(), Gtk::PACK_EXPAND_WIDGET);
    box->pack_start(*holder, Gtk::PACK_SHRINK);
  }
  // The forms are read only after the window has shown the lines. A line starts out as twoLines,
  // so it is the whole, nameCut and usageOnly results that show a fit was made.
  ASSERT_TRUE(window.show(box, false, false));
  EXPECT_EQ(lines[0]->fit(), MetaFit::twoLines) << "no width given";
  EXPECT_EQ(lines[1]->fit(), MetaFit::whole);
  EXPECT_EQ(lines[2]->fit(), MetaFit::nameCut);
  // The text still holds the full name although the form is nameCut: the cut is only in the
  // drawing.
  EXPECT_EQ(lines[2]->shownText(), "Premium family plan for the whole house  ·  12\u00A0days");
  EXPECT_EQ(lines[3]->fit(), MetaFit::usageOnly);
  EXPECT_EQ(lines[3]->shownText(), "12\u00A0days") << "a no-break space: the usage never wraps";
  EXPECT_EQ(lines[4]->fit(), MetaFit::twoLines);
  window.shoot("meta-lines", 2000);
}

}  // namespace
}  // namespace qv
