/*
 * Runs the support chat screen in a window against a fake service and checks what it shows, what
 * it sends and where it leads. The fixture builds the screen as a page of a router, so the
 * screen's life follows the router's location, and a weak reference clears the shared pointer to
 * it when it ends. What the first page should contain or refuse has to be set on the fake before
 * open(), since building the screen starts the load. After that the tests act through clicks,
 * keys, provider values or realtime pushes, then pump the main loop until the expected state
 * appears. Screenshots are taken along the way, and the parameterized tests repeat the main states
 * in the different looks.
 */
#include "features/support/screen/support_chat_screen.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "features/diagnostics/report/diagnostics_consent_sheet.h"
#include "features/support/composer/support_composer.h"
#include "features/support/kb/knowledge_base_sheet.h"
#include "features/support/rating/ticket_rating_card.h"
#include "features/support/state/support_state.h"
#include "features/support/views/conversation_views.h"
#include "features/support/views/views_testing.h"
#include "support/app_look.h"
#include "support/fake_service/fake_knowledge_base.h"
#include "support/fake_service/fake_support.h"
#include "support/widget_lookup.h"
#include "ui/kit/status_views.h"

namespace qv::test {
namespace {

using Body = SupportChatScreen::Body;
// The same sentence is expected under a refused first load and on a message whose sending was
// refused, so both paths have to map the support_banned code to it. It is the English text, so
// tests that compare with it open the screen in English.
constexpr const char* kBanned = "Your access to support is restricted. If that's a mistake, reach us on Telegram.";

// Holds one signed-in service, one router and at most one living screen per test. The destructor
// takes them down in a fixed order, screen before container and container before the server's last
// socket check, and a new member that touches the screen has to fit into that order.
class SupportChatScreenTest : public ::testing::Test {
 protected:
  // EXPECT rather than ASSERT, because a fatal assertion returns from its function and cannot be
  // used in a constructor.
  SupportChatScreenTest() { EXPECT_TRUE(useAppFonts()); }
  ~SupportChatScreenTest() override {
    // Releases a reply that a test left held, for instance after a failed assertion, so that its
    // request can finish during the teardown below.
    gate.open();
    // The screen, and the chat it owns, go with the router while the container they use is
    // still here; one kept alive by something else is ended here all the same, so that the
    // next test does not meet it.
    if (router) {
      // Takes the router's view out of the window first, so that closing the window does not
      // destroy a page the router still holds.
      if (auto* parent = dynamic_cast<Gtk::Container*>(router->view().get_parent())) parent->remove(router->view());
    }
    if (window) closeWindow(window);
    router.reset();
    pumpPending();
    // The weak reference set in open() clears this pointer on finalization, so a value other than
    // null means something still holds the page.
    EXPECT_EQ(screen, nullptr) << "the support page goes with the router";
    // Does nothing in the normal case, where the pointer is null already. Otherwise it ends the
    // leftover screen before the container stops.
    delete screen;
    pumpPending();
    fx.container.stop();
    // Waits for the sockets to close on the server's side. The result is ignored, so a slow close
    // delays the teardown but does not fail the test.
    pumpUntil([&] { return fx.service.server().wsOpenConnections() == 0; });
    pumpPending();
  }

