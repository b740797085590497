// The gifts screen in real windows on a private display, over the fake service's gift
// endpoints on loopback HTTPS, signed in with the real keyring, local time pinned to UTC:
// activation by real clicks of codes read out of what was pasted, refusals in the service's
// words, an answer that comes after the screen has gone, the paste button over the display's
// own clipboard, the history with its count, tiles and amounts, the copy and share buttons
// read back by xclip, and every look.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "auth/session/session_controller.h"
#include "features/account/gifts/gifts_api.h"
#include "features/account/gifts/gifts_screen.h"
#include "features/subscriptions/state/subscriptions_notifier.h"
#include "service/api/signed_in_testing.h"
#include "shell/l10n/formatters.h"
#include "support/app_look.h"
#include "support/fake_service/fake_gifts.h"
#include "support/fake_service/fake_subscriptions.h"
#include "support/gtk_test.h"
#include "support/kit_modals.h"
#include "support/screen_window.h"
#include "support/utc_zone.h"
#include "support/x_clipboard.h"
#include "support/x_input.h"
#include "ui/kit/toast.h"

namespace qv {
namespace {

// Runs during static initialisation, so the zone is pinned before any date is formatted. The
// history test expects texts such as "5 Mar 2026", which depend on the local zone. Nothing reads
// the value, hence maybe_unused.
[[maybe_unused]] const bool kGiftsInUtc = test::pinUtcBeforeMain();

using namespace std::chrono_literals;
using test::FakeGifts;
using test::Reply;


// Members are built in declaration order, and the order matters: the display comes before the
// window that opens on it, and the signed-in service before the two fakes that attach their
// endpoints to it. Destruction runs the other way round.
class GiftsScreenTest : public ::testing::Test {
 protected:
  test::PrivateDisplay display{"800x1000x24"};
  test::SignedInService fx{true, {}, "qv-gifts-"};
  test::FakeSubscriptions subscriptions{fx.service};
  FakeGifts gifts{fx.service};
  test::LookWindow window{"account-gifts"};
  // Lives and dies with the window it was shown in. A test that closes the window itself must null
  // this afterwards, because TearDown reads it.
  GiftsScreen* screen = nullptr;
  // Routes the screen asked to open, recorded here in place of real navigation.
  std::vector<std::string> pushed;
  // The lists kept watched, as the screens that show them keep them.
  async::Subscription historyWatch, listWatch;

  // Toasts and the interface language are process-wide, so both are reset here and again in
  // TearDown to keep one test from leaking into the next. The session must have its value before
  // the two lists are listened to.
  void SetUp() override {
    ASSERT_TRUE(test::useAppFonts());
    resetToastsForTests();
    setUiIsEnglish(true);
    ASSERT_TRUE(test::pumpUntil([&] { return c().read(sessionProvider).hasValue(); }, 30s));
    historyWatch = c().listen(giftHistoryProvider, [](const auto&) {});
    listWatch = c().listen(subscriptionsProvider, [](const auto&) {});
  }
  void TearDown() override {
    // Taken before the window closes, since the card goes with it. Without a screen or a card a
    // ready future stands in, so the wait below ends at once. Waiting keeps the fake service and
    // the container alive until a running activation has finished.
    const auto work = screen && screen->activation() ? screen->activation()->lastWork() : async::makeReady();
    window.close();
    EXPECT_TRUE(test::pumpUntil([&] { return work.isReady(); }, 30s));
    historyWatch = {};
    listWatch = {};
    resetToastsForTests();
    setUiIsEnglish(true);
  }

