// The routing pieces drawn in a real window: the count pill only from 1, the two banner looks,
// the action icon's colour moving over 200 ms (at once with reduced motion), and a gallery of
// them all in both languages and themes.
#include "features/routing/pieces/routing_pieces.h"

#include <gtest/gtest.h>
#include <gtkmm.h>

#include <chrono>
#include <memory>
#include <string>

#include "features/routing/pieces/rule_action_icon.h"
#include "features/routing/pieces/rule_action_style.h"
#include "platform/anim/animation_controller.h"
#include "shell/l10n/app_l.h"
#include "support/app_look.h"
#include "support/gtk_test.h"
#include "support/screen_window.h"
#include "ui/kit/frames.h"

namespace qv {
namespace {

using namespace std::chrono_literals;

// Holds the window and the style provider a test shows its widgets with, so both are cleaned up
// even when an assertion ends the test early.
class RoutingPiecesTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(test::useAppFonts()); }
  void TearDown() override {
    // The window goes first, so no widget is still on screen when its styles are removed.
    window.reset();
    // The provider is registered for the whole screen and would otherwise style the windows of
    // later tests; it is null when a test stopped before show().
    if (css) Gtk::StyleContext::remove_provider_for_screen(Gdk::Screen::get_default(), css);
  }
  bool show(Gtk::Widget& content, bool dark = false, bool russian = false) {
    // The helper receives css to fill in, which is how TearDown later knows what to remove. A null
    // window becomes false, so callers wrap show() in ASSERT_TRUE before using it.
    window = test::showInAppLook(content, dark, russian, css);
    return window != nullptr;
  }
  std::unique_ptr<test::TestWindow> window;
  Glib::RefPtr<Gtk::CssProvider> css;
};

// The two titles split the optional parts between them: one has a subtitle and a count of 0, the
// other a count of 3 and no subtitle. That covers the null and the non-null result of both pill()
// and subtitle().
TEST_F(RoutingPiecesTest, CountPillFromOneAndTheBannerLooks) {
  auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 12));
  // The 0 is a count that is present but too small, which is a different path from leaving the
  // count out.
  auto* none = Gtk::manage(new TitleWithCount("Rules", std::string("What goes where"), 0));
  auto* three = Gtk::manage(new TitleWithCount("Rules", std::nullopt, 3));
  auto* warning = Gtk::manage(new NoticeBanner("Careful", true));
  auto* note = Gtk::manage(new NoticeBanner("For your information"));
  // The element type is spelled out because the pointers have different classes and a braced list
  // could not deduce a common one.
  for (Gtk::Widget* w : std::initializer_list<Gtk::Widget*>{none, three, warning, note}) column->pack_start(*w, Gtk::PACK_SHRINK);
  ASSERT_TRUE(show(*column));
  EXPECT_EQ(none->pill(), nullptr);
  ASSERT_NE(none->subtitle(), nullptr);
  EXPECT_EQ(none->subtitle()->plainText(), "What goes where");
  // Asserted rather than expected, as the next check dereferences the pointer.
  ASSERT_NE(three->pill(), nullptr);
  EXPECT_EQ(three->pill()->text(), "3");
  EXPECT_EQ(three->subtitle(), nullptr);
  // The warning on its 10 % tint with a 35 % outline; the note on the surface with the border.
  const auto& palette = AppPalette::light();
  // A look stores palette colours, so it has to be resolved against a palette before it can be
  // compared with a plain colour.
  EXPECT_EQ(warning->look().fill->resolve(palette), scaleAlpha(palette.warning, 0.10));
  EXPECT_EQ(warning->look().outline->resolve(palette), scaleAlpha(palette.warning, 0.35));
  EXPECT_EQ(note->look().fill->resolve(palette), palette.surface);
  EXPECT_EQ(note->look().outline->resolve(palette), palette.border);
  // The banner needs no window here because its text is set on construction. The temporary lives
  // until the comparison is done, so the reference text() returns is still valid.
  EXPECT_EQ(GlobalModeBanner(*appLRu()).text(),
            "Включён режим «Глобально» — весь трафик идёт через VPN, и правила категорий не действуют. Они сохранены и "
            "заработают, когда вернёте режим «По правилам».");
  EXPECT_TRUE(GlobalModeBanner(*appLEn()).warning());
}

// Two icons get the same change from vpn to block, one of them inside a scope that reduces motion,
// so the scope is the only difference between them.
TEST_F(RoutingPiecesTest, TheActionIconMovesItsColourUnlessMotionIsReduced) {
  auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 12));
  auto* moving = Gtk::manage(new RuleActionIcon(RuleAction::vpn, 34));
  auto* scope = Gtk::manage(new ReduceMotionScope(true));
  auto* still = Gtk::manage(new RuleActionIcon(RuleAction::vpn, 34));
  scope->add(*still);
  column->pack_start(*moving, Gtk::PACK_SHRINK);
  column->pack_start(*scope, Gtk::PACK_SHRINK);
  // Showing must come before setAction: an icon not yet in a window just stores the action and has
  // no colour to move from.
  ASSERT_TRUE(show(*column, true));
  const auto& palette = AppPalette::dark();
  // The constructor does not paint, so this also proves that entering the window did.
  EXPECT_EQ(moving->iconColour(), palette.success);
  moving->setAction(RuleAction::block);
  still->setAction(RuleAction::block);
  // Read straight after the call with no event loop in between, which shows that the reduced icon
  // took its final colour at once.
  EXPECT_EQ(still->iconColour(), palette.danger);
  EXPECT_TRUE(moving->colourAnimation()->isAnimating());
  EXPECT_EQ(moving->colourAnimation()->duration(), 200ms);
  // The limit of 5 s is far above the 200 ms run, leaving room for a slow machine; asserting stops
  // the test here if the run does not end.
  ASSERT_TRUE(test::pumpUntil([&] { return !moving->colourAnimation()->isAnimating(); }, 5s));
  EXPECT_EQ(moving->iconColour(), palette.danger);
}