  // The chat as the router's support page in a 480 × 900 window; waits for its first page
  // unless `waitForPage` is false.
  void open(bool dark = false, bool russian = false, bool waitForPage = true) {
    // The scope is made before the router because the page builder below hands it to the screen,
    // and its router is filled in afterwards. The screen shares this same object, so it sees the
    // later assignment.
    scope = std::make_shared<InAppLinkScope>(InAppLinkScope{.routeForLink = [](std::string_view link) {
                                                              return routeForLink(link);
                                                            },
                                                            .isShellTabPath = [](std::string_view path) {
                                                              // These four paths decide how openAppSection moves:
                                                              // "/subs" is listed and replaces the location, while
                                                              // "/balance" is not and is pushed over the chat.
                                                              return path == "/" || path == "/subs" || path == "/support" ||
                                                                     path == "/settings";
                                                            },
                                                            .accountSiteUrl = kAccountSite});
    router = makeLinkRouter([this] {
      // The push link records the path and does not navigate, so a test can check the request
      // while the router stays on the chat.
      screen = Gtk::manage(new SupportChatScreen(*fx.container, {.push = [this](const std::string& to) { pushed.push_back(to); },
                                                                 .linkScope = scope,
                                                                 .routeIsCurrent = [this] {
                                                                   // The router pointer is still null if the page is
                                                                   // built while makeLinkRouter runs, and null again
                                                                   // while reset() destroys the router, so it is tested
                                                                   // before use.
                                                                   return router && router->location() == "/support";
                                                                 }}));
      // Forgotten once it is finalized: a location that replaces the chat ends it.
      g_object_weak_ref(G_OBJECT(screen->gobj()), +[](gpointer self, GObject*) {
        // The fixture comes in as the user data because a C callback cannot capture. It must
        // outlive the screen, which the destructor ensures by ending the screen first.
        static_cast<SupportChatScreenTest*>(self)->screen = nullptr;
      }, this);
      return screen;
    });
    scope->router = router;
    window = showInAppLook(router->view(), dark, russian, css);
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return screen && screen->get_mapped(); }));
    if (waitForPage) {
      // Loading ends on a refusal as well as on a page, so tests of the error view can use this
      // wait too.
      ASSERT_TRUE(pumpUntil([&] { return !screen->chat().loading(); }, std::chrono::seconds(30)));
      // Settling concerns the message list, so the other bodies pass at once. Waiting for
      // settled() alone would run into the timeout on the error, empty and welcome views.
      ASSERT_TRUE(pumpUntil([&] { return screen->body() != Body::list || screen->settled(); }));
    }
  }
  SupportComposer& composer() { return screen->composerPanel()->composer(); }
  std::string composerText() { return screen->chat().composerText(); }
  // Takes a function rather than a widget because the screen can replace its views while the loop
  // is pumped, and a pointer fetched earlier could dangle. The function may return null for a view
  // that is not there yet; if it is not ready before the wait ends, the click reports false.
  bool click(const std::function<Gtk::Widget*()>& widget) {
    if (!pumpUntil([&] {
          Gtk::Widget* w = widget();
          // GTK gives a widget a 1 × 1 allocation until its first layout, so a larger width shows
          // that it has a real place to be clicked.
          return w && w->get_mapped() && w->get_allocated_width() > 1;
        })) {
      return false;
    }
    return clickWidget(*widget());
  }
  // The bodies sent to the send path, parsed. Indexing past the end of the returned array yields
  // null instead of failing, so the tests wait for the request count before they read an entry.
  nlohmann::json sentBodies() const {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& r : fx.service.requestsTo(FakeSupport::kSendPath)) out.push_back(nlohmann::json::parse(r.body));
    return out;
  }
  void shot(const std::string& name) { shootWindow(*window, "support-chat", name, std::chrono::milliseconds(500)); }

  // Declared first so that it is made before, and destroyed after, the members that use GTK.
  PrivateDisplay display;
  // Stands before the two fakes because they are constructed from its service and must not outlive
  // it.
  SignedInService fx{true, {}, "qv-support-screen-"};
  FakeSupport support{fx.service};
  FakeKnowledgeBase kb{fx.service};
  ReplyGate gate;
  std::shared_ptr<InAppLinkScope> scope;
  std::shared_ptr<router::Router> router;
  // Not owned: the page belongs to the router, and the pointer turns null when the page is
  // finalized. A test that replaces the location must not use it afterwards.
  SupportChatScreen* screen = nullptr;
  std::vector<std::string> pushed;
  Glib::RefPtr<Gtk::CssProvider> css;
  std::unique_ptr<TestWindow> window;
};

