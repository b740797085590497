// The profile's Telegram link card in real windows on the test's own display, signed in
// against the fake service with a real keyring: each body in both languages and palettes,
// linking by clicks (with and without the password), the bot's QR code read back by a real
// decoder, the countdown and the polling on a virtual clock, cancelling, and the read when
// the window comes back to the front.
#include <gtest/gtest.h>

#include <ctime>

#include <fmt/format.h>

#include "auth/controls/auth_fields.h"
#include "auth/controls/countdowns.h"
#include "auth/session/session_controller.h"
#include "features/account/bot_link/telegram_link_card.h"
#include "features/account/bot_link/telegram_link_flow.h"
#include "features/account/bot_link/account_import_api.h"
#include "features/account/bot_link/telegram_link_status.h"
#include "features/account/bot_link/telegram_link_texts.h"
#include "platform/async/main_loop.h"
#include "service/api/signed_in_testing.h"
#include "support/app_look.h"
#include "support/fake_service/fake_account_import.h"
#include "support/gtk_test.h"
#include "support/recording_url_handler.h"
#include "support/screen_window.h"
#include "support/side_clock.h"
#include "support/widget_lookup.h"
#include "support/x_clipboard.h"
#include "support/x_input.h"
#include "ui/kit/badges.h"
#include "ui/kit/buttons.h"
#include "ui/kit/dialogs.h"
#include "ui/kit/toast.h"

namespace qv {
namespace {

using namespace std::chrono_literals;
using test::FakeAccountImport;
using test::Reply;

// Bound during static initialisation, so the handler stands before a test opens its first link.
// The one recorder serves the whole binary, which is why SetUp clears what it has received.
const auto& kHandler = test::RecordingUrlHandler::installAtStart({"https", "tg"});

// No entry and an entry without state both give "", so an empty result means only that there is no
// text to read.
std::string shownToast() {
  auto entry = currentToastEntry();
  return entry && entry->state ? entry->state->message() : "";
}

// Toasts live outside the fixture. One left from an earlier step would satisfy the next wait for
// the same text at once, before the card has done anything.
void clearToast() {
  if (auto entry = currentToastEntry()) removeToastEntry(entry);
  resetToastsForTests();
}

// The count is a total since the last clear, not the number of new links: a test's second opening
// waits for 2. More than count also passes, so tests that care compare the list itself.
bool arrived(std::size_t count) {
  return test::pumpUntil([&] { return kHandler.received().size() >= count; }, 20s);
}

struct Look {
  const char* name;
  bool dark;
  bool russian;
};
// Tests pick looks by position (0 is the default, 1 en-dark, 2 ru-light), so reordering changes
// what they show. The names end up in screenshot file names and have to stay distinct.
const Look kLooks[] = {{"en-light", false, false}, {"en-dark", true, false}, {"ru-light", false, true}, {"ru-dark", true, true}};

class TelegramLinkCardTest : public ::testing::Test {
 protected:
  // The session has to be signed in before a card starts reading the status. A fatal failure here
  // makes GoogleTest skip the test body.
  void SetUp() override {
    ASSERT_TRUE(test::useAppFonts());
    kHandler.clear();
    clearToast();
    ASSERT_TRUE(async::runUntil(fx.container->read(sessionProvider.future()), 30s).is<SignedInAuthState>());
  }
  void TearDown() override {
    clearToast();
    window.close();
  }
  // The page owns the managed card, so the fixture's pointer is only borrowed, and each call
  // replaces it. Expected texts must come from the same look, since the window sets the card's
  // language.
  TelegramLinkCard* show(const Look& look = kLooks[0]) {
    auto* page = new Gtk::Box(Gtk::ORIENTATION_VERTICAL);
    page->get_style_context()->add_class("qv-background");
    card = Gtk::manage(new TelegramLinkCard(*fx.container, "ivan@example.com"));
    card->set_margin_start(16);
    card->set_margin_end(16);
    card->set_margin_top(16);
    card->set_valign(Gtk::ALIGN_START);
    page->pack_start(*card, Gtk::PACK_SHRINK);
    EXPECT_TRUE(window.show(page, look.dark, look.russian));
    return card;
  }
  // Waits for settled() as well as the body, so that clicks and screenshots meet the final layout
  // and not one still fading or changing height.
  bool bodyIs(TelegramLinkCard::Body body) {
    return test::pumpUntil([&] { return card->body() == body && card->settled(); }, 20s);
  }
  const TelegramLinkTexts& en() { return telegramLinkTexts.en; }
  // Moves virtual time on and waits until the fake has answered `reads` status reads.
  void advanceUntilReads(std::chrono::milliseconds by, std::size_t reads) {
    side.advance(by);
    // The reads argument is a total, so callers pass the present count plus one; it is evaluated
    // before the clock moves. A failure returns from this helper only, and the test body goes on.
    ASSERT_TRUE(test::pumpUntil([&] { return link.statusReads() >= reads; }, 20s));
    // The fake counts a read on its side, before the card has necessarily handled the answer. The
    // predicate is never true, so this pumps the loop for the full 50 ms of real time.
    test::pumpUntil([] { return false; }, 50ms);
  }
  // Hands the toplevel a made-up focus event, so no window manager has to move the focus. The card
  // must already be in a shown window, because the event needs that window's GdkWindow.
  void sendFocus(bool in) {
    GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(card->gobj()));
    GdkEvent* event = gdk_event_new(GDK_FOCUS_CHANGE);
    // gdk_event_free drops a reference on the event's window; without the extra one taken here it
    // would release a reference that the toplevel still needs.
    event->focus_change.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(top)));
    event->focus_change.send_event = TRUE;
    event->focus_change.in = in;
    gtk_widget_send_focus_change(top, event);
    gdk_event_free(event);
  }

  // Declaration order matters: the display comes before all that draws on it, the side clock
  // before the service that keeps its address, and the service before the fake built on it.
  // Destruction runs the other way round.
  test::PrivateDisplay display{"1280x1024x24"};
  test::SideClock side;
  test::SignedInService fx{true, {telegramLinkClockProvider.overrideWithValue(&side.clock())}, "qv-tg-card-"};
  FakeAccountImport link{fx.service};
  test::LookWindow window{"telegram-link-card"};
  TelegramLinkCard* card = nullptr;
};

