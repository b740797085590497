// The news feed in real windows on a private display, over the fake service's news on
// loopback HTTPS, signed in with the real keyring, local time pinned to UTC: posts grouped by
// their local day, "Show more" clicked for the next page, the first page's failure and its
// retry, the empty feed, and every look.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "auth/session/session_controller.h"
#include "features/account/news/news_feed_screen.h"
#include "features/account/news/news_item_screen.h"
#include "features/account/news/news_texts.h"
#include "platform/async/test_clock.h"
#include "service/api/signed_in_testing.h"
#include "service/errors/api_error.h"
#include "shell/l10n/formatters.h"
#include "support/app_look.h"
#include "support/fake_service/fake_news.h"
#include "support/gtk_test.h"
#include "support/screen_window.h"
#include "support/utc_zone.h"
#include "support/x_input.h"

namespace qv {
namespace {

// Times read in UTC, pinned before main: these fixtures talk over the bus.
[[maybe_unused]] const bool kNewsInUtc = test::pinUtcBeforeMain();

using namespace std::chrono_literals;
using test::FakeNews;
using test::Reply;

// `daysBack` days before the day of `from` (today by default) at hh:mm UTC, as the service
// writes it.
std::string stamp(int daysBack, int hour, int minute, std::time_t from = std::time(nullptr)) {
  // Works on broken-down UTC time and lets timegm() carry the result over month and year ends: 16
  // days back from 5 January gives day -11 of January, which timegm() reads as 20 December of the
  // year before. The second gmtime_r() turns that moment back into proper fields for printing.
  std::time_t now = from;
  std::tm t{};
  gmtime_r(&now, &t);
  t.tm_mday -= daysBack;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = 0;
  const std::time_t at = timegm(&t);
  std::tm shown{};
  gmtime_r(&at, &shown);
  char text[40];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &shown);
  return text;
}

// Members are built in this order and destroyed in reverse: the display comes before the window
// that opens on it, and the signed-in service before the fake news that registers with it. A test
// without earlyInJanuary() runs on real time, which is also what stamp() counts from by default.
class NewsFeedScreenTest : public ::testing::Test {
 protected:
  test::PrivateDisplay display{"800x1000x24"};
  test::SignedInService fx{true, {}, "qv-news-"};
  FakeNews news{fx.service};
  test::LookWindow window{"account-news"};
  std::optional<async::TestClock> clock;
  NewsFeedScreen* screen = nullptr;

  // The client's clock at 00:30 UTC on 5 January 2027: just after midnight, just after a New
  // Year. Returns that moment for stamp().
  std::time_t earlyInJanuary() {
    // The test clock stays in place until the fixture is destroyed. Posts must then be stamped
    // from the returned moment, or their days would be counted from the real date while the screen
    // counts from January 2027.
    clock.emplace(async::WallTime(std::chrono::seconds(1799109000)));
    return std::chrono::system_clock::to_time_t(clock->now());
  }