// A conversation of `count` messages, the user and an operator taking turns, a minute apart,
// the first ten in an earlier ticket.
nlohmann::json longConversation(int count) {
  nlohmann::json messages = nlohmann::json::array();
  for (int i = 0; i < count; ++i) {
    // Minutes carry into hours: message 39 is at 08:39:10 and message 65 would be at 09:05:10. The
    // stamps stay valid up to 960 messages, after which the hour would reach 24.
    const std::string at = fmt::format("2026-12-19T{:02}:{:02}:{:02}Z", 8 + i / 60, i % 60, 10);
    // Message 10 is the first of "t1", which is why the long conversation test expects the ticket
    // change in row 10 and a single divider.
    const std::string ticket = i < 10 ? "t0" : "t1";
    // Of every three messages the first two are the user's and the third is the operator's, which
    // gives runs of one sender for the grouping: 0 and 1 from the user, 2 from support, 3 and 4
    // from the user again.
    const bool user = i % 3 != 2;
    messages.push_back(FakeSupport::message("m" + std::to_string(i), user ? "user" : "support",
                                            user ? fmt::format("Message {} from me", i)
                                                 : fmt::format("Answer {}: please try another location.", i),
                                            at, ticket));
  }
  return messages;
}

TEST_F(SupportChatScreenTest, ABannedFirstLoadShowsItsTextAndABannedSendTheBanner) {
  // Refuses just the next load. The retry further down therefore reaches the fake's ordinary page,
  // which has no messages and gives the empty view.
  support.failNext("GET", std::string(FakeSupport::kChatPath), FakeSupport::refusal(403, "support_banned"));
  open();
  ASSERT_EQ(screen->body(), Body::error);
  EXPECT_EQ(screen->errorText(), kBanned);
  // The panel object still exists under the error view, so the check is on its being mapped and
  // not on the pointer.
  EXPECT_EQ(screen->composerPanel()->get_mapped(), false) << "no composer under the error view";
  shot("chat-error-light-en");

  ASSERT_TRUE(click([&]() -> Gtk::Widget* { return screen->errorView() ? screen->errorView()->retryButton() : nullptr; }));
  ASSERT_TRUE(pumpUntil([&] { return screen->body() == Body::empty; }));
  EXPECT_EQ(screen->quickTopics().size(), 3u) << "an operator route offers the topics";
  shot("chat-empty-light-en");

  support.failNext("POST", std::string(FakeSupport::kSendPath), FakeSupport::refusal(403, "support_banned"));
  ASSERT_TRUE(clickWidget(composer().field()));
  ASSERT_TRUE(typeText(composer().field(), "hello"));
  ASSERT_TRUE(pumpUntil([&] { return composerText() == "hello"; }));
  ASSERT_TRUE(pressKeys(composer().field(), "Return"));
  ASSERT_TRUE(pumpUntil([&] { return screen->restrictedBannerShown(); }));
  // A refused message stays in the conversation with its error, so the user does not lose what was
  // written.
  ASSERT_EQ(screen->chat().messages().size(), 1u);
  EXPECT_EQ(screen->chat().messages()[0].status, SupportMessageStatus::error);
  EXPECT_EQ(screen->chat().messages()[0].errorMessage, kBanned);
  EXPECT_FALSE(screen->composerPanel()->is_visible()) << "the banner stands in its place";
  shot("chat-restricted-light-en");
}

TEST_F(SupportChatScreenTest, TheRouteDecidesBetweenTheWelcomeCardAndTheEmptyView) {
  // The assistant route is what turns an empty conversation into the welcome card; the same empty
  // page without it gives the empty view with three topics.
  support.setPageExtras({{"route", "assistant"}});
  open(true, true);
  EXPECT_EQ(screen->body(), Body::welcome);
  EXPECT_TRUE(screen->quickTopics().empty()) << "the welcome card asks instead";
  shot("chat-welcome-dark-ru");
  ASSERT_NE(screen->welcomeCard(), nullptr);
  ASSERT_FALSE(screen->welcomeCard()->questions().empty());
  ASSERT_TRUE(click([&]() -> Gtk::Widget* { return screen->welcomeCard()->questions()[0]; }));
  const std::string asked = screen->welcomeCard()->questions()[0]->labelText();
  // The question is put into the composer with a space after it, ready for more typing.
  ASSERT_TRUE(pumpUntil([&] { return composerText() == asked + " "; }));
  EXPECT_TRUE(composer().field().has_focus());
}