// The ISO text of a moment `ahead` of the virtual clock's now.
std::string isoAhead(const async::TestClock& clock, std::chrono::seconds ahead) {
  // The time is cut to whole seconds and written in UTC to match the literal Z. With the clock at
  // 2026-01-01T00:00:00Z, 9min + 5s gives 2026-01-01T00:09:05Z: 20 characters and the terminator,
  // well within the 32.
  const auto t = std::chrono::system_clock::to_time_t(clock.now() + ahead);
  std::tm utc{};
  gmtime_r(&t, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

// All four looks run in one fixture, so each pass has to undo the last: the link is removed, the
// cached status invalidated, and the expiry counted afresh from a clock that earlier passes have
// moved on.
TEST_F(TelegramLinkCardTest, EachStatusHasItsHeadAndBodyInEveryLook) {
  for (const Look& look : kLooks) {
    SCOPED_TRACE(look.name);
    const TelegramLinkTexts& t = telegramLinkTexts.pick(look.russian ? AppLanguage::ru : AppLanguage::en);
    link.unlink();
    link.setRequestExpiry(isoAhead(side.clock(), 9min + 5s));
    fx.container->invalidate(telegramLinkStatusProvider);
    show(look);
    ASSERT_TRUE(bodyIs(TelegramLinkCard::Body::benefits));
    EXPECT_EQ(card->pillText(), t.notLinked);
    EXPECT_EQ(card->subtitle(), t.tagline);
    window.shoot(fmt::format("benefits-{}", look.name));

    ASSERT_TRUE(test::clickWidget(*card->linkButton()));
    ASSERT_TRUE(bodyIs(TelegramLinkCard::Body::pending));
    EXPECT_EQ(card->pillText(), t.awaiting);
    ASSERT_TRUE(test::pumpUntil([&] { return !card->countdown()->shownText().empty(); }));
    // The expiry is 9min + 5s ahead and the clock has not moved since, so the text is exact. It
    // lies under the fifteen minutes from which the countdown shows, and the minutes carry no
    // leading zero.
    EXPECT_EQ(card->countdown()->shownText(), std::string(look.russian ? "Ссылка действует ещё " : "Link valid for ") + "9:05");
    window.shoot(fmt::format("pending-{}", look.name));
    link.botOpened(99);
    // The fake's change reaches the card only through another status read, which these five
    // virtual seconds bring about.
    advanceUntilReads(5s, link.statusReads() + 1);
    // The pending body is rebuilt when the bot has seen the request, so the steps are fetched from
    // the card on every try and not kept in a variable.
    ASSERT_TRUE(test::pumpUntil([&] { return card->step(0) && card->step(0)->state() == _StepState::done; }));
    EXPECT_EQ(card->step(1)->state(), _StepState::active);
    window.shoot(fmt::format("pending-seen-{}", look.name));

    link.confirm(99, "ivan_tg", "2026-03-05T10:00:00");
    advanceUntilReads(5s, link.statusReads() + 1);
    ASSERT_TRUE(test::pumpUntil([&] { return card->showsLinkedMark(); }));
    EXPECT_EQ(card->body(), TelegramLinkCard::Body::none);
    // Only the date of the confirmation is shown, not its time. The Russian form has a narrow
    // no-break space (U+202F) before its last letter, which a plain space would not match.
    EXPECT_EQ(card->subtitle(), look.russian ? "@ivan_tg · Привязан 5 марта 2026\u202Fг." : "@ivan_tg · Linked March 5, 2026");
    EXPECT_EQ(shownToast(), t.linkedToast);
    window.shoot(fmt::format("linked-{}", look.name));
    // Both English looks share one linked text, so a toast left here could pass the check of the
    // next pass by itself.
    clearToast();
    window.close();
  }
}

TEST_F(TelegramLinkCardTest, AFirstFailedReadShowsRetryWhichLoadsAgain) {
  // Queued before the card exists, so the very first read gets the 503. It is the only queued
  // reply, so the retry gets the fake's normal answer.
  link.answerNextStatusReads({Reply::json(503, R"({"detail": "down"})")});
  show(kLooks[1]);
  ASSERT_TRUE(bodyIs(TelegramLinkCard::Body::error));
  EXPECT_EQ(card->pillText(), "");
  window.shoot("error-en-dark");
  ASSERT_TRUE(card->retryButton());
  ASSERT_TRUE(test::clickWidget(*card->retryButton()));
  ASSERT_TRUE(bodyIs(TelegramLinkCard::Body::benefits));
}

TEST_F(TelegramLinkCardTest, TheBotLinkOpensItsQrReadsBackAndASecondTapDoesNothing) {
  test::ReplyGate gate;
  show();
  ASSERT_TRUE(bodyIs(TelegramLinkCard::Body::benefits));
  // The request is held: the card is busy, and a second tap starts nothing.
  link.refuseNextRequests({Reply::gated(gate, Reply::json(200, R"({"bot_link": "https://t.me/SomeBot?start=abc"})"))});
  ASSERT_TRUE(test::clickWidget(*card->linkButton()));
  ASSERT_TRUE(test::pumpUntil([&] { return card->busy(); }));
  // Busy is set before the request goes out. Waiting for the gate makes sure that the second click
  // falls while the first request is still unanswered.
  ASSERT_TRUE(test::pumpUntil([&] { return gate.reached() == 1u; }, 20s));
  // The result is ignored, since a busy button need not take the click; what counts is the single
  // request and single opened link checked below.
  test::clickWidget(*card->linkButton());
  test::pumpUntil([] { return false; }, 100ms);
  gate.open();
  ASSERT_TRUE(arrived(1));
  EXPECT_EQ(kHandler.received(), std::vector<std::string>{"https://t.me/SomeBot?start=abc"});
  EXPECT_EQ(fx.service.countOf(FakeAccountImport::kRequestPath), 1u);
  ASSERT_TRUE(bodyIs(TelegramLinkCard::Body::pending));
  ASSERT_TRUE(test::pumpUntil([&] { return !card->busy(); }));
  EXPECT_EQ(card->step(0)->title(), "Open the @SomeBot bot");
  EXPECT_EQ(card->step(0)->state(), _StepState::active);
  EXPECT_EQ(card->step(1)->state(), _StepState::upcoming);
  ASSERT_TRUE(card->qrCard());

  window.shoot("qr-en-light");
  const std::string shot = test::shotsDirectory("telegram-link-card") + "/qr-en-light.png";
  std::string out;
  // With every symbology off but QR, nothing else in the screenshot can be decoded, and --raw
  // leaves out the type prefix. An exit code of 0 means that a code was found.
  ASSERT_EQ(test::runProgram({"zbarimg", "--raw", "-q", "-Sdisable", "-Sqrcode.enable", shot}, {}, &out), 0);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  EXPECT_EQ(out, "https://t.me/SomeBot?start=abc");

  // "Open bot" opens the same link, without a guard.
  ASSERT_TRUE(test::clickWidget(*card->openBotButton()));
  ASSERT_TRUE(arrived(2));
  EXPECT_EQ(kHandler.received().back(), "https://t.me/SomeBot?start=abc");
}

TEST_F(TelegramLinkCardTest, ALinkThatCannotOpenIsCopiedWithoutAQrCode) {
  // Plain http is not among the schemes the flow opens (https and tg), so the link takes the
  // copying path. The fake ends its first link with 1, hence the "start=1" expected below.
  link.setBotLinkBase("http://t.me/QuorvaneBot?start=");
  show();
  ASSERT_TRUE(bodyIs(TelegramLinkCard::Body::benefits));
  ASSERT_TRUE(test::clickWidget(*card->linkButton()));
  ASSERT_TRUE(test::pumpUntil([&] { return shownToast() == en().openFailed; }, 20s));
  const auto copied = test::readXClipboard(display.name());
  ASSERT_TRUE(copied);
  EXPECT_EQ(*copied, "http://t.me/QuorvaneBot?start=1");
  ASSERT_TRUE(bodyIs(TelegramLinkCard::Body::pending));
  EXPECT_EQ(card->qrCard(), nullptr);
  EXPECT_TRUE(kHandler.received().empty());
}

TEST_F(TelegramLinkCardTest, ThePasswordDialogKeepsAWrongPasswordAndClosesWithTheLink) {
  link.requirePassword("right-one", true);
  show(kLooks[2]);
  ASSERT_TRUE(bodyIs(TelegramLinkCard::Body::benefits));
  ASSERT_TRUE(test::clickWidget(*card->linkButton()));
  TelegramPasswordDialog* dialog = nullptr;
  ASSERT_TRUE(test::pumpUntil([&] {
    // The dialog hangs in a modal route, not below the card, so the search starts from the topmost
    // open route.
    auto* route = ModalRoute::openRoutes().empty() ? nullptr : ModalRoute::openRoutes().back();
    dialog = route && route->content() ? test::findDescendant<TelegramPasswordDialog>(*route->content()) : nullptr;
    return dialog != nullptr;
  }));
  EXPECT_EQ(fx.service.countOf(FakeAccountImport::kRequestPath), 0u) << "asked first, before any request";
  window.shoot("password-ru-light");
  ASSERT_TRUE(test::typeText(dialog->passwordBlock().field().entry(), "wrong"));
  ASSERT_TRUE(test::clickWidget(dialog->passwordBlock().button()));
  ASSERT_TRUE(test::pumpUntil([&] { return dialog->passwordBlock().errorShown() && !dialog->busy(); }, 20s));
  window.shoot("password-wrong-ru-light");
  EXPECT_EQ(link.passwordsReceived(), (std::vector<std::optional<std::string>>{"wrong"}));

  // The next try clears the line first, and is held so that the busy dialog can be seen.
  test::ReplyGate gate;
  link.refuseNextRequests({Reply::gated(gate, Reply::json(200, R"({"bot_link": "tg://resolve?domain=QuorvaneBot&start=x"})"))});
  // Replaces the whole text; typing would add to whatever the failed try left in the entry.
  dialog->passwordBlock().field().entry().set_text("right-one");
  ASSERT_TRUE(test::clickWidget(dialog->passwordBlock().button()));
  ASSERT_TRUE(test::pumpUntil([&] { return dialog->busy(); }));
  EXPECT_FALSE(dialog->passwordBlock().errorShown());
  EXPECT_FALSE(dialog->cancelButton().get_sensitive());
  ModalRoute::openRoutes().back()->dismiss();  // a tap outside: refused while busy
  test::pumpUntil([] { return false; }, 100ms);
  EXPECT_FALSE(ModalRoute::openRoutes().empty());
  gate.open();
  ASSERT_TRUE(arrived(1));
  EXPECT_EQ(kHandler.received(), std::vector<std::string>{"tg://resolve?domain=QuorvaneBot&start=x"});
  // The dialog closes first, then the link is opened, and only then does the handler clear the
  // card's busy flag, so both conditions are awaited.
  ASSERT_TRUE(test::pumpUntil([&] { return ModalRoute::openRoutes().empty() && !card->busy(); }));
}

TEST_F(TelegramLinkCardTest, RequestFailuresBecomeToasts) {
  struct Case {
    const char* name;
    Reply reply;
    std::string text;
  };
  Reply limited = Reply::json(429, R"({"detail": "Too many"})");
  Reply unverified = Reply::json(403, R"({"detail": "Verify"})");
  // The header sets this 403 apart: the expected toast is about the unverified address.
  unverified.headers.push_back({"x-auth-error-code", "email_not_verified"});
  const std::vector<Case> cases{{"429", limited, std::string(en().rateLimited)},
                                {"403", unverified, std::string(en().emailNotVerified)}};
  show();
  ASSERT_TRUE(bodyIs(TelegramLinkCard::Body::benefits));
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    clearToast();
    link.refuseNextRequests({k.reply});
    ASSERT_TRUE(test::clickWidget(*card->linkButton()));
    ASSERT_TRUE(test::pumpUntil([&] { return shownToast() == k.text; }, 20s)) << shownToast();
    // The handler shows the toast before it clears the busy flag. Without this wait the next
    // case's click could still find the card busy and be ignored.
    ASSERT_TRUE(test::pumpUntil([&] { return !card->busy(); }));
    EXPECT_EQ(card->body(), TelegramLinkCard::Body::benefits);
  }
}

TEST_F(TelegramLinkCardTest, TheCountdownShowsFromFifteenMinutesAndItsZeroReadsTheStatus) {
  link.setRequestExpiry("2026-01-01T00:20:00Z");  // 20 minutes from the virtual start
  show();
  ASSERT_TRUE(bodyIs(TelegramLinkCard::Body::benefits));
  ASSERT_TRUE(test::clickWidget(*card->linkButton()));
  ASSERT_TRUE(bodyIs(TelegramLinkCard::Body::pending));
  EXPECT_EQ(card->countdown()->shownText(), "");
  // The bot declines after the polling would have seen it: the polling is stopped here by the
  // fake answering the same pending request until the expiry passes.
  side.advance(5min + 1s);
  // Twenty minutes less 5:01 leaves 14:59, the first second below the fifteen-minute mark.
  ASSERT_TRUE(test::pumpUntil([&] { return card->countdown()->shownText() == "Link valid for 14:59"; }, 20s))
      << card->countdown()->shownText();
  window.shoot("countdown-en-light");
  link.decline();
  const std::size_t reads = link.statusReads();
  // Together with the 5:01 before, this puts the clock at 20:01, one second past the expiry.
  side.advance(15min);
  ASSERT_TRUE(test::pumpUntil([&] { return link.statusReads() > reads && card->body() == TelegramLinkCard::Body::benefits; }, 20s));
  EXPECT_EQ(shownToast(), en().closedToast);
}

TEST_F(TelegramLinkCardTest, CancellingSaysSoAndNeverThatTheRequestClosed) {
  show();
  ASSERT_TRUE(bodyIs(TelegramLinkCard::Body::benefits));
  ASSERT_TRUE(test::clickWidget(*card->linkButton()));
  ASSERT_TRUE(bodyIs(TelegramLinkCard::Body::pending));
  ASSERT_TRUE(test::pumpUntil([&] { return !card->busy(); }));
  // A later toast replaces an earlier one, so each new text is noted while pumping; a look at the
  // end would miss a wrong toast that showed only briefly.
  std::vector<std::string> toasts;
  ASSERT_TRUE(test::clickWidget(*card->cancelButton()));
  ASSERT_TRUE(test::pumpUntil([&] {
    if (!shownToast().empty() && (toasts.empty() || toasts.back() != shownToast())) toasts.push_back(shownToast());
    return card->body() == TelegramLinkCard::Body::benefits && !card->busy();
  }, 20s));
  test::pumpUntil([&] {
    if (!shownToast().empty() && toasts.back() != shownToast()) toasts.push_back(shownToast());
    return false;
  }, 100ms);
  EXPECT_EQ(toasts, std::vector<std::string>{std::string(en().cancelledToast)});
  EXPECT_EQ(link.cancels(), 1u);
}

TEST_F(TelegramLinkCardTest, TheWindowComingBackToTheFrontReadsTheStatus) {
  show();
  ASSERT_TRUE(bodyIs(TelegramLinkCard::Body::benefits));
  const std::size_t reads = link.statusReads();
  sendFocus(true);  // focus that was never lost is no return
  test::pumpUntil([] { return false; }, 100ms);
  EXPECT_EQ(link.statusReads(), reads);
  sendFocus(false);
  sendFocus(true);
  // Exactly one more read is expected for the return. The virtual clock stands still here, so
  // timed polling cannot supply it.
  ASSERT_TRUE(test::pumpUntil([&] { return link.statusReads() == reads + 1; }, 20s));
}

}  // namespace
}  // namespace qv
