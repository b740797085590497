// The chat's controller against the fake service for a signed-in user: pages, merges, the
// poll, sends and their refusals, the hand-over, ratings, realtime events over the open
// socket, read marks, the draft in a real settings file, on virtual time.
#include <gtest/gtest.h>

#include "features/support/chat/support_chat_testing.h"
#include "features/support/chat/support_errors.h"
#include "features/support/state/support_draft.h"
#include "platform/files/files.h"
#include "platform/text/text.h"
#include "service/errors/api_error.h"
#include "shell/settings/settings_list.h"

namespace qv {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::FakeSupport;
using test::Reply;

// Comparing the id lists whole checks the order, a missing message and a doubled one in a single
// expectation.
std::vector<std::string> idsOf(const std::vector<SupportMessage>& messages) {
  std::vector<std::string> ids;
  for (const auto& m : messages) ids.push_back(m.id);
  return ids;
}

class SupportChat : public test::SupportChatFixture {
 protected:
  // An image of `name` picked and checked, ready to upload.
  PickedFile image(const std::string& name) {
    // The check takes a path, so the picture has to exist on disk. It goes into the container's
    // own folder, and two pictures of the same name within a test share one file.
    const auto path = fx.container.folder() / name;
    // The eight bytes are the PNG signature, given with an explicit length. The name after them
    // makes the content differ from file to file.
    files::writeFileAtomically(path, std::string("\x89PNG\r\n\x1a\n", 8) + name);
    // std::get throws when the check returned something other than a PickedFile, so a refused
    // picture ends the test here and not later as a puzzling upload.
    return std::get<PickedFile>(checkPickedFile(path.string()));
  }
  void uploadAll(std::initializer_list<const char*> names) {
    // Each upload is finished before the next begins, so the pending attachments stand in the
    // order of the names. Tests that look at an attachment by its index depend on that.
    for (const char* name : names) run(chat->uploadAttachment(image(name)));
  }
  // The realtime socket is open and the chat listens on it.
  bool live() {
    // Both conditions are needed before a push: the chat has its subscription, and the server
    // holds an open connection to deliver through.
    return until([&] { return chat->listeningToRealtime() && fx.service.server().wsOpenConnections() > 0; });
  }
  // An ASSERT inside a helper leaves only the helper. After a push that failed, the calling test
  // goes on and usually fails again at its next wait.
  void push(const std::string& event, const json& data) { ASSERT_EQ(fx.service.pushRealtime(event, data), 1u); }
};

TEST_F(SupportChat, TheNewestPageWithoutInternalNotesAndThePollOnlyWhileTheAssistantAnswers) {
  json note = FakeSupport::message("n1", "support", "internal note", "2026-12-19T10:01:00Z");
  note["is_internal"] = true;
  support.setMessages({FakeSupport::message("m1", "user", "Hello"), note, FakeSupport::message("m2", "support", "Hi")});
  support.setConversation(FakeSupport::conversation("t1", "assistant"));
  // The fraction is cut off, not rounded: 42.9 is read as 42.
  support.setPageExtras({{"route", "assistant"}, {"assistant_pending", true}, {"avg_response_seconds", 42.9}});
  open();
  EXPECT_EQ(idsOf(chat->messages()), (std::vector<std::string>{"m1", "m2"}));
  EXPECT_TRUE(chat->assistantRoute());
  EXPECT_TRUE(chat->assistantPending());
  EXPECT_EQ(chat->avgResponseSeconds(), 42);
  EXPECT_FALSE(chat->loadError());
  ASSERT_TRUE(chat->polling());

  // Opening has already fetched at least one page, so the count is taken afterwards and the checks
  // below look at the difference from it.
  const auto pages = requestsTo(FakeSupport::kChatPath);
  clock.advance(44s);
  EXPECT_EQ(requestsTo(FakeSupport::kChatPath), pages) << "not before 45 s";
  // The answer is put in place during the last second before the poll. 44 s and 1 s make the 45 s
  // interval, and the page fetched then carries both m3 and the cleared pending flag.
  support.setPageExtras({{"route", "assistant"}, {"assistant_pending", false}});
  support.addMessage(FakeSupport::assistantAnswer("m3", "Try another location", "2026-12-19T10:05:00Z"));
  clock.advance(1s);
  ASSERT_TRUE(until([&] { return chat->messages().size() == 3; }));
  EXPECT_EQ(requestsTo(FakeSupport::kChatPath), pages + 1);
  EXPECT_FALSE(chat->assistantPending());
  EXPECT_FALSE(chat->polling()) << "the answer came: no more polls";
  // Ten minutes would hold 13 intervals of 45 s, so a timer left running would show up in the
  // count.
  clock.advance(10min);
  test::pumpPending();
  EXPECT_EQ(requestsTo(FakeSupport::kChatPath), pages + 1);
}

TEST_F(SupportChat, NoNetworkAtStartEndsTheLoadWithItsErrorAndNoPoll) {
  // The service would report a pending assistant, but no page arrives to say so. The poll must
  // follow what a page told the chat, and here it has nothing to follow.
  support.setPageExtras({{"assistant_pending", true}});
  // A GET that lost its connection is tried again, and the connection itself may be taken up
  // again: every one of them is lost.
  support.failNext("GET", std::string(FakeSupport::kChatPath), Reply::dropConnection(), 10);
  // The chat is built by hand because the clock has to be moved while the first load is still
  // running.
  chat = std::make_unique<SupportChatState>(*fx.container, view);
  chat->start();
  // The retry of a lost GET waits 400 ms on the virtual clock.
  for (int i = 0; i < 100 && chat->loading(); ++i)
    if (!until([&] { return !chat->loading(); }, 100ms)) clock.advance(500ms);
  // Each round above waits up to 100 ms for the load to end and then moves the clock by 500 ms,
  // which is more than the 400 ms a retry waits. The loop stops at once when loading ends, and 100
  // rounds bound it if that never happens.
  ASSERT_FALSE(chat->loading());
  ASSERT_TRUE(chat->loadError());
  // An exception_ptr can only be looked into by throwing it again. An error of another type is not
  // caught here and fails the test as an unexpected exception.
  try {
    std::rethrow_exception(chat->loadError());
  } catch (const ApiException& e) {
    EXPECT_EQ(e.kind(), ApiErrorKind::noConnection) << e.what();
  }
  EXPECT_FALSE(chat->loading());
  EXPECT_FALSE(chat->polling());
}

TEST_F(SupportChat, ARefetchDuringASendMergesWhatIsNewAndRepeatsOnce) {
  support.setMessages({FakeSupport::message("m1", "support", "Hello", "2026-12-19T10:00:00Z")});
  open();
  // A refetch is on its way when the user sends; support wrote something else meanwhile.
  support.addMessage(FakeSupport::message("m2", "support", "Still there?", "2026-12-19T10:02:00Z"));
  // Two gates fix the order of events: the refetch leaves, the send starts, the refetch is
  // answered, and the send is answered last. The refetch's body is built now, so it holds m1 and
  // m2 and knows nothing of the send.
  test::ReplyGate refetched;
  support.failNext("GET", std::string(FakeSupport::kChatPath),
                   Reply::gated(refetched, Reply::json(200, json{{"messages", support.messages()}, {"has_more", false}}.dump())));
  const auto pages = requestsTo(FakeSupport::kChatPath);
  auto refetching = chat->refetchChat();
  // The request must have reached the server before the user sends. Otherwise the page would not
  // be one that left before the local change, which is the case under test.
  ASSERT_TRUE(until([&] { return refetched.reached() == 1; }));

  const json stored = FakeSupport::message("m9", "user", "My question", "2026-12-19T10:03:00Z");
  support.failNext("POST", std::string(FakeSupport::kSendPath),
                   Reply::gated(gate, Reply::json(200, json{{"message", stored}, {"conversation", FakeSupport::conversation("t1")}}.dump())));
  chat->setComposerText("  My question  ");
  auto sending = chat->sendSupportMessage();
  ASSERT_TRUE(until([&] { return gate.reached() == 1; }));
  // These are m1 and the optimistic message. m2 is still behind the refetch's gate.
  ASSERT_EQ(chat->messages().size(), 2u);
  // This is a copy and not a reference, because the list is rebuilt by the merges below while the
  // temporary id is still needed for comparison.
  const auto temp = chat->messages().back();
  EXPECT_EQ(temp.status, SupportMessageStatus::sending);
  EXPECT_TRUE(temp.id.starts_with("temp-"));
  EXPECT_EQ(temp.content, "My question");
  EXPECT_EQ(chat->composerText(), "");

  // The page that left before the send only adds what is new, and one more page follows.
  refetched.open();
  run(refetching);
  EXPECT_EQ(idsOf(chat->messages()), (std::vector<std::string>{"m1", "m2", temp.id}));
  ASSERT_TRUE(until([&] { return requestsTo(FakeSupport::kChatPath) == pages + 2; })) << "one repeat";
  run(chat->loadOlderMessages());  // a round trip, for a third page that must not come
  // Counted from the start: the gated refetch is the first page, its repeat the second and the
  // older page the third. A repeat that set off another repeat would make four.
  EXPECT_EQ(requestsTo(FakeSupport::kChatPath), pages + 3) << "the repeat and the older page only";
  EXPECT_EQ(chat->messages().back().status, SupportMessageStatus::sending) << "the send in flight stays";
  gate.open();
  run(sending);
  EXPECT_EQ(idsOf(chat->messages()), (std::vector<std::string>{"m1", "m2", "m9"})) << "the answer takes the send's place";
  EXPECT_EQ(chat->conversation()->id, "t1");
  EXPECT_FALSE(chat->sending());
}

// The service's event can overtake the answer to the very send that caused it. The stored message
// then stands beside its optimistic copy until the answer arrives, and the answer has to remove
// that copy without adding the stored one again.
TEST_F(SupportChat, ASendAnsweredAfterItsEventLeavesOneCopyAndTheHandOverAfterIt) {
  support.setConversation(FakeSupport::conversation("t1"));
  open();
  ASSERT_TRUE(live());
  support.failNext("POST", std::string(FakeSupport::kSendPath),
                   Reply::gated(gate, Reply::json(200, json{{"message", FakeSupport::message("m7", "user", "Hi there", "2026-12-19T10:59:00Z")},
                                                            {"conversation", FakeSupport::conversation("t1")},
                                                            {"handoff_message", FakeSupport::message("h1", "system", "An operator joins", "2026-12-19T11:00:00Z")}}
                                                          .dump())));
  chat->setComposerText("Hi there");
  auto sending = chat->sendSupportMessage();
  ASSERT_TRUE(until([&] { return gate.reached() == 1; }));
  push("new_message", FakeSupport::message("m7", "user", "Hi there", "2026-12-19T10:59:00Z"));
  // The two are the optimistic message and m7 from the event. The event alone does not replace the
  // optimistic one.
  ASSERT_TRUE(until([&] { return chat->messages().size() == 2; }));
  gate.open();
  run(sending);
  EXPECT_EQ(idsOf(chat->messages()), (std::vector<std::string>{"m7", "h1"}));
  EXPECT_FALSE(chat->sending());
}

TEST_F(SupportChat, ALongSendIsCutToFiveThousandUnitsAtACharacter) {
  open();
  struct Case {
    const char* name;
    std::string typed;
    std::string sent;
  };
  const std::string emoji = "\xF0\x9F\x98\x80";  // two UTF-16 units
  // The limit counts UTF-16 units, but a pair is never split. After 4999 letters the emoji would
  // take units 5000 and 5001, so it is dropped whole and 4999 units go out. After 4998 letters it
  // ends exactly at 5000 and stays, while the tail is cut.
  const Case cases[] = {
      {"5001 characters", std::string(5001, 'a'), std::string(5000, 'a')},
      {"an emoji across the cut", std::string(4999, 'b') + emoji + "tail", std::string(4999, 'b')},
      {"an emoji just within", std::string(4998, 'c') + emoji + "tail", std::string(4998, 'c') + emoji},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    chat->setComposerText(c.typed);
    run(chat->sendSupportMessage());
    const auto body = lastBodyTo(FakeSupport::kSendPath);
    ASSERT_TRUE(body.contains("content"));
    // EXPECT_TRUE over a comparison keeps a failure readable: it prints the length in units, where
    // EXPECT_EQ would print two texts of about 5000 characters.
    EXPECT_TRUE(body["content"].get<std::string>() == c.sent) << text::utf16Length(body["content"].get<std::string>());
    EXPECT_FALSE(body.contains("attachment_ids"));
  }
  // Blank text without attachments sends nothing at all.
  const auto sends = requestsTo(FakeSupport::kSendPath);
  // Trimming leaves nothing of this text, and without attachments that is no message.
  chat->setComposerText("   \n ");
  run(chat->sendSupportMessage());
  EXPECT_EQ(requestsTo(FakeSupport::kSendPath), sends);
}

// A refusal with assistant_busy is not an ordinary failure. The message goes back into the
// composer if its attachments fit beside those added since, and otherwise stays in the list as
// failed, so that no attachment is lost either way.
TEST_F(SupportChat, ABusyAssistantGivesTheMessageBackWhenItsAttachmentsFitTheComposer) {
  struct Case {
    const char* name;
    std::vector<const char*> meanwhile;
    bool fits;
  };
  // The composer holds at most five files. Three sent and three new make six, which is too many;
  // three sent and two new make exactly five.
  const Case cases[] = {{"3 sent, 3 attached meanwhile", {"d.png", "e.png", "f.png"}, false},
                        {"3 sent, 2 attached meanwhile", {"d.png", "e.png"}, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A gate of its own for each case starts closed, so the second send is held back just like the
    // first.
    test::ReplyGate held;
    chat.reset();
    // The view outlives the chat, so its toasts from the previous case have to be cleared for the
    // exact comparison below.
    view->toasts.clear();
    open();
    uploadAll({"a.png", "b.png", "c.png"});
    ASSERT_EQ(chat->pendingAttachments().size(), 3u);
    support.failNext("POST", std::string(FakeSupport::kSendPath), Reply::gated(held, FakeSupport::refusal(409, "assistant_busy")));
    chat->setComposerText("Look at these");
    auto sending = chat->sendSupportMessage();
    ASSERT_TRUE(until([&] { return held.reached() == 1; }));
    EXPECT_TRUE(chat->pendingAttachments().empty()) << "the send took them";
    for (const char* name : c.meanwhile) run(chat->uploadAttachment(image(name)));
    chat->setComposerText("and one more thing");
    held.open();
    run(sending);
    // The refusal itself tells the chat that an answer is on its way, so it counts as waiting and
    // polls although no page has said so.
    EXPECT_TRUE(chat->assistantPending());
    EXPECT_TRUE(chat->polling());
    EXPECT_EQ(view->toastTexts(), std::vector<std::string>{
                                      "The AI assistant is still answering your previous message — give it a few seconds"});
    // What was added meanwhile keeps the front: d and e, then a, b and c of the returned message.
    // The text goes the other way round, with the returned message first and the newer text on a
    // line below it.
    if (c.fits) {
      EXPECT_TRUE(chat->messages().empty()) << "the message left the list";
      EXPECT_EQ(chat->pendingAttachments().size(), 5u);
      EXPECT_EQ(chat->pendingAttachments()[1].attachment.filename, "e.png");
      EXPECT_EQ(chat->pendingAttachments()[2].attachment.filename, "a.png") << "the message's own after them";
      EXPECT_EQ(chat->pendingAttachments()[4].attachment.filename, "c.png");
      EXPECT_EQ(chat->composerText(), "Look at these\nand one more thing");
    } else {
      ASSERT_EQ(chat->messages().size(), 1u);
      EXPECT_EQ(chat->messages()[0].status, SupportMessageStatus::error);
      EXPECT_EQ(chat->messages()[0].errorMessage,
                "The AI assistant is still answering your previous message — give it a few seconds");
      EXPECT_EQ(chat->pendingAttachments().size(), 3u);
      EXPECT_EQ(chat->composerText(), "and one more thing");
    }
    // While the assistant answers nothing more is sent.
    const auto sends = requestsTo(FakeSupport::kSendPath);
    // The composer still holds text and attachments and no upload runs, so only the wait for the
    // assistant can hold this send back.
    run(chat->sendSupportMessage());
    EXPECT_EQ(requestsTo(FakeSupport::kSendPath), sends);
  }
}

TEST_F(SupportChat, AFailedSendKeepsItsTextAsTheDraftAndItsRetryGoesOutAgain) {
  open();
  support.failNext("POST", std::string(FakeSupport::kSendPath), FakeSupport::refusal(503, "support_unavailable"));
  chat->setComposerText("Please help");
  run(chat->sendSupportMessage());
  ASSERT_EQ(chat->messages().size(), 1u);
  // The copy keeps the id for the retry, which removes this message from the list.
  const auto failed = chat->messages()[0];
  EXPECT_EQ(failed.status, SupportMessageStatus::error);
  EXPECT_EQ(failed.errorMessage, "Support is temporarily unavailable. Please try again later.");
  EXPECT_EQ(view->toasts.back(), std::make_pair(std::string("Support is temporarily unavailable. Please try again later."),
                                                QuToastTone::failure));
  EXPECT_EQ(chat->supportDraftText(), "Please help") << "the empty composer shows the failed text as the draft";
  // The clock is not moved here, so the text of a failed send reaches the settings without the 500
  // ms delay that typing has.
  ASSERT_TRUE(until([&] { return fx.container.prefs()->getString(settings::supportDraft.key) == "Please help"; }));

  run(chat->retryFailedMessage(failed.id));
  // There is still one message and not two, because the failed one leaves the list before its text
  // goes out as a new send.
  ASSERT_EQ(chat->messages().size(), 1u);
  EXPECT_EQ(chat->messages()[0].status, SupportMessageStatus::sent);
  EXPECT_EQ(chat->messages()[0].content, "Please help");
  EXPECT_FALSE(chat->failedDraft()) << "sent at last: no more draft";
  ASSERT_TRUE(until([&] { return !fx.container.prefs()->contains(settings::supportDraft.key); }));
}

TEST_F(SupportChat, HandOverAndItsRefusals) {
  support.setConversation(FakeSupport::conversation("t1", "assistant"));
  support.setPageExtras({{"route", "assistant"}, {"assistant_pending", true}});
  open();
  ASSERT_TRUE(chat->polling());
  // An open "What didn't help?" panel belongs to the assistant's answers, so the hand-over has to
  // close it.
  chat->setStepsFailedAnswerId("a1");
  run(chat->callOperator());
  EXPECT_EQ(chat->conversation()->mode, "operator");
  EXPECT_FALSE(chat->assistantPending());
  EXPECT_FALSE(chat->assistantRoute());
  EXPECT_FALSE(chat->polling());
  EXPECT_FALSE(chat->stepsFailedAnswerId());
  ASSERT_EQ(chat->messages().size(), 2u) << "the note and the announcement";
  EXPECT_EQ(chat->messages()[1].content, "An operator will answer here shortly");
  EXPECT_EQ(haptics, std::vector<HapticKind>{HapticKind::lightImpact});

  // No longer with the assistant: the page tells where it is; nothing is shown.
  const auto pages = requestsTo(FakeSupport::kChatPath);
  // The conversation is already with an operator. The chat treats this refusal as a sign that its
  // own state is old and fetches the page in place of showing an error.
  run(chat->callOperator());
  ASSERT_TRUE(until([&] { return requestsTo(FakeSupport::kChatPath) == pages + 1; }));
  EXPECT_TRUE(view->toasts.empty());

  support.failNext("POST", std::string(FakeSupport::kHandoffPath), FakeSupport::refusal(500, "down"));
  run(chat->callOperator());
  EXPECT_EQ(view->toastTexts(), std::vector<std::string>{"Couldn't call an operator. Please try again."});
  EXPECT_EQ(view->toasts.back().second, QuToastTone::neutral);
  EXPECT_EQ(haptics.back(), HapticKind::heavyImpact);

  support.failNext("POST", std::string(FakeSupport::kHandoffPath), FakeSupport::refusal(403, "support_banned"));
  run(chat->callOperator());
  EXPECT_TRUE(chat->restricted());
  EXPECT_EQ(view->toasts.size(), 1u) << "the restricted state says it without a toast";
  // The flag has to fall after a refusal too, not only after a successful hand-over, or the chat
  // would go on showing a call in progress.
  EXPECT_FALSE(chat->callingOperator());
}

// The three answers cover the three outcomes. An accepted rating stays. One refused with
// nothing_to_rate is withdrawn for good and silently. After any other failure here the answer
// returns to its unrated state with a toast, so the user can try again.
TEST_F(SupportChat, ARatingIsShownAtOnceAndWithdrawnWhenTheServiceRefusesIt) {
  support.setMessages({FakeSupport::assistantAnswer("a1", "Restart the app"), FakeSupport::assistantAnswer("a2", "Try again"),
                       FakeSupport::assistantAnswer("a3", "Check the cable")});
  open();
  const auto metaOf = [&](const char* id) {
    for (const auto& m : chat->messages())
      if (m.id == id) return *m.assistant;
    // An unknown id gives an empty meta, so the expectation on it fails instead of the lambda
    // reading past the list.
    return AssistantMeta{};
  };
  // The future is kept and not yet run to its end, which shows that the rating is in the list by
  // the time the call returns.
  auto rating = chat->rateAssistantAnswer("a1", "up");
  EXPECT_EQ(metaOf("a1").rating, "up") << "before the service answers";
  run(rating);
  EXPECT_EQ(metaOf("a1").rating, "up");
  EXPECT_EQ(lastBodyTo(FakeSupport::ratingPath("a1")), json({{"rating", "up"}}));
  const auto rated = requestsTo(FakeSupport::ratingPath("a1"));
  // A different value does not count as a correction: once an answer carries a rating, no second
  // request goes out.
  run(chat->rateAssistantAnswer("a1", "down"));
  EXPECT_EQ(requestsTo(FakeSupport::ratingPath("a1")), rated) << "rated once";

  support.failNext("POST", FakeSupport::ratingPath("a2"), FakeSupport::refusal(404, "nothing_to_rate"));
  run(chat->rateAssistantAnswer("a2", "down"));
  EXPECT_EQ(metaOf("a2").rating, std::nullopt);
  EXPECT_FALSE(metaOf("a2").canRate);
  EXPECT_TRUE(view->toasts.empty());

  support.failNext("POST", FakeSupport::ratingPath("a3"), FakeSupport::refusal(500, "down"));
  run(chat->rateAssistantAnswer("a3", "up"));
  EXPECT_EQ(metaOf("a3").rating, std::nullopt);
  EXPECT_TRUE(metaOf("a3").canRate);
  EXPECT_EQ(view->toastTexts(), std::vector<std::string>{"Couldn't send the rating"});
  EXPECT_EQ(haptics.front(), HapticKind::selection);
}

TEST_F(SupportChat, SupportMessagesWhileAwayAreCountedAndReadOnceTheEndIsReached) {
  support.setConversation(FakeSupport::conversation("t1"));
  support.setMessages({FakeSupport::message("m1", "support", "Welcome", "2026-12-19T10:00:00Z", "t1", "read")});
  // The offset is 0 of 800, which leaves 800 px to the end, far beyond the 90 px that still count
  // as near it.
  view->position = ChatListPosition{0, 800};
  open();
  // The chat starts out believing it is near the end, so it has to be told of the list's position
  // before the messages arrive.
  chat->onListScrolled();
  EXPECT_FALSE(chat->nearBottom()) << "800 px from the end: reading older messages";
  ASSERT_TRUE(live());
  const auto marks = requestsTo(FakeSupport::readPath("t1"));
  for (const char* id : {"m2", "m3"}) {
    const auto message = FakeSupport::message(id, "support", std::string("News ") + id, "2026-12-19T10:10:00Z");
    // The message is stored at the service as well as pushed, so that the read request has
    // something to mark there. The last check of this test looks at that stored copy.
    support.addMessage(message);
    push("new_message", message);
  }
  ASSERT_TRUE(until([&] { return chat->unseenCount() == 2; }));
  EXPECT_EQ(requestsTo(FakeSupport::readPath("t1")), marks) << "not read while away from the end";
  EXPECT_EQ(chat->messages().back().status, SupportMessageStatus::sent);

  view->position->offset = 750;  // 50 px from the end
  chat->onListScrolled();
  EXPECT_TRUE(chat->nearBottom());
  // The counter and the local statuses change at once, before the service has answered the read
  // request.
  EXPECT_EQ(chat->unseenCount(), 0);
  EXPECT_EQ(chat->messages().back().status, SupportMessageStatus::read);
  // One request covers both messages, since its empty body names no message ids.
  ASSERT_TRUE(until([&] { return requestsTo(FakeSupport::readPath("t1")) == marks + 1; }));
  EXPECT_EQ(lastBodyTo(FakeSupport::readPath("t1")), json::object()) << "the whole ticket";
  ASSERT_TRUE(until([&] { return support.messages()[2]["status"] == "read"; }));
}

TEST_F(SupportChat, TypingEventsAndTheOutgoingSignal) {
  support.setConversation(FakeSupport::conversation("t1"));
  open();
  ASSERT_TRUE(live());
  json profile = {{"id", 7}, {"name", " Anna "}, {"kind", "human"}};
  // Without an is_typing field the event counts as typing. Nothing will announce the end, so the 5
  // s timer has to take the sign away.
  push("typing", {{"ticket_id", "t1"}, {"profile", profile}});
  ASSERT_TRUE(until([&] { return chat->operatorTyping(); }));
  ASSERT_TRUE(chat->typingProfile());
  EXPECT_EQ(chat->typingProfile()->name, "Anna");
  EXPECT_EQ(chat->conversation()->profile, chat->typingProfile()) << "the operator of this ticket";
  // 4.9 s is just inside the 5 s and the next 0.2 s goes past it, to 5.1 s.
  clock.advance(4900ms);
  EXPECT_TRUE(chat->operatorTyping());
  clock.advance(200ms);
  EXPECT_FALSE(chat->operatorTyping()) << "5 s without is_typing";

  push("typing", {{"ticket_id", "t1"}, {"is_typing", true}});
  ASSERT_TRUE(until([&] { return chat->operatorTyping(); }));
  // An explicit false ends the sign immediately; the clock is not moved here.
  push("typing", {{"ticket_id", "t1"}, {"is_typing", false}});
  ASSERT_TRUE(until([&] { return !chat->operatorTyping(); }));

  // Outgoing: at most one every 3 s, on the monotonic clock.
  const auto frames = [&] {
    std::vector<json> typing;
    for (const auto& [binary, payload] : fx.service.server().wsMessagesReceived()) {
      // Parsing without exceptions turns a frame that is not JSON into a discarded value, which
      // the is_object check then skips.
      const auto frame = json::parse(payload, nullptr, false);
      if (frame.is_object() && frame.value("event", "") == "typing") typing.push_back(frame["data"]);
    }
    return typing;
  };
  // Traced on the monotonic clock: "H" goes out at 0 and "He" is dropped at 0. "Hel" is dropped
  // too, as the wall clock's extra hour does not count. "Hell" is dropped at 2999 ms, and the
  // empty text goes out at 3000 ms with is_typing false.
  chat->sendTypingSignal("H");
  chat->sendTypingSignal("He");
  clock.setWallTime(clock.now() + 1h);  // the wall clock jumps; the interval does not
  chat->sendTypingSignal("Hel");
  clock.advance(2999ms);
  chat->sendTypingSignal("Hell");
  clock.advance(1ms);
  chat->sendTypingSignal("");
  ASSERT_TRUE(until([&] { return frames().size() == 2; }));
  EXPECT_EQ(frames(), (std::vector<json>{{{"ticket_id", "t1"}, {"is_typing", true}}, {{"ticket_id", "t1"}, {"is_typing", false}}}));
}

TEST_F(SupportChat, NoTypingSignalTowardTheAssistant) {
  support.setConversation(FakeSupport::conversation("t1", "assistant"));
  open();
  ASSERT_TRUE(live());
  chat->sendTypingSignal("Hello assistant");
  // 5 s is longer than the 3 s between signals, so the second call is not held back by the
  // interval. Only the conversation's mode can keep it silent.
  clock.advance(5s);
  chat->sendTypingSignal("Hello assistant!");
  run(chat->refetchChat(false));  // a round trip to the fake, so a frame sent would be there
  for (const auto& [binary, payload] : fx.service.server().wsMessagesReceived())
    EXPECT_EQ(payload.find("\"typing\""), std::string::npos) << payload;
}

TEST_F(SupportChat, StatusAndReadEventsOfTheTicket) {
  support.setConversation(FakeSupport::conversation("t1", "assistant"));
  support.setMessages({FakeSupport::message("u1", "user", "Question"), FakeSupport::message("u2", "user", "More")});
  support.setPageExtras({{"route", "assistant"}, {"assistant_pending", true}});
  open();
  ASSERT_TRUE(live());
  ASSERT_TRUE(chat->polling());

  // Both events travel over one socket in order. Once u2 is seen as read, the event for u1 has
  // been handled too, and its unchanged status means something.
  push("messages_read", {{"reader", "user"}, {"message_ids", {"u1"}}});
  push("messages_read", {{"reader", "admin"}, {"message_ids", {"u2"}}});
  ASSERT_TRUE(until([&] { return chat->messages()[1].status == SupportMessageStatus::read; }));
  EXPECT_EQ(chat->messages()[0].status, SupportMessageStatus::sent) << "the user's own read changes nothing";

  push("ticket_status_changed", {{"status", "closed"}, {"ticket_id", "t1"}});
  ASSERT_TRUE(until([&] { return !chat->conversation()->isOpen; }));
  EXPECT_EQ(chat->conversation()->mode, "assistant") << "a close keeps the mode";
  // A closed ticket gets no more answers from the assistant, so the wait ends and the poll with
  // it, without a new page.
  EXPECT_FALSE(chat->assistantPending());
  EXPECT_FALSE(chat->polling());

  push("ticket_status_changed", {{"status", "resolved"}, {"ticket_id", "other"}});
  // An event without a ticket_id is taken to be about the open conversation. Unlike a close, a
  // resolved status also moves the mode to operator and opens the rating.
  push("ticket_status_changed", {{"status", "resolved"}});
  ASSERT_TRUE(until([&] { return chat->conversation()->status == "resolved"; }));
  EXPECT_TRUE(chat->conversation()->canRate);
  EXPECT_EQ(chat->conversation()->mode, "operator");
}

TEST_F(SupportChat, ATicketLeavingTheAssistantWhileOpenRefetches) {
  support.setConversation(FakeSupport::conversation("t1", "assistant"));
  support.setPageExtras({{"route", "assistant"}});
  open();
  ASSERT_TRUE(live());
  EXPECT_TRUE(chat->assistantRoute());
  // The service reports no pending answer and the clock stands still, so the poll cannot account
  // for the extra page. Only the event can.
  const auto pages = requestsTo(FakeSupport::kChatPath);
  push("ticket_status_changed", {{"status", "operator"}, {"ticket_id", "t1"}});
  ASSERT_TRUE(until([&] { return requestsTo(FakeSupport::kChatPath) == pages + 1; }));
  EXPECT_FALSE(chat->assistantRoute());
  EXPECT_EQ(chat->conversation()->mode, "operator");
  EXPECT_TRUE(chat->conversation()->isOpen);
}

TEST_F(SupportChat, TextTypedBeforeTheSavedDraftIsReadStaysAndIsSaved) {
  run(saveSupportDraft(*fx.container, "the old draft"));
  chat = std::make_unique<SupportChatState>(*fx.container, view);
  // The text is set before start, and so before the saved draft is read. The restore then finds a
  // composer in use and must leave it alone.
  chat->setComposerText("typed first");
  chat->start();
  ASSERT_TRUE(until([&] { return chat->draftLoaded(); }));
  EXPECT_EQ(chat->composerText(), "typed first");
  // 499 ms and 1 ms make up the 500 ms save delay. Until then the settings keep the older draft.
  clock.advance(499ms);
  EXPECT_EQ(fx.container.prefs()->getString(settings::supportDraft.key), "the old draft");
  clock.advance(1ms);
  ASSERT_TRUE(until([&] { return fx.container.prefs()->getString(settings::supportDraft.key) == "typed first"; }));

  // A fresh chat gives the saved draft back; a blank composer removes it.
  chat.reset();
  open();
  ASSERT_TRUE(until([&] { return chat->draftLoaded(); }));
  EXPECT_EQ(chat->composerText(), "typed first");
  // Blank text is not saved as a draft of spaces. The entry itself is removed.
  chat->setComposerText("   ");
  clock.advance(500ms);
  ASSERT_TRUE(until([&] { return !fx.container.prefs()->contains(settings::supportDraft.key); }));
}

TEST_F(SupportChat, ASignOutClearsTheDraftAndAnOpenChatDoesNotWriteItBack) {
  open();
  ASSERT_TRUE(until([&] { return chat->draftLoaded(); }));
  chat->setComposerText("account A's secret");
  clock.advance(500ms);
  ASSERT_TRUE(until([&] { return fx.container.prefs()->getString(settings::supportDraft.key) == "account A's secret"; }));
  // This change starts a new save delay that has not run out when the draft is cleared, so the
  // chat holds text newer than the last save. Neither that save nor the one on closing may bring
  // the entry back.
  chat->setComposerText("account A's secret, longer");
  run(clearSupportDraft(*fx.container));
  EXPECT_FALSE(fx.container.prefs()->contains(settings::supportDraft.key));
  chat.reset();  // the chat closes after the wipe, with unsaved text
  // Waiting for the settings to be written gives a late save from the closing chat the time to
  // show up before the last check.
  run(fx.container.prefs()->whenPersisted());
  EXPECT_FALSE(fx.container.prefs()->contains(settings::supportDraft.key));
}

TEST_F(SupportChat, TwoUploadsKeepSendOffUntilTheLastIsPendingAndHoldTheirPlaces) {
  open();
  uploadAll({"a.png", "b.png", "c.png"});
  // Each upload has its own gate, so one can finish while the other still runs.
  test::ReplyGate first;
  test::ReplyGate second;
  support.failNext("POST", std::string(FakeSupport::kUploadPath), Reply::gated(first, Reply::json(200, json{{"attachment", {{"id", "up-1"}, {"type", "image"}, {"url", "/uploads/up-1"}}}}.dump())));
  support.failNext("POST", std::string(FakeSupport::kUploadPath), Reply::gated(second, Reply::json(200, json{{"attachment", {{"id", "up-2"}, {"type", "image"}, {"url", "/uploads/up-2"}}}}.dump())));
  auto one = chat->uploadAttachment(image("d.png"));
  auto two = chat->uploadAttachment(image("e.png"));
  // The sum is used because either request may arrive first. The steps below hold whichever upload
  // gets which gate.
  ASSERT_TRUE(until([&] { return first.reached() + second.reached() == 2; }));
  EXPECT_TRUE(chat->uploading());
  EXPECT_EQ(chat->uploadsInFlight(), 2);
  ASSERT_TRUE(chat->uploadProgress());
  // Five places are taken: three pending and two on their way.
  run(chat->attachFromPicker());
  EXPECT_EQ(view->toastTexts(), std::vector<std::string>{"You can attach up to 5 files"});

  chat->setComposerText("Screens");
  // From here text and finished attachments are ready to go, so an upload still in flight is the
  // only thing that keeps Send off.
  const auto sends = requestsTo(FakeSupport::kSendPath);
  first.open();
  ASSERT_TRUE(until([&] { return chat->pendingAttachments().size() == 4; }));
  EXPECT_TRUE(chat->uploading()) << "the second still runs";
  run(chat->sendSupportMessage());
  EXPECT_EQ(requestsTo(FakeSupport::kSendPath), sends) << "Send waits for the last upload";
  second.open();
  run(one);
  run(two);
  EXPECT_FALSE(chat->uploading());
  EXPECT_FALSE(chat->uploadProgress());
  EXPECT_EQ(chat->pendingAttachments().size(), 5u);
}

TEST_F(SupportChat, FailuresReadAsToastsNoticesOrTheRestrictedState) {
  open();
  // The errors are built by hand and passed straight to the reporting call, so no request is
  // needed for any of these cases.
  const auto refusal = [](int status, const char* code) { return ApiClientException(code, status).asExceptionPtr(); };
  // The code alone does not restrict the chat: with status 400 it is shown as an ordinary toast.
  // Status 403 is needed as well, and then spaces around the code do not matter.
  chat->reportSupportError(refusal(400, "support_banned"));
  EXPECT_EQ(view->toastTexts(),
            std::vector<std::string>{"Your access to support is restricted. If that's a mistake, reach us on Telegram."});
  EXPECT_FALSE(chat->restricted());
  chat->reportSupportError(refusal(403, " support_banned "));
  EXPECT_TRUE(chat->restricted());
  EXPECT_EQ(view->toasts.size(), 1u) << "restricted without a toast";

  // With the inline flag the text becomes the notice and not a toast, and the mapping is applied
  // to the finished text and not to the error code.
  chat->reportSupportError(refusal(400, "file_too_large"), true, [](const std::string& t) { return "Diagnostics: " + t; });
  EXPECT_EQ(chat->notice(), "Diagnostics: That file is too large");
  // The first notice would end at 8 s, but the second replaces it at 5 s and starts the time
  // again. It is still there at 10 s and goes at 13 s.
  clock.advance(5s);
  chat->showSupportNotice("second");
  clock.advance(5s);
  EXPECT_EQ(chat->notice(), "second") << "the 8 s started again with it";
  clock.advance(3s);
  EXPECT_EQ(chat->notice(), std::nullopt);
  chat->showSupportNotice("third");
  chat->hideSupportNotice();
  EXPECT_EQ(chat->notice(), std::nullopt);
}

TEST_F(SupportChat, OlderPagesKeepTheMessagesOnScreenWhereTheyWere) {
  json messages = json::array();
  // All 70 messages share one timestamp, so the time cannot order them, and m0 has to come out
  // first by its place in the service's list.
  for (int i = 0; i < 70; ++i) messages.push_back(FakeSupport::message("m" + std::to_string(i), "support", "text", "2026-12-19T10:00:00Z", "t1", "read"));
  support.setMessages(messages);
  view->position = ChatListPosition{120, 3000};
  open();
  // A page holds 50 messages, so the newest one reaches from m20 to m69 and leaves 20 for the
  // older page.
  ASSERT_EQ(chat->messages().size(), 50u);
  EXPECT_TRUE(chat->hasMore());
  auto older = chat->loadOlderMessages();
  // The flag is raised before the call returns.
  EXPECT_TRUE(chat->loadingOlder());
  run(older);
  EXPECT_EQ(chat->messages().size(), 70u);
  EXPECT_EQ(chat->messages().front().id, "m0");
  EXPECT_FALSE(chat->hasMore());
  // The extent grows from 3000 to 4200, that is by 1200, and the offset has to move by the same
  // amount: 120 becomes 1320. The jump can only come with a frame after the layout, because the
  // new extent is not known earlier.
  view->position->maxExtent = 4200;  // the new rows laid out above
  view->frame();
  ASSERT_FALSE(view->jumps.empty());
  EXPECT_EQ(view->jumps.back(), 1320);

  // A refetch returns the list to the newest page.
  run(chat->refetchChat());
  // The older rows are dropped and not kept, so hasMore has to become true again for them to be
  // loaded once more.
  EXPECT_EQ(chat->messages().size(), 50u);
  EXPECT_TRUE(chat->hasMore());

  support.failNext("GET", std::string(FakeSupport::kChatPath), FakeSupport::refusal(503, "support_unavailable"));
  run(chat->loadOlderMessages());
  EXPECT_EQ(view->toastTexts(), std::vector<std::string>{"Support is temporarily unavailable. Please try again later."});
  // The flag falls after a failure as well, so the older page can be asked for again.
  EXPECT_FALSE(chat->loadingOlder());
}

}  // namespace
}  // namespace qv