TEST_F(SupportChatScreenTest, ATopicGoesBeforeTheDraftAndEnterSendsIt) {
  open();
  ASSERT_EQ(screen->body(), Body::empty);
  screen->chat().setComposerText("  hello  ");
  ASSERT_EQ(screen->composerPanel()->topicChips().size(), 3u);
  EXPECT_EQ(screen->composerPanel()->topicChips()[2]->labelText(), "It's slow");
  ASSERT_TRUE(click([&]() -> Gtk::Widget* { return screen->composerPanel()->topicChips()[2]; }));
  // The draft's outer spaces are dropped and one space joins the two: "It's slow" and "  hello  "
  // become "It's slow hello".
  ASSERT_TRUE(pumpUntil([&] { return composerText() == "It's slow hello"; }));
  EXPECT_TRUE(composer().field().has_focus());
  GtkTextIter caret;
  auto* buffer = screen->chat().composer();
  gtk_text_buffer_get_iter_at_mark(buffer, &caret, gtk_text_buffer_get_insert(buffer));
  // The caret has to end up behind the draft, so that typing continues there and not between topic
  // and draft.
  EXPECT_TRUE(gtk_text_iter_is_end(&caret));

  ASSERT_TRUE(pressKeys(composer().field(), "shift+Return"));
  ASSERT_TRUE(pumpUntil([&] { return composerText() == "It's slow hello\n"; }));
  // Checked between the two key presses, so a Shift+Return that sent the message would be caught
  // here and not be mistaken for the send below.
  EXPECT_EQ(fx.service.countOf(FakeSupport::kSendPath), 0u);
  ASSERT_TRUE(pressKeys(composer().field(), "Return"));
  ASSERT_TRUE(pumpUntil([&] { return fx.service.countOf(FakeSupport::kSendPath) == 1u; }));
  // The newline from Shift+Return is trimmed from what is sent, though it was in the composer.
  EXPECT_EQ(sentBodies()[0]["content"], "It's slow hello");
  ASSERT_TRUE(pumpUntil([&] { return screen->body() == Body::list && !screen->chat().sending(); }));
  EXPECT_EQ(composerText(), "");
}

TEST_F(SupportChatScreenTest, ADiagnosticsLabelIsTakenOnceAndKeepsTheDraft) {
  open();
  screen->chat().setComposerText("my draft");
  fx.container->read(pendingSupportDiagnosticsProvider.notifier())->set("Tech log\n\n");
  auto* consent = waitForModalContent<DiagnosticsConsentSheet>();
  ASSERT_NE(consent, nullptr) << "attaching starts with the consent sheet";
  // The label is already cleared while the consent sheet is open, so dismissing the sheet cannot
  // bring it in again.
  EXPECT_EQ(fx.container->read(pendingSupportDiagnosticsProvider), std::nullopt);
  // The label's own trailing blank line is dropped, and a blank line separates it from the draft.
  EXPECT_EQ(composerText(), "my draft\n\nTech log");
  topModalRoute()->dismiss();
  ASSERT_TRUE(pumpUntil([&] { return !topModalRoute(); }));
  // Gives a queued second take the chance to run before the text is compared again.
  pumpPending();
  EXPECT_EQ(composerText(), "my draft\n\nTech log") << "the label is used once";

  screen->chat().setComposerText("");
  // The same label counts as new because the provider went back to no value in between. With an
  // empty composer it stands alone, without a leading blank line.
  fx.container->read(pendingSupportDiagnosticsProvider.notifier())->set("Tech log\n\n");
  ASSERT_NE(waitForModalContent<DiagnosticsConsentSheet>(), nullptr);
  EXPECT_EQ(composerText(), "Tech log");
  topModalRoute()->dismiss();
  ASSERT_TRUE(pumpUntil([&] { return !topModalRoute(); }));
}

