// The operator rating card in a real window: stars under a real pointer, the comment block,
// and what it hands to the chat's handlers.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "features/support/rating/ticket_rating_card.h"
#include "platform/async/future.h"
#include "shell/l10n/app_l.h"
#include "support/app_look.h"
#include "support/gtk_test.h"
#include "support/screen_window.h"
#include "support/x_input.h"

namespace qv {
namespace {

using namespace std::chrono_literals;

// Plays the chat's part: records what the card hands over and lets the test decide when a send
// ends. One `answer` serves all submits, so it suits tests that send once.
struct Handlers {
  std::vector<std::pair<int, std::optional<std::string>>> submits;
  async::Completer<void> answer;
  int dismisses = 0;
  int expands = 0;
  std::vector<std::exception_ptr> failures;

  // The handlers point back at this object, so it has to stay in place and outlive the card that
  // holds them.
  TicketRatingCardCalls calls() {
    return {.submit =
                [this](int rating, std::optional<std::string> comment) {
                  submits.emplace_back(rating, std::move(comment));
                  // The future stays open until the test completes `answer`, which keeps the card
                  // in its sending state for the checks.
                  return answer.future();
                },
            .dismiss = [this] { ++dismisses; },
            .expand = [this] { ++expands; },
            .failure = [this](const std::exception_ptr& e) { failures.push_back(e); }};
  }
};

class TicketRatingCardTest : public testing::Test {
 protected:
  // EXPECT is used and not ASSERT, because a function that returns a value cannot leave through
  // ASSERT.
  TicketRatingCard& open(const test::Look& look = test::kEveryLook[0]) {
    EXPECT_TRUE(test::useAppFonts());
    auto* page = new Gtk::Box(Gtk::ORIENTATION_VERTICAL);
    card = Gtk::manage(new TicketRatingCard(*look.texts(), handlers.calls()));
    page->pack_start(*card, Gtk::PACK_SHRINK);
    page->get_style_context()->add_class("qv-background");
    EXPECT_TRUE(window.show(page, look.dark, look.russian));
    return *card;
  }
  // Hover and clicks move the pointer: on a display of its own no other test's window is in the way.
  test::PrivateDisplay display{"800x1000x24"};
  // Declared before the window and so destroyed after it, as the card shown there calls into these
  // handlers.
  Handlers handlers;
  test::LookWindow window{"support-rating"};
  TicketRatingCard* card = nullptr;
};

// With 2 chosen, hovering star 4 shows the fourth level, and leaving brings back the second. The
// stored rating does not change on the way.
TEST_F(TicketRatingCardTest, HoverShowsItsLevelOverTheRatingAndLeavingShowsTheRatingAgain) {
  auto& c = open();
  ASSERT_TRUE(test::pumpUntil([&] { return c.starTarget(2).get_mapped(); }));
  ASSERT_TRUE(test::clickWidget(c.starTarget(2)));
  ASSERT_TRUE(test::pumpUntil([&] { return c.state().rating == 2; }));
  // The middle of the 40-pixel target.
  ASSERT_TRUE(test::movePointerTo(GTK_WIDGET(c.starTarget(4).gobj()), 20, 20));
  ASSERT_TRUE(test::pumpUntil([&] { return c.state().hovered == 4; }));
  EXPECT_EQ(c.levelText(), "Good");
  for (int k = 1; k <= 5; ++k) EXPECT_EQ(c.star(k).filled(), k <= 4) << k;
  window.shoot("rating-card-hover");
  // A corner of the card outside the star targets, so star 4 is left without another being
  // entered.
  ASSERT_TRUE(test::movePointerTo(GTK_WIDGET(card->gobj()), 5, 5));
  ASSERT_TRUE(test::pumpUntil([&] { return c.state().hovered == 0; }));
  EXPECT_EQ(c.levelText(), "Barely helped");
  for (int k = 1; k <= 5; ++k) EXPECT_EQ(c.star(k).filled(), k <= 2) << k;
  EXPECT_EQ(handlers.expands, 1) << "only the first choice grows the card";
}

TEST_F(TicketRatingCardTest, ABlankCommentIsNoCommentAndAFailureKeepsTheCardAsItWas) {
  auto& c = open();
  EXPECT_FALSE(c.rateButton().is_sensitive()) << "nothing chosen yet";
  // Called directly, as the pointer's way to a star has its own test above.
  c.tapStar(5);
  EXPECT_TRUE(c.commentBlock().get_reveal_child());
  c.comment().setText("   \n  ");
  // Rate lies inside the sliding block, so the click waits until the slide has ended and the
  // button has come to rest.
  ASSERT_TRUE(test::pumpUntil([&] { return c.commentBlock().get_child_revealed() && c.rateButton().get_mapped(); }));
  ASSERT_TRUE(test::clickWidget(c.rateButton()));
  ASSERT_TRUE(test::pumpUntil([&] { return handlers.submits.size() == 1; }));
  EXPECT_EQ(handlers.submits[0], (std::pair<int, std::optional<std::string>>{5, std::nullopt}));
  EXPECT_TRUE(c.state().sending);
  EXPECT_TRUE(c.rateButton().showingSpinner());
  EXPECT_FALSE(c.skipButton().is_sensitive());
  EXPECT_FALSE(c.closeButton().is_sensitive());
  window.shoot("rating-card-sending");
  // The field is disabled for the user at this point, but code can still set it. The text put in
  // during the send must survive the failure.
  c.comment().setText("Slow to answer");
  handlers.answer.completeError(std::make_exception_ptr(std::runtime_error("down")));
  ASSERT_TRUE(test::pumpUntil([&] { return !c.state().sending; }));
  ASSERT_EQ(handlers.failures.size(), 1u);
  EXPECT_EQ(c.state().rating, 5);
  EXPECT_EQ(c.comment().text(), "Slow to answer");
  // The rating was kept, so Rate works again at once without a new choice.
  EXPECT_TRUE(c.rateButton().is_sensitive());
}

TEST_F(TicketRatingCardTest, SkipAndCloseDismissButNotWhileSending) {
  auto& c = open();
  c.tapStar(3);
  ASSERT_TRUE(test::pumpUntil([&] { return c.skipButton().get_mapped(); }));
  ASSERT_TRUE(test::clickWidget(c.skipButton()));
  ASSERT_TRUE(test::pumpUntil([&] { return handlers.dismisses == 1; }));
  // The card only reports a dismissal and leaves its removal to the owner, so the second button
  // can be tried on the same card.
  ASSERT_TRUE(test::clickWidget(c.closeButton()));
  ASSERT_TRUE(test::pumpUntil([&] { return handlers.dismisses == 2; }));
  // This test leaves `answer` open, so the card stays in its sending state to the end.
  c.send();
  // Raised by code, as a pointer cannot click a disabled button. This reaches the handler's own
  // check of the sending state.
  c.skipButton().clicked();
  EXPECT_EQ(handlers.dismisses, 2);
}

// Separate from the fixture above, so that only the picture test is repeated for each look.
class TicketRatingCardLook : public TicketRatingCardTest, public testing::WithParamInterface<test::Look> {};

TEST_P(TicketRatingCardLook, OpenAndChosen) {
  const test::Look look = GetParam();
  auto& c = open(look);
  // Taken before a star is chosen, so the comment block is still folded away.
  window.shoot(fmt::format("rating-card-open-{}", look.name));
  c.tapStar(4);
  c.comment().setText(look.russian ? "Быстро и вежливо" : "Quick and kind");
  // Lets the slide finish, so that the second picture shows the comment block at full height.
  test::pumpUntil([&] { return !c.commentBlock().get_child_revealed() ? false : true; }, 2s);
  window.shoot(fmt::format("rating-card-chosen-{}", look.name));
}

INSTANTIATE_TEST_SUITE_P(Looks, TicketRatingCardLook, test::everyLook(), test::lookName);

}  // namespace
}  // namespace qv
