// The operator rating over the fake service: when the card is offered, and what its handlers
// leave behind.
#include <gtest/gtest.h>

#include "features/support/chat/support_chat_testing.h"
#include "features/support/chat/support_texts.h"
#include "features/support/service/support_service.h"

namespace qv {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::FakeSupport;
using test::Reply;

// The conversation here is resolved and has can_rate set, which is what ratingCheckDue looks for
// before it lets a request go out.
class TicketRating : public test::SupportChatFixture {
 protected:
  static json resolved(const std::string& id) {
    json c = FakeSupport::conversation(id, "operator", false, "resolved");
    c["can_rate"] = true;
    return c;
  }
  void openResolved(const std::string& id = "t1") {
    support.setConversation(resolved(id));
    support.setMessages({FakeSupport::message("m1", "support", "Solved it", "2026-12-19T10:00:00Z", id)});
    open();
  }
  // Counts the requests sent for one conversation, so a test can tell a check that returned early
  // from one that asked the service.
  std::size_t checksOf(const std::string& id) const { return requestsTo(FakeSupport::ratingDuePath(id)); }
};

TEST_F(TicketRating, ADueRatingOpensTheCardOnceAndASkipSettlesIt) {
  support.setRatingDue("t1", true);
  openResolved();
  ASSERT_TRUE(chat->ratingCheckDue());
  run(chat->checkPendingRating());
  EXPECT_EQ(chat->ratingCard(), ChatRatingCard::open);
  // The card is open and the id is remembered as checked; either one is enough to stop another
  // check.
  EXPECT_FALSE(chat->ratingCheckDue());
  chat->dismissTicketRating();
  EXPECT_EQ(chat->ratingCard(), ChatRatingCard::hidden);
  EXPECT_EQ(chat->ratingSettledId(), "t1");
  EXPECT_FALSE(chat->ratingCheckDue());
  // Called directly, without ratingCheckDue, to show that the method itself returns before a
  // request.
  run(chat->checkPendingRating());
  EXPECT_EQ(checksOf("t1"), 1u) << "a skipped conversation is not asked again";
  EXPECT_EQ(chat->ratingCard(), ChatRatingCard::hidden);
}

// The empty body and the two HTTP errors must reach the chat as an answer with nothing pending,
// since only that branch settles the id. The unreadable body ends in the catch, which leaves the
// id unsettled but still checked.
TEST_F(TicketRating, AnEmptyOrFailedAnswerSettlesSilentlyAndAnUnreadableOneOnlyEndsTheCheck) {
  struct Case {
    const char* name;
    Reply reply;
    bool settled;
  } cases[] = {
      {"empty body", Reply::text(200, ""), true},
      {"HTTP 500", Reply::json(500, R"({"detail":"boom"})"), true},
      {"HTTP 404", Reply::json(404, R"({"detail":"not_found"})"), true},
      {"unreadable", Reply::json(200, R"({"pending":true,"ticket_number":"x"})"), false},
  };
  openResolved();
  for (const auto& c : cases) {
    // The id settled by the previous case would stop this one before its request.
    chat->setRatingSettledId(std::nullopt);
    // The reply waits through the first check below, which sends nothing because the conversation
    // cannot be rated then, and is used by the second one.
    support.failNext("GET", FakeSupport::ratingDuePath("t1"), c.reply);
    // The checked id is forgotten only when the conversation loses its rating: start afresh.
    support.setConversation(FakeSupport::conversation("t1", "operator", false, "resolved"));
    run(chat->refetchChat(false));
    // Without a rateable conversation this check only resets ratingCheckedId_, which lets the next
    // one ask about t1 again.
    run(chat->checkPendingRating());
    support.setConversation(resolved("t1"));
    run(chat->refetchChat(false));
    run(chat->checkPendingRating());
    EXPECT_EQ(chat->ratingCard(), ChatRatingCard::hidden) << c.name;
    EXPECT_EQ(chat->ratingSettledId() == std::optional<std::string>("t1"), c.settled) << c.name;
    EXPECT_EQ(chat->ratingCheckedId(), "t1") << c.name;
    EXPECT_FALSE(chat->ratingCheckInFlight()) << c.name;
  }
  // None of the four answers may reach the user as a toast.
  EXPECT_TRUE(view->toasts.empty());
}

TEST_F(TicketRating, AnAnswerForAConversationLeftMeanwhileDoesNotOpenTheCardAndTheNewOneIsAsked) {
  support.setRatingDue("t1", true);
  support.setRatingDue("t2", true);
  // The gate holds back the answer for t1, so the conversation can change while the check is
  // suspended.
  support.failNext("GET", FakeSupport::ratingDuePath("t1"),
                   Reply::gated(gate, Reply::json(200, R"({"pending":true,"ticket_id":"t1"})")));
  openResolved();
  auto checking = chat->checkPendingRating();
  // Waits until the request has reached the gate; otherwise the switch to t2 could come before the
  // check was under way.
  ASSERT_TRUE(until([&] { return gate.reached() == 1; }));
  support.setConversation(resolved("t2"));
  // No local edit happened, so the page replaces the state and t2 becomes the conversation.
  run(chat->refetchChat(false));
  ASSERT_EQ(chat->conversation()->id, "t2");
  gate.open();
  run(checking);
  EXPECT_EQ(chat->ratingCard(), ChatRatingCard::hidden);
  // The answer said pending, yet it was for t1. Only t1 is remembered as checked, so t2 is still
  // due.
  EXPECT_TRUE(chat->ratingCheckDue());
  run(chat->checkPendingRating());
  EXPECT_EQ(checksOf("t2"), 1u);
  EXPECT_EQ(chat->ratingCard(), ChatRatingCard::open);
}

TEST_F(TicketRating, ASubmittedRatingShowsTheThanksAndEndsTheRating) {
  support.setRatingDue("t1", true);
  openResolved();
  run(chat->checkPendingRating());
  // Kept to show that one submission raises the generation exactly once, which keeps an older page
  // from replacing the result.
  const auto edits = chat->localEditGeneration();
  run(chat->submitTicketRating(4, std::nullopt));
  EXPECT_EQ(lastBodyTo(FakeSupport::ticketRatingPath("t1")), (json{{"rating", 4}}));
  EXPECT_EQ(chat->ratingCard(), ChatRatingCard::done);
  EXPECT_FALSE(chat->conversation()->canRate);
  EXPECT_EQ(chat->ratingSettledId(), "t1");
  EXPECT_EQ(chat->localEditGeneration(), edits + 1);

  // submitTicketRating does not look at canRate, so this second call still posts. Only its body
  // matters here, with the comment included, so a failure is swallowed.
  run(chat->submitTicketRating(5, std::string("Quick and kind")).catchError([](std::exception_ptr) {}));
  EXPECT_EQ(lastBodyTo(FakeSupport::ticketRatingPath("t1")), (json{{"rating", 5}, {"comment", "Quick and kind"}}));
}

// Each refusal goes the way of a real one: the submission throws, and the caught error is handed
// to ticketRatingFailed. The spaces around not_found check that the code is trimmed before it is
// compared.
TEST_F(TicketRating, RefusalsThatEndTheRatingHideTheCardOthersKeepIt) {
  struct Case {
    Reply refusal;
    ChatRatingCard card;
    const char* toast;
  } cases[] = {
      {FakeSupport::refusal(409, "already_rated"), ChatRatingCard::hidden, "You've already rated this conversation"},
      {FakeSupport::refusal(404, " not_found "), ChatRatingCard::hidden, "This conversation can no longer be rated"},
      {FakeSupport::refusal(500, "boom"), ChatRatingCard::open, "Couldn't send the rating. Please try again."},
  };
  support.setRatingDue("t1", true);
  openResolved();
  for (const auto& c : cases) {
    // The first two cases settle the conversation and hide the card, so both are put back before
    // each round.
    chat->setRatingSettledId(std::nullopt);
    chat->setRatingCard(ChatRatingCard::open);
    view->toasts.clear();
    support.failNext("POST", FakeSupport::ticketRatingPath("t1"), c.refusal);
    // The first refusal also clears canRate, but a submission needs only a conversation, so the
    // later cases still send theirs.
    auto submitting = chat->submitTicketRating(3, std::nullopt);
    std::exception_ptr failure;
    try {
      run(submitting);
    } catch (...) {
      failure = std::current_exception();
    }
    ASSERT_TRUE(failure) << c.toast;
    chat->ticketRatingFailed(failure);
    EXPECT_EQ(chat->ratingCard(), c.card) << c.toast;
    EXPECT_EQ(view->toastTexts(), std::vector<std::string>{c.toast});
    // Settling and hiding go together: after the 500 the card stays open and the id unsettled, so
    // the user can try again.
    EXPECT_EQ(chat->ratingSettledId().has_value(), c.card == ChatRatingCard::hidden) << c.toast;
  }
}

}  // namespace
}  // namespace qv