TEST_F(SupportChatScreenTest, SectionsOfTheTabsReplaceTheLocationAndOthersPush) {
  open();
  screen->openAppSection("/balance");
  ASSERT_TRUE(pumpUntil([&] { return router->location() == "/balance"; }));
  // The chat stays below the pushed page, so pop() returns to the same screen and the pointer
  // remains valid for the next steps.
  EXPECT_EQ(router->currentStack().size(), 2u) << "pushed over the chat";
  ASSERT_TRUE(router->pop());
  ASSERT_TRUE(pumpUntil([&] { return router->location() == "/support"; }));
  ASSERT_TRUE(click([&]() -> Gtk::Widget* { return &screen->header()->connectionCheck(); }));
  ASSERT_TRUE(pumpUntil([&] { return !pushed.empty(); }));
  // This goes through the screen's push link, which the fixture merely records, so the router is
  // still at "/support" for the next step.
  EXPECT_EQ(pushed, std::vector<std::string>{"/support/self-test"});
  screen->openAppSection("/subs");
  ASSERT_TRUE(pumpUntil([&] { return router->location() == "/subs"; }));
  EXPECT_EQ(router->currentStack().size(), 1u) << "the location replaced";
  // From here on the screen is gone; the pointer may not be used again in this test.
  EXPECT_TRUE(pumpUntil([&] { return screen == nullptr; })) << "the replaced chat ends with its page";
}

TEST_F(SupportChatScreenTest, AResolvedTicketOffersTheRatingCardAtTheEndAndThanksAfterIt) {
  auto resolved = FakeSupport::conversation("t1", "operator", false, "resolved");
  // The resolved state, the permission to rate and the due rating below are set together before
  // the load, so that the card can appear without further action.
  resolved["can_rate"] = true;
  support.setConversation(resolved);
  support.setMessages(nlohmann::json::array({FakeSupport::message("u1", "user", "It does not connect"),
                                             FakeSupport::message("s1", "support", "Fixed on our side.")}));
  support.setRatingDue("t1", true);
  open();
  ASSERT_TRUE(pumpUntil([&] { return screen->ratingCard() != nullptr; }));
  EXPECT_EQ(screen->noteText(), "This ticket is closed. Write again — we'll reply as soon as we can.");
  // The card is looked up afresh and tested for null on each poll, as the screen may drop or
  // replace it.
  ASSERT_TRUE(click([&]() -> Gtk::Widget* { return screen->ratingCard() ? &screen->ratingCard()->starTarget(5) : nullptr; }));
  ASSERT_TRUE(pumpUntil([&] { return screen->ratingCard() && screen->ratingCard()->state().rating == 5; }));
  shot("chat-rating-light-en");
  ASSERT_TRUE(click([&]() -> Gtk::Widget* { return screen->ratingCard() ? &screen->ratingCard()->rateButton() : nullptr; }));
  ASSERT_TRUE(pumpUntil([&] { return screen->chat().ratingCard() == ChatRatingCard::done; }));
  ASSERT_EQ(support.ticketRatings().size(), 1u);
  EXPECT_EQ(support.ticketRatings()[0]["rating"], 5);
  // The accessor covers the card with the stars. Once the rating is done it gives null, although
  // the thanks are shown.
  EXPECT_EQ(screen->ratingCard(), nullptr) << "the thanks card stands in its place";
}