// Every piece, once per language and theme, for the eye.
class RoutingPiecesGallery : public RoutingPiecesTest, public ::testing::WithParamInterface<test::Look> {};

// Makes no claims about the drawing itself: it fails only when the window cannot be shown, and
// otherwise leaves a picture to look at.
TEST_P(RoutingPiecesGallery, EveryPiece) {
  const test::Look look = GetParam();
  const bool dark = look.dark, russian = look.russian;
  // The owner is kept in a local for the whole test, because texts is only a reference to what it
  // holds.
  const auto textsOwner = look.texts();
  const AppL& texts = *textsOwner;
  const auto& palette = look.palette();
  auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 14));
  column->set_margin_start(16);
  column->set_margin_end(16);
  column->set_margin_top(16);
  column->pack_start(*Gtk::manage(new TitleWithCount(russian ? "Правила" : "Rules", std::string(russian ? "Куда идёт трафик" : "Where traffic goes"), 4)), Gtk::PACK_SHRINK);
  column->pack_start(*Gtk::manage(new GlobalModeBanner(texts)), Gtk::PACK_SHRINK);
  column->pack_start(*Gtk::manage(new NoticeBanner(russian ? "Обычная заметка" : "An ordinary note")), Gtk::PACK_SHRINK);
  for (const auto action : {RuleAction::vpn, RuleAction::direct, RuleAction::block}) {
    // The style carries a colour already taken from this look's palette, so the palette and the
    // dark flag passed to show() must come from the same look.
    const auto style = ruleActionStyle(action, palette, texts);
    auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12));
    row->pack_start(*Gtk::manage(new RuleActionIcon(action, 40)), Gtk::PACK_SHRINK);
    auto* words = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 2));
    auto* label = Gtk::manage(new PaletteLabel(style.label, {.size = 15, .weight = 600}));
    label->set_xalign(0);
    auto* description = Gtk::manage(new PaletteLabel(style.description, {.size = 12.5, .colour = &AppPalette::textSecondary}));
    description->set_xalign(0);
    description->set_line_wrap(true);
    words->pack_start(*label, Gtk::PACK_SHRINK);
    words->pack_start(*description, Gtk::PACK_SHRINK);
    row->pack_start(*words, Gtk::PACK_EXPAND_WIDGET);
    // The chip is given a fixed colour instead of a palette member, since the tint is a mixture
    // that no member holds.
    auto* chip = Gtk::manage(new TintedSurface({.fill = PaletteColour(actionTint(style, palette))}));
    chip->setInsets(10, 4);
    chip->add(*Gtk::manage(new PaletteLabel(style.label, {.size = 12, .weight = 600, .colour = style.colour})));
    chip->set_valign(Gtk::ALIGN_CENTER);
    row->pack_start(*chip, Gtk::PACK_SHRINK);
    column->pack_start(*row, Gtk::PACK_SHRINK);
  }
  auto* tags = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
  tags->pack_start(*Gtk::manage(new SmallTag(russian ? "Из набора" : "From a set")), Gtk::PACK_SHRINK);
  tags->pack_start(*Gtk::manage(new CountPill(12)), Gtk::PACK_SHRINK);
  column->pack_start(*tags, Gtk::PACK_SHRINK);
  RoutingCategory category;
  for (const char* app : {"firefox", "telegram"}) category.apps.insert(app);
  // A domain, a geosite entry and an address range each count as one address, so with the two apps
  // the English summary reads "2 apps · 3 addresses".
  category.domains = {"bank.example", "geosite:ru", "10.0.0.0/8"};
  auto* summary = Gtk::manage(new PaletteLabel(categorySummary(texts, category), {.size = 13, .colour = &AppPalette::textMuted}));
  summary->set_xalign(0);
  column->pack_start(*summary, Gtk::PACK_SHRINK);
  ASSERT_TRUE(show(*column, dark, russian));
  // The look's name is part of the picture's name, which keeps the pictures of different looks
  // apart.
  test::shootWindow(*window, "routing-pieces", fmt::format("pieces-{}", look.name));
}

// Runs the gallery once for each look in the list and uses lookName to name each run after its
// look.
INSTANTIATE_TEST_SUITE_P(Looks, RoutingPiecesGallery, test::everyLook(), test::lookName);

}  // namespace
}  // namespace qv
