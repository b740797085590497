// The balance screen in real windows on a private display, over the fake service's "me" and
// payments history, signed in with the real keyring or signed out, with the local zone set
// per test (five hours east of UTC, so a UTC grouping would join days that are apart): the
// promo sheet of "promo=1" once after the first frame, the card's Top up, the placeholder of
// a guest, rows by day, the failed first and next pages with real clicks, "Show more" while
// it loads, the pull that refreshes the user and the history together, and every look.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "auth/session/session_controller.h"
#include "features/account/coupons/promo_code_sheet.h"
#include "features/account/wallet/card/balance_card.h"
#include "features/billing/balance/balance_screen.h"
#include "features/billing/balance/balance_texts.h"
#include "features/billing/balance/payment_history_list.h"
#include "features/billing/payments/payment_history.h"
#include "features/billing/topup/balance_top_up_screen.h"
#include "service/api/signed_in_testing.h"
#include "shell/l10n/app_l.h"
#include "shell/l10n/formatters.h"
#include "support/app_look.h"
#include "support/fake_service/fake_payments.h"
#include "support/gtk_test.h"
#include "support/kit_modals.h"
#include "support/screen_window.h"
#include "support/widget_lookup.h"
#include "support/x_input.h"

namespace qv {
namespace {

using namespace std::chrono_literals;
using test::FakePayments;
using test::Reply;

// Yekaterinburg keeps +05:00 all year. Set for the whole process before main, while no other
// thread runs: a setenv while the bus's worker thread reads the environment can crash it.
[[maybe_unused]] const bool kEastZone = [] {
  // The block runs as the initialiser of a namespace-scope constant, which is what puts it ahead
  // of main.
  setenv("TZ", "Asia/Yekaterinburg", 1);
  // POSIX does not oblige localtime_r to look at TZ by itself, so tzset is what surely makes the
  // new zone count for the localtime_r calls below and in the history rows.
  tzset();
  return true;
}();

// The local time `daysBack` days before today at hh:mm, as the service writes it.
std::string localStamp(int daysBack, int hour, int minute) {
  // Works on calendar fields rather than subtracting 86400 seconds per day: mktime accepts a day
  // of the month below 1 and carries it into the month before. On 2 March with daysBack 3, tm_mday
  // becomes -1, which mktime reads as 27 February in a common year.
  const std::time_t now = std::time(nullptr);
  std::tm t{};
  localtime_r(&now, &t);
  t.tm_mday -= daysBack;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = 0;
  // A negative tm_isdst leaves it to mktime to find out whether summer time applies; the value
  // copied from today could shift the hour on another date.
  t.tm_isdst = -1;
  const std::time_t at = std::mktime(&t);
  std::tm shown{};
  localtime_r(&at, &shown);
  char text[40];
  // The offset is literal text, not taken from the zone, so the stamp names the intended moment
  // only while the process runs in the +05:00 zone that kEastZone sets.
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S+05:00", &shown);
  return text;
}

// The day heading the tests expect for a payment made daysBack days ago. It aims at noon, the hour
// furthest from both edges of the day, before cutting down to midnight, and relies on mktime's
// carrying over month ends in the same way as localStamp.
async::WallTime localDay(int daysBack) {
  const std::time_t now = std::time(nullptr);
  std::tm t{};
  localtime_r(&now, &t);
  t.tm_mday -= daysBack;
  t.tm_hour = 12;
  t.tm_min = 0;
  t.tm_sec = 0;
  t.tm_isdst = -1;
  return localMidnight(std::chrono::system_clock::from_time_t(std::mktime(&t)));
}

// Six payments fall on each local day, since i / 6 is the number of days back. With count 25,
// entries 0 to 23 fill today and the three days before, and entry 24 stands alone four days back.
// A first page of 20 therefore ends two entries into the fourth day, which makes the next page
// continue that day and then start a new one.
nlohmann::json manyEntries(int count) {
  nlohmann::json all = nlohmann::json::array();
  for (int i = 0; i < count; ++i) {
    // Even entries are credits and odd ones debits, so both kinds of row appear in each look. The
    // id and the amount are both 100 + i, and i % 60 keeps the minute valid for longer lists.
    all.push_back(FakePayments::entry(100 + i, i % 2 ? "renewal" : "balance", i % 2 ? "debit" : "credit", 100 + i,
                                      "kassai_sbp", localStamp(i / 6, 12, i % 60)));
  }
  return all;
}

// Owns the display, the signed-in service and the window of one test. Members are built in the
// order they are declared and destroyed in reverse: the display has to come first because the
// window needs it, and `payments` takes fx.service, so it must follow `fx`. `screen` and `page`
// are plain pointers that open() sets again for each window.
class BalanceScreenTest : public ::testing::Test {
 protected:
  // The flag picks a signed-in or a guest session, which is how GuestBalanceScreenTest reuses the
  // whole fixture. The override makes the card's Top up button open the real sheet.
  explicit BalanceScreenTest(bool signedIn = true)
      : fx(signedIn,
           {balanceTopUpOpenerProvider.overrideWith([](state::Ref& ref) -> BalanceTopUpOpener {
             // The closure keeps the container's address and not `ref`, which is just a parameter
             // of the provider's builder. detach() lets the sheet's future run on by itself, as
             // the press handler waits for nothing.
             return [c = &ref.container()](const Gtk::Widget& context) { showBalanceTopUp(context, *c).detach(); };
           })},
           "qv-balance-") {}