TEST_F(SupportChatScreenTest, TheKnowledgeBaseReportsArticlesToTheChatAndHandsBackTheFocus) {
  open();
  ASSERT_TRUE(click([&]() -> Gtk::Widget* { return &screen->header()->knowledgeBase(); }));
  auto* sheet = waitForModalContent<KnowledgeBaseSheet>();
  ASSERT_NE(sheet, nullptr);
  // At most 85 percent of the 900 pixel window, which is 765, with one pixel left for rounding.
  EXPECT_LE(sheet->get_allocated_height(), static_cast<int>(900 * 0.85) + 1);
  ASSERT_TRUE(pumpUntil([&] { return sheet->page() == KnowledgeBaseSheet::Page::sections; }));
  ASSERT_TRUE(click([&]() -> Gtk::Widget* { return sheet->rows()[0]; }));
  // Both conditions matter: the path grows as soon as a row is opened, while the page has to reach
  // the node state before its rows can be clicked.
  ASSERT_TRUE(pumpUntil([&] { return sheet->path().size() == 1u && sheet->page() == KnowledgeBaseSheet::Page::node; }));
  ASSERT_TRUE(click([&]() -> Gtk::Widget* { return sheet->rows()[1]; }));
  ASSERT_TRUE(pumpUntil([&] { return sheet->path().size() == 2u && sheet->page() == KnowledgeBaseSheet::Page::node; }));
  ASSERT_TRUE(click([&]() -> Gtk::Widget* { return sheet->rows()[0]; }));
  ASSERT_TRUE(pumpUntil([&] { return sheet->messageSupportButton() != nullptr; }));
  // The ids reach the chat while the user reads, before the sheet is closed, and they are compared
  // in the order of reading.
  ASSERT_TRUE(pumpUntil([&] { return screen->chat().dismissedSuggestionIds().size() == 2u; }));
  EXPECT_EQ(screen->chat().dismissedSuggestionIds(), (std::vector<std::string>{"faq", "faq-speed"}));
  shot("chat-kb-leaf-light-en");
  ASSERT_TRUE(click([&]() -> Gtk::Widget* { return sheet->messageSupportButton(); }));
  // The focus is part of the wait because it returns to the composer after the sheet has gone, and
  // the typing below needs it there.
  ASSERT_TRUE(pumpUntil([&] { return !topModalRoute() && composer().field().has_focus(); }));

  // The next message opens a conversation and takes the read articles with it.
  ASSERT_TRUE(typeText(composer().field(), "still slow"));
  ASSERT_TRUE(pumpUntil([&] { return composerText() == "still slow"; }));
  ASSERT_TRUE(pressKeys(composer().field(), "Return"));
  ASSERT_TRUE(pumpUntil([&] { return fx.service.countOf(FakeSupport::kSendPath) == 1u; }));
  EXPECT_EQ(sentBodies()[0]["dismissed_suggestion_ids"], nlohmann::json({"faq", "faq-speed"}));
}

TEST_F(SupportChatScreenTest, ALongConversationSettlesAtItsEndWithItsGroupsAndDivider) {
  support.setConversation(FakeSupport::conversation("t1"));
  support.setMessages(longConversation(40));
  open();
  ASSERT_EQ(screen->body(), Body::list);
  EXPECT_TRUE(screen->settled());
  EXPECT_EQ(screen->rows().size(), 40u);
  EXPECT_EQ(screen->earlierDividers(), 1);
  EXPECT_TRUE(screen->rows()[10].ticketChanged);
  auto& list = screen->list();
  ASSERT_TRUE(pumpUntil([&] {
    auto adjustment = list.get_vadjustment();
    // Without this first condition a list that is not laid out yet, or fits its view, would count
    // as resting at its end.
    return adjustment->get_upper() > adjustment->get_page_size() &&
           adjustment->get_value() >= adjustment->get_upper() - adjustment->get_page_size() - 1;
  })) << "the list rests at its end";
  // The opacity is animated, so the list can be settled and still partly transparent; the wait
  // ends at full opacity.
  EXPECT_TRUE(pumpUntil([&] { return list.get_opacity() == 1.0; })) << "the list fades in once settled";
  shot("chat-long-light-en");
}