  void SetUp() override {
    ASSERT_TRUE(test::useAppFonts());
    setUiIsEnglish(true);
    // The screens load as the signed-in user, so no test may begin before the session has a value.
    // A failed assertion here makes gtest skip the test body.
    ASSERT_TRUE(test::pumpUntil([&] { return c().read(sessionProvider).hasValue(); }, 30s));
  }
  // The interface language is a global setting, so a test that opened in Russian must put English
  // back for the next one.
  void TearDown() override {
    window.close();
    setUiIsEnglish(true);
  }
  state::ProviderContainer& c() { return *fx.container; }
  // The language is set before the screen is built and shown. A failed ASSERT leaves only this
  // helper, not the test that called it.
  void open(bool dark = false, bool russian = false) {
    setUiIsEnglish(!russian);
    screen = new NewsFeedScreen(c());
    ASSERT_TRUE(window.show(screen, dark, russian));
  }
  bool shows(NewsFeedScreen::Look look) {
    return test::pumpUntil([&] { return screen->look() == look; }, 30s);
  }
  // Turns the wheel down a notch at a time until the widget lies wholly inside the viewport,
  // giving up after 200 notches. It only scrolls downwards, so a widget already above the viewport
  // is not found.
  bool scrollIntoView(Gtk::Widget& widget) {
    for (int notch = 0; notch < 200; ++notch) {
      int x = 0, y = 0;
      test::pumpPending();
      // The position is measured from the scroller's top edge: in a viewport 900 high, a button 40
      // high at y 870 ends at 910 and needs another notch, while at y 820 it ends at 860 and fits.
      // Pending events are handled first so that the last notch has moved the content.
      if (widget.get_mapped() && widget.translate_coordinates(screen->scroller(), 0, 0, x, y) && y >= 0 &&
          y + widget.get_allocated_height() <= screen->scroller().get_allocated_height()) {
        return true;
      }
      // X reports the wheel as buttons, and button 5 is one notch down.
      if (!test::clickWidget(screen->scroller(), 5)) return false;
    }
    return false;
  }
};

// The clock stands 30 minutes into the new year, so a day counted by elapsed hours, or a year left
// out of the wrong label, would show in the headings.
TEST_F(NewsFeedScreenTest, GroupsPostsByTheirLocalDayCountedFromTheClientsClock) {
  const std::time_t now = earlyInJanuary();
  // Dated by "published_at" when there is one, else by "created_at".
  news.addPost(FakeNews::post(1, "Just after midnight", stamp(3, 10, 0, now), stamp(0, 0, 5, now)));
  news.addPost(FakeNews::post(2, "Created today", stamp(0, 0, 1, now)));
  // Only 35 minutes before the client's now, yet on the previous calendar day.
  news.addPost(FakeNews::post(3, "Late yesterday", stamp(1, 23, 55, now)));
  // Later than the client's 00:30 but on the same date, so it still counts as today. Coming after
  // yesterday's post, it must open a second "Today" group.
  news.addPost(FakeNews::post(4, "Today again", stamp(0, 8, 30, now)));
  auto withEmptyImage = FakeNews::post(5, "No picture", stamp(0, 7, 0, now));
  withEmptyImage["image_url"] = "";
  news.addPost(withEmptyImage);
  // Three days back is 2 January, in the client's own year, so the label carries no year. The next
  // post, 16 days back, falls in 2026 and does.
  news.addPost(FakeNews::post(6, "Early this year", stamp(3, 9, 0, now)));
  news.addPost(FakeNews::post(7, "Last December", stamp(16, 12, 0, now)));
  open();
  ASSERT_TRUE(shows(NewsFeedScreen::Look::posts));
  // Seven posts give five headings: posts 1 and 2 share one, 3 has its own, 4 and 5 share the
  // second "Today", and 6 and 7 stand alone. Groups are runs of neighbouring posts in the order
  // served, not one group per date.
  EXPECT_EQ(screen->dayLabels(),
            (std::vector<std::string>{"Today", "Yesterday", "Today", "2 January", "20 December 2026"}));
  ASSERT_EQ(screen->cards().size(), 7u);
  // Post 1 was created at 10:00 on 2 January and published today at 00:05, so this time proves
  // that the publishing date wins.
  EXPECT_EQ(screen->cards()[0]->subtitle().styledText().text, "00:05");
  EXPECT_EQ(screen->cards()[1]->subtitle().styledText().text, "00:01");
  EXPECT_EQ(screen->cards()[2]->subtitle().styledText().text, "23:55");
  EXPECT_EQ(screen->cards()[4]->image(), nullptr) << "an empty address draws no frame";
  // Seven posts are fewer than a page of 20, so the list has ended and nothing is offered.
  EXPECT_EQ(screen->showMore()->look(), ShowMoreButton::Look::nothing);
  window.shoot("news-days");
}

TEST_F(NewsFeedScreenTest, ShowMoreAsksFromTwenty) {
  // One full page and three more. Integer division spreads them over five days: posts 1 to 4
  // today, 5 to 9 yesterday, up to 20 to 23 four days back.
  for (int i = 1; i <= 23; ++i) news.addPost(FakeNews::post(i, fmt::format("Post {}", i), stamp(i / 5, 12, i)));
  open();
  ASSERT_TRUE(shows(NewsFeedScreen::Look::posts));
  ASSERT_EQ(screen->cards().size(), 20u);
  ASSERT_EQ(screen->showMore()->look(), ShowMoreButton::Look::ready);
  // The button sits below twenty cards, and a real pointer click needs it on screen.
  ASSERT_TRUE(scrollIntoView(*screen->showMore()->button()));
  ASSERT_TRUE(test::clickWidget(*screen->showMore()->button()));
  ASSERT_TRUE(test::pumpUntil([&] { return screen->cards().size() == 23; }, 30s));
  // Exactly two requests: the second starts after the 20 posts received, and the click caused no
  // reload from 0.
  EXPECT_EQ(news.feedOffsets(), (std::vector<int>{0, 20}));
  EXPECT_EQ(screen->showMore()->look(), ShowMoreButton::Look::nothing);
}

TEST_F(NewsFeedScreenTest, AFailedFirstPageShowsTheErrorAndItsRetryLoadsTheFeed) {
  news.answerFeed(Reply::json(500, R"({"detail": "Server down"})"));
  open();
  ASSERT_TRUE(shows(NewsFeedScreen::Look::failed));
  ASSERT_NE(screen->errorView()->retryButton(), nullptr);
  window.shoot("news-failed");
  // Takes the fixed 500 reply away, so the retry gets the news the fake holds, by then one post.
  news.answerFeed(std::nullopt);
  news.addPost(FakeNews::post(1, "Back", stamp(0, 9, 0)));
  ASSERT_TRUE(test::clickWidget(*screen->errorView()->retryButton()));
  ASSERT_TRUE(shows(NewsFeedScreen::Look::posts));
  EXPECT_EQ(screen->cards().size(), 1u);
}

TEST_F(NewsFeedScreenTest, AnEmptyFeedSaysSo) {
  open(false, true);
  ASSERT_TRUE(shows(NewsFeedScreen::Look::empty));
  EXPECT_EQ(screen->titleLabel().plainText(), "Новости");
  window.shoot("news-empty-ru", 5000);
}

TEST_F(NewsFeedScreenTest, EveryLook) {
  // The three posts differ in how their text is written: Markdown with a link, HTML, and plain
  // text under a title that contains a tag.
  news.addPost(FakeNews::post(1, "New locations in Asia", stamp(0, 9, 5), std::nullopt,
                              "We added **Tokyo** and *Singapore*. Read more at [our site](https://quorvane.example/news)."));
  news.addPost(FakeNews::post(2, "Faster connect", stamp(1, 18, 40), std::nullopt,
                              "<p>Connecting takes <b>half</b> the time now.</p>"));
  news.addPost(FakeNews::post(3, "Maintenance <script>", stamp(9, 11, 0), std::nullopt, "Short break on Sunday."));
  for (const test::Look& look : test::kEveryLook) {
    SCOPED_TRACE(look.name);
    open(look.dark, look.russian);
    ASSERT_TRUE(shows(NewsFeedScreen::Look::posts));
    EXPECT_EQ(screen->titleLabel().plainText(), std::string((look.russian ? newsTexts.ru : newsTexts.en).title));
    window.shoot(fmt::format("news-{}", look.name));
    // Each look gets a new screen in the same window, so the old one is closed before the next is
    // opened.
    window.close();
  }
}

TEST_F(NewsFeedScreenTest, OnePostWithItsDayAndTime) {
  const std::time_t now = earlyInJanuary();
  // Created on 2 January and published today, so the line under the title must use the second
  // date.
  news.addPost(FakeNews::post(12, "Twelve", stamp(3, 10, 0, now), stamp(0, 9, 5, now), "The **whole** story."));
  news.addPost(FakeNews::post(13, "Thirteen", stamp(16, 18, 40, now)));
  std::vector<std::string> went;
  int pops = 0;
  bool canPop = false;
  // The callbacks hold these locals by reference, so changing canPop later changes what the same
  // screen is told at its next click.
  auto* item = new NewsItemScreen(c(), 12,
                                  {.canPop = [&] { return canPop; },
                                   .pop = [&] { ++pops; },
                                   .go = [&](const std::string& to) { went.push_back(to); }});
  ASSERT_TRUE(window.show(item, false, false));
  ASSERT_TRUE(test::pumpUntil([&] { return item->look() == NewsItemScreen::Look::post; }, 30s));
  EXPECT_EQ(item->card()->subtitle().styledText().text, "Today, 09:05");
  window.shoot("news-item");
  // Nothing below it: the arrow leads to the feed; with a page below, it goes back to it.
  ASSERT_TRUE(test::clickWidget(item->backButton()));
  ASSERT_TRUE(test::pumpUntil([&] { return !went.empty(); }));
  EXPECT_EQ(went, std::vector<std::string>{"/news"});
  canPop = true;
  ASSERT_TRUE(test::clickWidget(item->backButton()));
  ASSERT_TRUE(test::pumpUntil([&] { return pops == 1; }));
  // Still the one "/news" from the first click: a pop must not also navigate.
  EXPECT_EQ(went.size(), 1u);
  // Empty navigation is allowed as long as nobody needs the arrow to lead anywhere; goBack()
  // checks each function before calling it.
  auto* older = new NewsItemScreen(c(), 13, {});
  ASSERT_TRUE(window.show(older, false, false));
  ASSERT_TRUE(test::pumpUntil([&] { return older->look() == NewsItemScreen::Look::post; }, 30s));
  EXPECT_EQ(older->card()->subtitle().styledText().text, "20 December 2026, 18:40") << "another year's day carries it";
}

TEST_F(NewsFeedScreenTest, APostWhoseNewsIsNoObjectShowsMalformedResponse) {
  // The reply succeeds as HTTP and says so in its body, but "news" is a list where an object
  // belongs. It must end as an error, not as an empty post.
  news.answerPost(7, Reply::json(200, R"({"success": true, "news": []})"));
  auto* item = new NewsItemScreen(c(), 7, {});
  ASSERT_TRUE(window.show(item, true, false));
  ASSERT_TRUE(test::pumpUntil([&] { return item->look() == NewsItemScreen::Look::failed; }, 30s));
  ASSERT_NE(item->errorView(), nullptr);
  // The service's own words stay in the error; the view says it in the user's.
  try {
    // The provider holds the error as an exception pointer, which has to be rethrown to look
    // inside. Anything but an ApiException passes the handler and fails the test.
    std::rethrow_exception(c().read(newsItemProvider(7)).error());
  } catch (const ApiException& e) {
    EXPECT_EQ(e.kind(), ApiErrorKind::server);
    EXPECT_EQ(e.message(), "Malformed response");
  }
  EXPECT_EQ(item->errorView()->iconName(), errorIconName(c().read(newsItemProvider(7)).error()));
  window.shoot("news-item-malformed");
  // The same address now answers with a proper object, so only a real second request from the
  // retry can bring the post up.
  news.answerPost(7, Reply::json(200, nlohmann::json{{"news", FakeNews::post(7, "Seven", stamp(1, 12, 0))}}.dump()));
  ASSERT_NE(item->errorView()->retryButton(), nullptr);
  ASSERT_TRUE(test::clickWidget(*item->errorView()->retryButton()));
  ASSERT_TRUE(test::pumpUntil([&] { return item->look() == NewsItemScreen::Look::post; }, 30s));
  EXPECT_EQ(item->card()->subtitle().styledText().text, "Yesterday, 12:00");
}

}  // namespace
}  // namespace qv