  state::ProviderContainer& c() { return *fx.container; }
  // Sets the language before the screen is built, then waits until the history has left its
  // loading look. That may be the failed look as well as gifts or empty, so a caller checks which
  // one it got.
  void open(bool dark = false, bool russian = false) {
    setUiIsEnglish(!russian);
    screen = new GiftsScreen(c(), [this](const std::string& to) { pushed.push_back(to); });
    ASSERT_TRUE(window.show(screen, dark, russian));
    ASSERT_TRUE(test::pumpUntil([&] { return screen->history() && screen->history()->look() != GiftHistorySection::Look::loading; }, 30s));
  }
  GiftActivationCard& card() { return *screen->activation(); }
  bool click(Gtk::Widget& w) {
    // A widget GTK has not laid out yet is 1 pixel wide, and a real click needs a real place on
    // the display. Gives false when the widget never gets there.
    if (!test::pumpUntil([&] { return w.get_mapped() && w.get_allocated_width() > 1; })) return false;
    return test::clickWidget(w);
  }
  // Turns the wheel over the list until the widget is wholly in view.
  bool scrollIntoView(Gtk::Widget& widget) {
    // The wheel turns one way only, down, so a widget above the visible part is never reached. The
    // bound of 120 notches turns an unreachable widget into false instead of an endless loop.
    for (int notch = 0; notch < 120; ++notch) {
      int x = 0, y = 0;
      // Lets the scroll of the previous notch take effect before the position is measured.
      test::pumpPending();
      // y is measured from the top of the scroller. In a scroller 700 high, a widget 50 high at y
      // 680 ends at 730 and needs another notch; at y 640 it ends at 690 and is in view.
      if (widget.get_mapped() && widget.translate_coordinates(screen->scroller(), 0, 0, x, y) && y >= 0 &&
          y + widget.get_allocated_height() <= screen->scroller().get_allocated_height()) {
        return true;
      }
      // Button 5 is the wheel turned down in X.
      if (!test::clickWidget(screen->scroller(), 5)) return false;
    }
    return false;
  }
  bool settled() { return test::pumpUntil([&] { return !card().busy(); }, 30s); }
};

TEST_F(GiftsScreenTest, ActivatesTheCodeReadOutOfWhatWasPasted) {
  for (const char* code : {"GIFT7", "AB12", "X9", "TWICE"}) gifts.addGift(FakeGifts::gift(std::string(code).size(), code, false));
  open();
  struct Case {
    const char* pasted;
    const char* sent;
  };
  // In turn: blanks around a bare code, a web link with a query and a fragment, a link where
  // "gift" is the host and not part of the path, and a link with two gift segments, of which the
  // first wins.
  const std::vector<Case> cases{
      {"  GIFT7 \n", "GIFT7"},
      {"https://my.quorvane.example/gift/AB12?utm_source=chat#x", "AB12"},
      {"quorvane://gift/X9", "X9"},
      {"https://my.quorvane.example/gift/TWICE/gift/OTHER", "TWICE"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.pasted);
    // The toast of the case before must not be on show when this one's is waited for.
    test::clearShownToast();
    // Requests add up over the cases, so each case compares with its own starting count. The
    // refetches are asynchronous, which is why the growth is waited for below and not read once.
    const std::size_t listsBefore = gifts.listRequests();
    const std::size_t subsBefore = fx.service.countOf(test::FakeSubscriptions::kListPath);
    card().codeField().controller()->set_text(k.pasted);
    ASSERT_TRUE(click(card().activateButton()));
    ASSERT_TRUE(test::pumpUntil([&] { return test::shownToastText() == fmt::format("Gift {} activated: Standard for 30 days", k.sent); }, 30s))
        << test::shownToastText() << " sent " << gifts.codesActivated().size() << " error " << card().errorText().value_or("-")
        << " busy " << card().busy() << " action " << card().activateButton().hasAction();
    ASSERT_TRUE(settled());
    EXPECT_EQ(gifts.codesActivated().back(), k.sent);
    EXPECT_EQ(card().codeField().text(), "");
    EXPECT_FALSE(card().errorText());
    // The new subscription and the activated gift are fetched again.
    EXPECT_TRUE(test::pumpUntil([&] { return gifts.listRequests() > listsBefore; }, 30s));
    EXPECT_TRUE(test::pumpUntil(
        [&] { return fx.service.countOf(test::FakeSubscriptions::kListPath) > subsBefore; }, 30s));
  }
}

TEST_F(GiftsScreenTest, TheKeyboardsDoneKeyActivatesWhatWasTyped) {
  gifts.addGift(FakeGifts::gift(1, "TYPED1", false));
  open();
  // The click gives the entry the keyboard focus that the typed keys need.
  ASSERT_TRUE(click(card().codeField().entry()));
  ASSERT_TRUE(test::typeText(card().codeField().entry(), " TYPED1 "));
  // The button gets its action once the field holds text, so this wait shows that the typing has
  // arrived before Return is pressed.
  ASSERT_TRUE(test::pumpUntil([&] { return card().activateButton().hasAction(); }));
  ASSERT_TRUE(test::pressKeys(card().codeField().entry(), "Return"));
  ASSERT_TRUE(test::pumpUntil([&] { return test::shownToastText() == "Gift TYPED1 activated: Standard for 30 days"; }, 30s));
  // Comparing the whole list also proves that Return sent the code once, and without the blanks
  // typed around it.
  EXPECT_EQ(gifts.codesActivated(), std::vector<std::string>{"TYPED1"});
  ASSERT_TRUE(settled());
  EXPECT_EQ(card().codeField().text(), "");
}

TEST_F(GiftsScreenTest, TextWithoutAGiftAndRefusalsKeepTheCodeWithTheirText) {
  // This refusal comes with status 200 and is told only by "success": false, so the card has to
  // read the body to see it.
  gifts.answerActivation("DECLINED", Reply::json(200, R"({"success": false, "message": "This gift was already activated"})"));
  open();
  struct Case {
    const char* pasted;
    const char* error;
    bool sent;
  };
  // The first two texts yield no code and are refused without a request: one link ends after
  // /gift/, the other leads to something that is not a gift. "UNKNOWN" was never added, so the
  // fake service itself turns it down.
  const std::vector<Case> cases{
      {"https://my.quorvane.example/gift/", "This link has no gift in it. Paste a …/gift/CODE link or the code itself.", false},
      {"quorvane://share/AB12", "This link has no gift in it. Paste a …/gift/CODE link or the code itself.", false},
      {"DECLINED", "This gift was already activated", true},
      {"UNKNOWN", "Gift not found", true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.pasted);
    const std::size_t sentBefore = gifts.codesActivated().size();
    const std::size_t listsBefore = gifts.listRequests();
    card().codeField().controller()->set_text(k.pasted);
    ASSERT_TRUE(click(card().activateButton()));
    ASSERT_TRUE(test::pumpUntil([&] { return card().errorText().has_value(); }, 30s));
    ASSERT_TRUE(settled());
    EXPECT_EQ(card().errorText(), k.error);
    EXPECT_EQ(card().codeField().errorLabel().plainText(), k.error);
    EXPECT_EQ(card().codeField().text(), k.pasted) << "the code stays for another try";
    // Refused codes count as sent too, so the total runs 0, 0, 1, 2 over the four cases.
    EXPECT_EQ(gifts.codesActivated().size(), sentBefore + (k.sent ? 1 : 0));
    EXPECT_EQ(test::shownToastText(), "");
    EXPECT_EQ(gifts.listRequests(), listsBefore) << "nothing was activated";
    // An edit takes the error away.
    ASSERT_TRUE(click(card().codeField().entry()));
    // The added "x" matters only for clearing the error; the next case replaces the whole text.
    ASSERT_TRUE(test::typeText(card().codeField().entry(), "x"));
    ASSERT_TRUE(test::pumpUntil([&] { return !card().errorText(); }));
  }
  // Blank: nothing at all.
  card().codeField().controller()->set_text("   ");
  // Called directly because the button has no action for a blank field and a click could not get
  // here. The checks follow without pumping, as nothing may have been started.
  card().submitGiftActivation();
  EXPECT_FALSE(card().busy());
  EXPECT_FALSE(card().errorText());
  EXPECT_FALSE(card().activateButton().hasAction()) << "disabled for a blank field";
}

TEST_F(GiftsScreenTest, AnAnswerAfterTheScreenHasGoneStillRefreshesTheLists) {
  gifts.addGift(FakeGifts::gift(1, "LATE", false));
  test::ReplyGate gate;
  gifts.holdActivations(gate);
  open();
  card().codeField().controller()->set_text("LATE");
  ASSERT_TRUE(click(card().activateButton()));
  // The request has reached the service and its answer is held there. Closing the window any
  // earlier could test a request that was never sent.
  ASSERT_TRUE(test::pumpUntil([&] { return gate.reached() == 1; }, 30s));
  EXPECT_TRUE(card().busy());
  EXPECT_FALSE(card().activateButton().hasAction());
  // Fetched while the card still exists; the future stays usable after the card is gone.
  const auto work = card().lastWork();
  const std::size_t listsBefore = gifts.listRequests();
  const std::size_t subsBefore = fx.service.countOf(test::FakeSubscriptions::kListPath);
  window.close();
  // The screen went with its window, and TearDown would otherwise read the dangling pointer.
  screen = nullptr;
  // Opened only now, so the answer is certain to arrive after the screen has gone.
  gate.open();
  ASSERT_TRUE(test::pumpUntil([&] { return work.isReady(); }, 30s));
  // The screen's own listeners are gone by now; the fixture's two watches keep the lists in use,
  // so they are fetched again.
  EXPECT_TRUE(test::pumpUntil([&] { return gifts.listRequests() > listsBefore; }, 30s));
  EXPECT_TRUE(test::pumpUntil([&] { return fx.service.countOf(test::FakeSubscriptions::kListPath) > subsBefore; }, 30s));
  EXPECT_EQ(test::shownToastText(), "");
}

TEST_F(GiftsScreenTest, PasteTakesTheClipboardsTrimmedTextWithoutActivating) {
  open();
  ASSERT_TRUE(test::seedXClipboard(display.name(), "  https://my.quorvane.example/gift/AB12 \n"));
  // Text already in the field shows that pasting replaces it and does not add to it.
  card().codeField().controller()->set_text("old");
  ASSERT_TRUE(click(card().pasteButton()));
  ASSERT_TRUE(test::pumpUntil([&] { return card().codeField().text() == "https://my.quorvane.example/gift/AB12"; }, 20s))
      << card().codeField().text();
  // The caret ends up behind the pasted text. The position counts characters and size() counts
  // bytes, which agree here because the link is plain ASCII.
  EXPECT_EQ(card().codeField().entry().get_position(), static_cast<int>(card().codeField().text().size()));
  EXPECT_TRUE(gifts.codesActivated().empty());
  EXPECT_TRUE(card().activateButton().hasAction());
}

TEST_F(GiftsScreenTest, HistoryShowsCountTilesAmountsAndTheLinkToPassOn) {
  // Builds on the fake's standard gift. A null recipient becomes a JSON null, not a missing key,
  // and the card must then show no recipient line.
  auto paid = [](std::int64_t id, std::string code, double amount, bool activated, const char* recipient) {
    auto g = FakeGifts::gift(id, std::move(code), activated);
    g["amount_paid"] = amount;
    g["recipient_name"] = recipient ? nlohmann::json(recipient) : nlohmann::json();
    return g;
  };
  // The slash and the blank in the code test the escaping of the link, the blanks around the name
  // its trimming.
  gifts.addGift(paid(1, "A/B 1", 100, false, "  Anna  "));
  gifts.addGift(paid(2, "DONE2", 99.5, true, nullptr));
  open();
  auto* history = screen->history();
  ASSERT_EQ(history->look(), GiftHistorySection::Look::gifts);
  EXPECT_TRUE(history->countShown());
  EXPECT_EQ(history->countText(), "· 2");
  EXPECT_EQ(history->tiles()->captions(), (std::vector<std::string>{"Created", "Activated", "Spent"}));
  // 100 + 99.5 = 199.5, written with two decimals. A whole amount, like the first card's 100, is
  // written without any.
  EXPECT_EQ(history->tiles()->values(), (std::vector<std::string>{"2", "1", "199.50 ₽"}));
  ASSERT_EQ(history->cards().size(), 2u);
  const auto* first = history->cards()[0];
  const auto* second = history->cards()[1];
  EXPECT_EQ(first->title(), "Standard · 2 devices · 30 d");
  EXPECT_EQ(first->recipient(), "For: Anna");
  EXPECT_EQ(first->amount(), "100 ₽");
  EXPECT_EQ(second->amount(), "99.50 ₽");
  EXPECT_EQ(first->pill(), "Awaiting activation");
  EXPECT_EQ(second->pill(), "Activated");
  EXPECT_EQ(first->dates(), "5 Mar 2026");
  EXPECT_EQ(second->dates(), "5 Mar 2026 · activated 7 Mar 2026");
  EXPECT_FALSE(second->recipient());
  EXPECT_EQ(second->codeField(), nullptr) << "an activated gift has nothing to pass on";
  ASSERT_NE(first->codeField(), nullptr);
  EXPECT_EQ(first->codeField()->shownText(), "A/B 1");
  window.shoot("gifts-history");

  const std::string link = giftLinkFor(c(), "A/B 1");
  // The code has to stay a single path segment: "/" becomes %2F and the blank %20. An unescaped
  // slash would split it in two.
  EXPECT_TRUE(link.ends_with("/gift/A%2FB%201")) << link;
  for (const bool share : {false, true}) {
    SCOPED_TRACE(share ? "share" : "copy");
    test::clearShownToast();
    // Overwrites the clipboard before each press; otherwise the link left by the copy button would
    // let the share button pass without doing anything.
    ASSERT_TRUE(test::seedXClipboard(display.name(), "something else"));
    Gtk::Button* button = share ? first->codeField()->shareButton() : &first->codeField()->copyButton();
    ASSERT_NE(button, nullptr);
    ASSERT_TRUE(scrollIntoView(*button));
    ASSERT_TRUE(click(*button));
    ASSERT_TRUE(test::pumpUntil([&] { return test::shownToastText() == "Gift link copied"; }, 20s));
    EXPECT_EQ(test::readXClipboard(display.name()), link);
  }
}

TEST_F(GiftsScreenTest, HistoryWhenItFailsWithoutTotalsAndWithoutGifts) {
  gifts.answerList(Reply::json(500, "{}"));
  open();
  ASSERT_EQ(screen->history()->look(), GiftHistorySection::Look::failed);
  ASSERT_NE(screen->history()->errorView(), nullptr);
  window.shoot("gifts-failed");
  // The fake's new state is set up before its fixed failure is lifted with nullopt, so the retry
  // gets one gift and no totals.
  gifts.setTotals(false);
  gifts.addGift(FakeGifts::gift(1, "ONE", false));
  gifts.answerList(std::nullopt);
  ASSERT_TRUE(scrollIntoView(*screen->history()->errorView()->retryButton()));
  ASSERT_TRUE(click(*screen->history()->errorView()->retryButton()));
  ASSERT_TRUE(test::pumpUntil([&] { return screen->history()->look() == GiftHistorySection::Look::gifts; }, 30s));
  EXPECT_EQ(screen->history()->countText(), "· 1") << "counted from the list";
  EXPECT_EQ(screen->history()->tiles()->captions(), (std::vector<std::string>{"Created", "Activated"})) << "no spent tile";

  // A failed pull keeps the gifts on show.
  gifts.answerList(Reply::json(500, "{}"));
  // The future becomes ready even though the fetch fails, so the wait ends and the look can be
  // checked.
  auto pulling = screen->refresh();
  ASSERT_TRUE(test::pumpUntil([&] { return pulling.isReady(); }, 30s));
  EXPECT_EQ(screen->history()->look(), GiftHistorySection::Look::gifts);
  EXPECT_EQ(screen->history()->cards().size(), 1u);

  // Unlike the failure above, a successful answer without gifts does replace the ones on show.
  gifts.answerList(Reply::json(200, R"({"gifts": [], "total": 0})"));
  auto emptied = screen->refresh();
  ASSERT_TRUE(test::pumpUntil([&] { return emptied.isReady(); }, 30s));
  ASSERT_EQ(screen->history()->look(), GiftHistorySection::Look::empty);
  EXPECT_FALSE(screen->history()->countShown()) << "no count at 0";
  window.shoot("gifts-empty");
}

TEST_F(GiftsScreenTest, TheHeroButtonOpensThePurchase) {
  open();
  ASSERT_TRUE(click(screen->hero()->giftButton()));
  ASSERT_TRUE(test::pumpUntil([&] { return !pushed.empty(); }));
  EXPECT_EQ(pushed, std::vector<std::string>{"/gifts/new"});
}

TEST_F(GiftsScreenTest, EveryLook) {
  // Markup in the name would come out bold, or vanish, if it were ever taken for Pango markup.
  auto named = FakeGifts::gift(1, "GIFT-2026-ABCD", false);
  named["recipient_name"] = "<b>Anna</b>";
  gifts.addGift(named);
  gifts.addGift(FakeGifts::gift(2, "DONE", true));
  for (const test::Look& look : test::kEveryLook) {
    SCOPED_TRACE(look.name);
    open(look.dark, look.russian);
    // A link without a code is refused on the spot, so the error is there right after submitting
    // and no answer has to be awaited.
    card().codeField().controller()->set_text("https://my.quorvane.example/gift/");
    card().submitGiftActivation();
    ASSERT_TRUE(card().errorText());
    window.shoot(fmt::format("gifts-{}", look.name));
    ASSERT_TRUE(scrollIntoView(*screen->history()->cards()[0]));
    // Plain text: the name is shown with its angle brackets.
    EXPECT_EQ(screen->history()->cards()[0]->recipient(),
              std::string(look.russian ? "Для: " : "For: ") + "<b>Anna</b>");
    window.shoot(fmt::format("gifts-{}-history", look.name));
    window.close();
    screen = nullptr;  // went with its window
  }
}

}  // namespace
}  // namespace qv