TEST_F(SupportChatScreenTest, MessagesArrivingAwayFromTheEndShowThePillThatBringsTheEndBack) {
  support.setConversation(FakeSupport::conversation("t1"));
  support.setMessages(longConversation(40));
  open();
  // Both sides have to be ready: the chat must listen and the server must have an open connection,
  // or the pushes below would have no receiver.
  ASSERT_TRUE(pumpUntil([&] { return screen->chat().listeningToRealtime() && fx.service.server().wsOpenConnections() > 0; }));
  screen->list().get_vadjustment()->set_value(0);
  // The chat has to notice that it is away from the end before the messages arrive, since the
  // unseen count depends on that position.
  ASSERT_TRUE(pumpUntil([&] { return !screen->chat().nearBottom(); }));
  for (const char* id : {"n1", "n2"}) {
    const auto message = FakeSupport::message(id, "support", std::string("News ") + id, "2026-12-19T10:10:00Z");
    // Stored as well as pushed, so that a reload of the conversation would return the same
    // messages as the realtime events.
    support.addMessage(message);
    ASSERT_EQ(fx.service.pushRealtime("new_message", message), 1u);
  }
  ASSERT_TRUE(pumpUntil([&] { return screen->pill() != nullptr && screen->chat().unseenCount() == 2; }));
  EXPECT_EQ(screen->pill()->button().labelText(), "2 new messages");
  shot("chat-pill-light-en");
  ASSERT_TRUE(click([&]() -> Gtk::Widget* { return screen->pill() ? &screen->pill()->button() : nullptr; }));
  ASSERT_TRUE(pumpUntil([&] { return screen->pill() == nullptr && screen->chat().nearBottom(); }));
  auto adjustment = screen->list().get_vadjustment();
  // Polled because the position may still be moving after the chat already counts as near the end;
  // one pixel of tolerance absorbs fractions.
  EXPECT_TRUE(pumpUntil([&] { return adjustment->get_value() >= adjustment->get_upper() - adjustment->get_page_size() - 1; }));
}

// Runs the shared fixture once per look, so the tests below have to expect texts by language or
// compare none.
class SupportChatScreenLook : public SupportChatScreenTest, public ::testing::WithParamInterface<Look> {};

TEST_P(SupportChatScreenLook, DrawsLoadingAndALongConversation) {
  const Look look = GetParam();
  support.setConversation(FakeSupport::conversation("t1", "assistant"));
  // The 24 messages end at 08:23:10, so the assistant's answer at 09:00:30 comes last and is the
  // one the composer's bar refers to.
  nlohmann::json messages = longConversation(24);
  auto answer = FakeSupport::assistantAnswer("a1", "Try these steps: open Settings, then pick another location.",
                                             "2026-12-19T09:00:30Z", "t1");
  answer["assistant"]["answer_kind"] = "steps";
  answer["assistant"]["screens"] = {"settings"};
  messages.push_back(answer);
  support.setMessages(messages);
  support.setPageExtras({{"operator_wait_seconds", 450}, {"avg_response_seconds", 120}});
  // Used here to hold back a good page, not to refuse one: the 200 reply waits at the gate, which
  // keeps the spinner up for the first picture. Its content repeats what was set above, so a later
  // request for the page agrees with it.
  support.failNext("GET", std::string(FakeSupport::kChatPath),
                   Reply::gated(gate, Reply::json(200, nlohmann::json({{"messages", messages},
                                                                       {"has_more", false},
                                                                       {"conversation", FakeSupport::conversation("t1", "assistant")},
                                                                       {"operator_wait_seconds", 450},
                                                                       {"avg_response_seconds", 120}})
                                                           .dump())));
  // Does not wait for the page, which cannot arrive before the gate is opened below.
  open(look.dark, look.russian, false);
  ASSERT_EQ(screen->body(), Body::spinner);
  shot(fmt::format("chat-loading-{}", look.paletteAndLanguage()));
  gate.open();
  ASSERT_TRUE(pumpUntil([&] { return screen->settled(); }, std::chrono::seconds(30)));
  EXPECT_TRUE(screen->needPersonBarShown());
  // 450 seconds are seven and a half minutes, yet the expected wording is five: the wait is given
  // in coarser steps than whole minutes.
  EXPECT_EQ(screen->operatorWait(), look.russian ? "5 минут" : "5 minutes");
  shot(fmt::format("chat-long-{}", look.paletteAndLanguage()));
}