  test::PrivateDisplay display{"800x1000x24"};
  test::SignedInService fx;
  FakePayments payments{fx.service};
  test::LookWindow window{"billing-balance"};
  BalanceScreen* screen = nullptr;
  Gtk::Widget* page = nullptr;
  std::vector<std::string> pushed;

  // Toasts and the interface language are reset both here and in TearDown, so a test that ended in
  // Russian or with a toast up leaves nothing to the next one.
  void SetUp() override {
    ASSERT_TRUE(test::useAppFonts());
    resetToastsForTests();
    setUiIsEnglish(true);
    // The session settles asynchronously. Waiting for its value here means a test starts from a
    // known user or a known guest, and not from a session still being restored.
    ASSERT_TRUE(test::pumpUntil([&] { return c().read(sessionProvider).hasValue(); }, 30s));
  }
  // The window is closed explicitly, before the members go, so the widgets leave while the
  // container they listen to still exists.
  void TearDown() override {
    window.close();
    resetToastsForTests();
    setUiIsEnglish(true);
  }

  state::ProviderContainer& c() { return *fx.container; }
  // Builds the page through balanceRoutePage, as the route does, and shows it. The language is set
  // before the page is built, and each route that gets pushed is recorded in `pushed` instead of
  // being followed. A test that opens a second page closes the window first.
  void open(bool openPromo = false, bool dark = false, bool russian = false) {
    setUiIsEnglish(!russian);
    page = balanceRoutePage(c(), openPromo, [this](const std::string& to) { pushed.push_back(to); });
    // Without the promo flag the page is the screen itself. With it the page is the
    // PromoSheetLauncher and the screen has to be looked up inside; `page` keeps the outer widget
    // so a test can tell the two apart.
    screen = dynamic_cast<BalanceScreen*>(page);
    if (!screen) screen = test::findDescendant<BalanceScreen>(*page);
    ASSERT_NE(screen, nullptr);
    ASSERT_TRUE(window.show(page, dark, russian));
  }
  // Runs the main loop until the list reaches the look, and gives false after 30 seconds. It is
  // needed because the history arrives from the service after the window is up.
  bool historyShows(PaymentHistoryList::Look look) {
    return test::pumpUntil([&] { return screen->history().look() == look; }, 30s);
  }
  // Turns the wheel over the list until the widget is wholly in view.
  bool scrollIntoView(Gtk::Widget& widget) {
    // Scrolls downwards only, at most 80 notches: a widget already above the visible part is not
    // found, and the result is then false. Pending events are handled before each measurement so
    // that the position reflects the previous notch.
    for (int notch = 0; notch < 80; ++notch) {
      int x = 0, y = 0;
      test::pumpPending();
      // The coordinates are relative to the scroller, so both edges can be tested against its
      // height. In a scroller 600 high, a button 48 high counts as in view for y from 0 to 552;
      // partly visible is not enough, since a click could miss it.
      if (widget.get_mapped() && widget.translate_coordinates(screen->scroller(), 0, 0, x, y) && y >= 0 &&
          y + widget.get_allocated_height() <= screen->scroller().get_allocated_height()) {
        return true;
      }
      // X11 reports one wheel notch downwards as a press of button 5.
      if (!test::clickWidget(screen->scroller(), 5)) return false;
    }
    return false;
  }
  // Counts the history requests the service has received so far; tests compare two counts, so
  // earlier loads do not matter.
  std::size_t historyRequests() const { return fx.service.requestsTo(FakePayments::kHistoryPath).size(); }
};

// Covers both values of the flag in one test: first the launcher with its sheet, then a plain page
// on which no modal may appear.
TEST_F(BalanceScreenTest, PromoOneOpensTheSheetOnceAfterTheFirstFrameZeroNever) {
  open(true);
  auto* launcher = dynamic_cast<PromoSheetLauncher*>(page);
  ASSERT_NE(launcher, nullptr);
  // The sheet opens by itself after a drawn frame, so the test waits for it without clicking
  // anything.
  PromoCodeSheet* sheet = test::waitForModalContent<PromoCodeSheet>();
  ASSERT_NE(sheet, nullptr);
  EXPECT_TRUE(launcher->launched());
  ASSERT_TRUE(historyShows(PaymentHistoryList::Look::empty));
  window.shoot("balance-promo");
  // Escape is sent to the code field, and the sheet must be gone before the loop below, or the
  // null check after it would see the first sheet instead of a second one.
  ASSERT_TRUE(test::pressKeys(sheet->field().codeField().entry(), "Escape"));
  ASSERT_TRUE(test::pumpUntil([] { return test::topModalRoute() == nullptr; }));
  // Drawn again and again afterwards, it asks no more.
  for (int i = 0; i < 5; ++i) {
    // Each round forces a fresh frame and handles what follows from it, which would give a
    // launcher that forgot it had asked the chance to open the sheet again.
    screen->queue_draw();
    test::settleDisplay(display.display());
    test::pumpPending();
  }
  EXPECT_EQ(test::topModalRoute(), nullptr);

  window.close();
  open(false);
  EXPECT_EQ(dynamic_cast<PromoSheetLauncher*>(page), nullptr);
  ASSERT_TRUE(historyShows(PaymentHistoryList::Look::empty));
  test::settleDisplay(display.display());
  test::pumpPending();
  EXPECT_EQ(test::topModalRoute(), nullptr);
}

// Follows the money from the service to the card and on to the sheet, then checks that a shortcut
// goes through the push callback.
TEST_F(BalanceScreenTest, TheCardShowsTheBalanceAndItsTopUpOpensTheTopUpSheet) {
  fx.service.setBalances(1250.5, 40);
  // SetUp has already waited for the user, read with the earlier balances. The new ones reach the
  // session only when the user is read again, so this has to finish before the screen opens.
  async::runUntil(c().read(sessionProvider.notifier())->refreshCurrentUser(), 20s);
  open();
  ASSERT_TRUE(test::pumpUntil([&] { return screen->balanceCard() != nullptr; }, 30s));
  EXPECT_EQ(screen->cardPlaceholder(), nullptr);
  EXPECT_EQ(screen->titleLabel().plainText(), "Balance");
  EXPECT_EQ(screen->balanceCard()->amount().parts(), splitMoney(1250.5));
  // GTK 3 reports a size of 1 for a widget that has not been laid out yet, so a width above 1
  // shows that the button has a place to click.
  ASSERT_TRUE(test::pumpUntil([&] { return screen->balanceCard()->topUpButton().get_allocated_width() > 1; }));
  ASSERT_TRUE(test::clickWidget(screen->balanceCard()->topUpButton()));
  auto* topUp = test::waitForModalContent<BalanceTopUpScreen>();
  ASSERT_NE(topUp, nullptr);
  // 1250.50 + 149 = 1399.50: the expected text holds for a sheet that starts with 149 chosen. The
  // thousands are parted by a no-break space.
  EXPECT_EQ(topUp->afterTopUpText(), "After top-up: 1\u00a0399.50 ₽");
  ASSERT_TRUE(test::clickWidget(topUp->header().closeButton()));
  ASSERT_TRUE(test::pumpUntil([] { return test::topModalRoute() == nullptr; }));

  ASSERT_TRUE(test::clickWidget(screen->shortcuts().invite()));
  ASSERT_TRUE(test::pumpUntil([&] { return !pushed.empty(); }));
  EXPECT_EQ(pushed, std::vector<std::string>{"/referrals"});
}

// The first two entries are two minutes apart across local midnight. 00:01 today is 19:01 UTC
// yesterday and 23:59 yesterday is 18:59 UTC yesterday, so grouping by UTC date would put both
// under one heading. The last two share a day and must share a heading.
TEST_F(BalanceScreenTest, RowsFallUnderTheirLocalDays) {
  payments.setPayments({
      FakePayments::entry(1, "renewal", "debit", 300, "kassai_sbp", localStamp(0, 0, 1)),
      FakePayments::entry(2, "balance", "credit", 149, "tribute", localStamp(1, 23, 59)),
      FakePayments::entry(3, "gift", "credit", 50, "balance", localStamp(3, 12, 0)),
      FakePayments::entry(4, "device_upgrade", "debit", 120.5, "heleket", localStamp(3, 9, 5)),
  });
  for (bool russian : {false, true}) {
    SCOPED_TRACE(russian ? "ru" : "en");
    open(false, false, russian);
    ASSERT_TRUE(historyShows(PaymentHistoryList::Look::rows));
    const AppL& texts = russian ? *appLRu() : *appLEn();
    // Only today and yesterday have words of their own; the third heading is the written date of
    // that day, in the format of the language shown.
    EXPECT_EQ(screen->history().dayLabels(),
              (std::vector<std::string>{russian ? "Сегодня" : "Today", russian ? "Вчера" : "Yesterday",
                                        dateText(localDay(3), texts.localeName())}));
    const auto rows = screen->history().rows();
    ASSERT_EQ(rows.size(), 4u);
    struct Seen {
      std::string title, subtitle, amount, icon;
      bool credit;
    };
    // A credit carries a plus and a debit the minus sign U+2212, not a hyphen. "tribute" has no
    // text in the tables, so its id is shown as it is in both languages.
    const std::vector<Seen> expected =
        russian ? std::vector<Seen>{{"Продление", "00:01 · СБП", "\u2212 300,00 ₽", "autorenew", false},
                                    {"Пополнение", "23:59 · tribute", "+ 149,00 ₽", "south_west", true},
                                    {"Подарок", "12:00 · Баланс", "+ 50,00 ₽", "card_giftcard", true},
                                    {"Увеличение устройств", "09:05 · Крипто", "\u2212 120,50 ₽", "devices", false}}
                : std::vector<Seen>{{"Renewal", "00:01 · SBP", "\u2212 300.00 ₽", "autorenew", false},
                                    {"Top-up", "23:59 · tribute", "+ 149.00 ₽", "south_west", true},
                                    {"Gift", "12:00 · Balance", "+ 50.00 ₽", "card_giftcard", true},
                                    {"Increase devices", "09:05 · Crypto", "\u2212 120.50 ₽", "devices", false}};
    for (std::size_t i = 0; i < rows.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(rows[i]->title(), expected[i].title);
      EXPECT_EQ(rows[i]->subtitle(), expected[i].subtitle);
      EXPECT_EQ(rows[i]->amountText(), expected[i].amount);
      EXPECT_EQ(rows[i]->icon(), expected[i].icon);
      EXPECT_EQ(rows[i]->credit(), expected[i].credit);
      // The success colour has to go with credits alone, so the comparison must come out equal to
      // the credit flag in both directions.
      const PaletteColour colour = rows[i]->amountLabel().textStyle().colour;
      EXPECT_EQ(colour == PaletteColour(&AppPalette::success), expected[i].credit);
    }
    window.shoot(russian ? "balance-days-ru" : "balance-days");
    // Closed inside the loop, because the next round shows a new page in the same window object.
    window.close();
  }
}

// Calls the three lookup functions directly, with no window opened. "balance" has no branch of its
// own among the purposes, so it and the unknown "something_new" reach the same last return.
TEST_F(BalanceScreenTest, PurposesAndSystemsOutsideTheTablesReadAsTopUpAndTheirId) {
  const AppL& en = *appLEn();
  const AppL& ru = *appLRu();
  const std::vector<std::tuple<std::string, std::string, std::string, std::string>> purposes = {
      {"subscription", "Subscription purchase", "Покупка подписки", "workspace_premium"},
      {"add_traffic", "Buy traffic", "Покупка трафика", "data_usage"},
      {"admin_balance", "Balance adjustment", "Корректировка баланса", "verified"},
      {"balance", "Top-up", "Пополнение", "south_west"},
      {"something_new", "Top-up", "Пополнение", "south_west"},
  };
  for (const auto& [purpose, english, russian, icon] : purposes) {
    EXPECT_EQ(paymentPurposeLabel(en, purpose), english);
    EXPECT_EQ(paymentPurposeLabel(ru, purpose), russian);
    EXPECT_EQ(paymentPurposeIcon(purpose), icon);
  }
  const std::vector<std::tuple<std::string, std::string, std::string>> systems = {
      {"yookassa", "YooKassa", "ЮKassa"}, {"kassai_cards", "Card", "Карта"}, {"tribute", "tribute", "tribute"},
      {"new_pay", "new_pay", "new_pay"},
  };
  for (const auto& [id, english, russian] : systems) {
    EXPECT_EQ(paymentSystemLabel(en, id), english);
    EXPECT_EQ(paymentSystemLabel(ru, id), russian);
  }
}

// Walks the list through a failed load, a retry, a failed next page and a second retry. 25 entries
// with pages of 20 leave exactly one further page of 5.
TEST_F(BalanceScreenTest, AFailedFirstPageOffersRetryAndAFailedNextPageKeepsTheRows) {
  payments.setPayments(manyEntries(25));
  payments.failNext(Reply::json(503, R"({"detail":"down"})"));
  // The prepared 503 answers one request. Invalidating the provider makes the opening screen load
  // afresh and meet that reply rather than show a history read before.
  c().invalidate(paymentHistoryProvider);
  open();
  ASSERT_TRUE(historyShows(PaymentHistoryList::Look::failed));
  HistoryStatePanel* panel = screen->history().statePanel();
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(panel->message(), "Couldn't load the transaction history");
  EXPECT_EQ(panel->icon(), "cloud_off");
  ASSERT_NE(panel->actionButton(), nullptr);
  EXPECT_EQ(panel->actionButton()->labelText(), "Retry");
  window.shoot("balance-failed");
  // Retry invalidates the provider; the 503 is used up by now, so the same request succeeds and
  // brings the first 20 rows.
  ASSERT_TRUE(test::clickWidget(*panel->actionButton()));
  ASSERT_TRUE(historyShows(PaymentHistoryList::Look::rows));
  EXPECT_EQ(screen->history().rows().size(), 20u);
  ASSERT_NE(screen->history().showMoreButton(), nullptr);
  EXPECT_EQ(screen->history().showMoreButton()->labelText(), "Show more");

  payments.failNext(Reply::json(503, R"({"detail":"down"})"));
  // This pointer is good only until the click. Each new state of the history destroys the footer
  // and builds another, so afterwards the button is asked for again through showMoreButton().
  SecondaryButton* more = screen->history().showMoreButton();
  ASSERT_TRUE(scrollIntoView(*more));
  ASSERT_TRUE(test::clickWidget(*more));
  ASSERT_TRUE(test::pumpUntil([&] { return screen->history().nextPageError() != nullptr; }, 30s));
  EXPECT_EQ(screen->history().rows().size(), 20u) << "the loaded rows stay";
  // The error line takes the button's place: the footer holds one or the other, never both.
  EXPECT_EQ(screen->history().showMoreButton(), nullptr);
  window.shoot("balance-next-failed");

  InlineLoadError* inlineError = screen->history().nextPageError();
  ASSERT_TRUE(scrollIntoView(inlineError->retryButton()));
  ASSERT_TRUE(test::clickWidget(inlineError->retryButton()));
  // Retrying asks for the same next page again, so 20 + 5 rows are shown; with nothing left to
  // load the footer stays empty.
  ASSERT_TRUE(test::pumpUntil([&] { return screen->history().rows().size() == 25; }, 30s));
  EXPECT_EQ(screen->history().showMoreButton(), nullptr);
  EXPECT_EQ(screen->history().nextPageError(), nullptr) << "all are in";
}

// Holds the next page back at the service to look at the list while it waits, then lets it through
// and compares the row widgets themselves to see which were rebuilt.
TEST_F(BalanceScreenTest, ShowMoreSpinsWhileTheNextPageLoadsAndAddsItsRowsToTheDays) {
  const nlohmann::json all = manyEntries(25);
  payments.setPayments(all);
  c().invalidate(paymentHistoryProvider);
  open();
  ASSERT_TRUE(historyShows(PaymentHistoryList::Look::rows));
  const auto firstRows = screen->history().rows();
  ASSERT_EQ(firstRows.size(), 20u);
  const auto daysBefore = screen->history().dayLabels();

  // The gate keeps the reply from being sent until gate.open(), so the loading state lasts as long
  // as the checks need and does not depend on timing.
  test::ReplyGate gate;
  nlohmann::json rest = nlohmann::json::array();
  for (std::size_t i = 20; i < all.size(); ++i) rest.push_back(all[i]);
  // failNext serves here to put a chosen reply in front of the next request. This one is a
  // success: entries 20 to 24 with a total of 25, so nothing is left after them.
  payments.failNext(Reply::gated(gate, Reply::json(200, nlohmann::json{{"payments", rest}, {"total", 25}}.dump())));
  SecondaryButton* more = screen->history().showMoreButton();
  ASSERT_NE(more, nullptr);
  ASSERT_TRUE(scrollIntoView(*more));
  ASSERT_TRUE(test::clickWidget(*more));
  // One request at the gate proves that the click started the load; the spinner is waited for
  // separately, since it may appear a little later.
  ASSERT_TRUE(test::pumpUntil([&] { return gate.reached() == 1; }, 30s));
  ASSERT_TRUE(test::pumpUntil([&] {
    // The button is looked up anew each time, as the change to loading has replaced the one that
    // was clicked.
    auto* b = screen->history().showMoreButton();
    return b && b->showingSpinner();
  }));
  EXPECT_TRUE(screen->history().showMoreButton()->busy());
  window.shoot("balance-loading-more");
  gate.open();
  ASSERT_TRUE(test::pumpUntil([&] { return screen->history().rows().size() == 25; }, 30s));
  EXPECT_EQ(screen->history().showMoreButton(), nullptr);
  // The rows of earlier days were kept as they were; the next page only continues the list.
  const auto after = screen->history().rows();
  // Rows 0 to 17 are three full days of six and must be the same widgets as before. Rows 18 and 19
  // are left out: their day goes on with entries 20 to 23, so its section is built again.
  for (std::size_t i = 0; i < 18; ++i) EXPECT_EQ(after[i], firstRows[i]) << i;
  const auto daysAfter = screen->history().dayLabels();
  ASSERT_EQ(daysAfter.size(), 5u);
  // Entry 24 adds the fifth heading; the four earlier ones keep their text and order.
  EXPECT_EQ(std::vector<std::string>(daysAfter.begin(), daysAfter.begin() + 4), daysBefore);
}

// The balance and the payments are changed at the service once the screen is up, so the new
// figures can only come from reading again.
TEST_F(BalanceScreenTest, APullRefreshesTheUserAndTheHistoryTogether) {
  payments.setPayments({FakePayments::entry(1, "balance", "credit", 149, "kassai_sbp", localStamp(0, 10, 0))});
  open();
  ASSERT_TRUE(historyShows(PaymentHistoryList::Look::rows));
  ASSERT_TRUE(test::pumpUntil([&] { return screen->balanceCard() != nullptr; }, 30s));
  const std::size_t meBefore = fx.service.requestsTo(test::FakeService::kMePath).size();
  const std::size_t historyBefore = historyRequests();

  fx.service.setBalances(777, 0);
  payments.setPayments({FakePayments::entry(2, "renewal", "debit", 300, "kassai_sbp", localStamp(0, 11, 0)),
                        FakePayments::entry(1, "balance", "credit", 149, "kassai_sbp", localStamp(0, 10, 0))});
  // Drags the list 200 pixels downwards from its top, as a finger would. The first wait sees the
  // refresh begin and the second sees it end, so the checks below run on a finished pull.
  ASSERT_TRUE(test::dragWidget(screen->scroller(), 0, 200));
  ASSERT_TRUE(test::pumpUntil([&] { return screen->refreshFrame().refreshes() == 1; }, 30s));
  ASSERT_TRUE(test::pumpUntil([&] { return !screen->refreshFrame().refreshing(); }, 30s));
  EXPECT_GT(fx.service.requestsTo(test::FakeService::kMePath).size(), meBefore);
  // One pull must mean exactly one history request. For the user the test asks only for more
  // requests than before, leaving room for other reads of the session.
  EXPECT_EQ(historyRequests(), historyBefore + 1);
  EXPECT_EQ(screen->history().rows().size(), 2u) << "the pull ends once the new history is in";
  EXPECT_EQ(screen->balanceCard()->amount().parts(), splitMoney(777));
}

// Takes a picture in each combination of theme and language. The user and the history are prepared
// once before the loop, and each round opens a new page over the same container.
TEST_F(BalanceScreenTest, EveryLook) {
  fx.service.setBalances(1250.5, 40);
  async::runUntil(c().read(sessionProvider.notifier())->refreshCurrentUser(), 20s);
  payments.setPayments(manyEntries(8));
  c().invalidate(paymentHistoryProvider);
  for (const test::Look& look : test::kEveryLook) {
    SCOPED_TRACE(look.name);
    open(false, look.dark, look.russian);
    ASSERT_TRUE(historyShows(PaymentHistoryList::Look::rows));
    EXPECT_EQ(screen->titleLabel().plainText(), std::string((look.russian ? balanceTexts.ru : balanceTexts.en).title));
    window.shoot(fmt::format("balance-{}", look.name));
    window.close();
  }
}

// The same fixture with nobody signed in.
class GuestBalanceScreenTest : public BalanceScreenTest {
 protected:
  GuestBalanceScreenTest() : BalanceScreenTest(false) {}
};

TEST_F(GuestBalanceScreenTest, NobodySignedInSeesThePlaceholderBlock) {
  open();
  ASSERT_NE(screen->cardPlaceholder(), nullptr);
  EXPECT_EQ(screen->balanceCard(), nullptr);
  // The height exists only after the layout has run, so it is waited for rather than read once.
  ASSERT_TRUE(test::pumpUntil([&] { return screen->cardPlaceholder()->get_allocated_height() == 236; }));
  window.shoot("balance-guest");
}

// The screen stays open while the session loses its user, so it has to swap the card for the
// placeholder itself, without being built again.
TEST_F(BalanceScreenTest, SigningOutPutsThePlaceholderInTheCardsPlace) {
  open();
  ASSERT_TRUE(test::pumpUntil([&] { return screen->balanceCard() != nullptr; }, 30s));
  EXPECT_EQ(screen->cardPlaceholder(), nullptr);
  async::runUntil(c().read(sessionProvider.notifier())->signOutLocally(), 20s);
  ASSERT_TRUE(test::pumpUntil([&] { return screen->cardPlaceholder() != nullptr; }, 30s));
  EXPECT_EQ(screen->balanceCard(), nullptr);
}

// No payments are set, and the service's history is empty until a test fills it. The panel offers
// no button here, unlike the failed one, since there is nothing to retry.
TEST_F(BalanceScreenTest, NoItemsSayNoActivityYet) {
  open();
  ASSERT_TRUE(historyShows(PaymentHistoryList::Look::empty));
  ASSERT_NE(screen->history().statePanel(), nullptr);
  EXPECT_EQ(screen->history().statePanel()->message(), "No activity yet");
  EXPECT_EQ(screen->history().statePanel()->icon(), "receipt_long");
  EXPECT_EQ(screen->history().statePanel()->actionButton(), nullptr);
}

}  // namespace
}  // namespace qv