TEST_P(SupportChatScreenLook, DrawsTheErrorTheEmptyViewAndTheRestrictedBanner) {
  const Look look = GetParam();
  support.failNext("GET", std::string(FakeSupport::kChatPath), FakeSupport::refusal(500, "internal"));
  open(look.dark, look.russian);
  ASSERT_EQ(screen->body(), Body::error);
  // The wording differs by language, so the test asks just for some text here.
  EXPECT_FALSE(screen->errorText().empty());
  shot(fmt::format("chat-error-{}", look.paletteAndLanguage()));

  ASSERT_TRUE(click([&]() -> Gtk::Widget* { return screen->errorView() ? screen->errorView()->retryButton() : nullptr; }));
  ASSERT_TRUE(pumpUntil([&] { return screen->body() == Body::empty; }));
  shot(fmt::format("chat-empty-{}", look.paletteAndLanguage()));

  support.failNext("POST", std::string(FakeSupport::kSendPath), FakeSupport::refusal(403, "support_banned"));
  ASSERT_TRUE(clickWidget(composer().field()));
  ASSERT_TRUE(typeText(composer().field(), "hello"));
  ASSERT_TRUE(pumpUntil([&] { return composerText() == "hello"; }));
  ASSERT_TRUE(pressKeys(composer().field(), "Return"));
  ASSERT_TRUE(pumpUntil([&] { return screen->restrictedBannerShown(); }));
  // The banner can appear while the send is still being finished; waiting for its end keeps the
  // picture from catching the message halfway.
  ASSERT_TRUE(pumpUntil([&] { return !screen->chat().sending(); }));
  shot(fmt::format("chat-restricted-{}", look.paletteAndLanguage()));
}

TEST_P(SupportChatScreenLook, DrawsTheWelcomeCard) {
  const Look look = GetParam();
  support.setPageExtras({{"route", "assistant"}});
  open(look.dark, look.russian);
  ASSERT_EQ(screen->body(), Body::welcome);
  ASSERT_NE(screen->welcomeCard(), nullptr);
  EXPECT_FALSE(screen->welcomeCard()->questions().empty());
  shot(fmt::format("chat-welcome-{}", look.paletteAndLanguage()));
}

// Supplies the looks; without it the parameterized tests above would have no instances to run.
INSTANTIATE_TEST_SUITE_P(Looks, SupportChatScreenLook, everyLook(), lookName);

TEST_F(SupportChatScreenTest, AStepsChipSendsItsTextAndLeavesTheDraft) {
  support.setConversation(FakeSupport::conversation("t1", "assistant"));
  auto answer = FakeSupport::assistantAnswer("a1", "Restart the app, then reconnect.", "2026-12-19T09:00:30Z", "t1");
  // An answer of the steps kind at the end of an assistant conversation is what brings up the bar
  // with the call button.
  answer["assistant"]["answer_kind"] = "steps";
  support.setMessages(nlohmann::json::array({FakeSupport::message("u1", "user", "It does not connect"), answer}));
  open();
  screen->chat().setComposerText("my draft");
  auto* bar = findDescendant<NeedPersonBar>(*screen->composerPanel());
  ASSERT_NE(bar, nullptr);
  ASSERT_TRUE(click([&]() -> Gtk::Widget* {
    // Looked up again on each poll because the composer panel may replace the bar when its inputs
    // change.
    auto* b = findDescendant<NeedPersonBar>(*screen->composerPanel());
    return b ? b->callButton() : nullptr;
  }));
  // The first click does not send anything yet; it marks the answer's steps as failed, and the
  // reasons are offered next.
  ASSERT_TRUE(pumpUntil([&] { return screen->chat().stepsFailedAnswerId() == "a1"; }));
  ASSERT_TRUE(click([&]() -> Gtk::Widget* {
    auto* b = findDescendant<NeedPersonBar>(*screen->composerPanel());
    // The reasons may be missing for a moment after the click, and indexing an empty list would be
    // undefined, so null is returned until they are there.
    return b && !b->whyChips().empty() ? b->whyChips()[0] : nullptr;
  }));
  ASSERT_TRUE(pumpUntil([&] { return fx.service.countOf(FakeSupport::kSendPath) == 1u; }));
  // The chip's text is wrapped into a full sentence. The apostrophes are the typographic ones, and
  // a plain one would make the comparison fail.
  EXPECT_EQ(sentBodies()[0]["content"], "The steps didn’t help: can’t connect");
  EXPECT_FALSE(sentBodies()[0].contains("attachment_ids"));
  // The chip sends its own text past the composer, so the unsent draft has to survive, unlike
  // after a send with Return.
  EXPECT_EQ(composerText(), "my draft");
}

}  // namespace
}  // namespace qv::test
