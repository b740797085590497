// The three display parts in a real 480 x 900 window, fed by the real list state over a
// loopback HTTPS subscription server and a gnome-keyring-daemon; clicks through xdotool on a
// private X server; screenshots of both themes and languages for review.
#include "locations/display/location_display.h"

#include <gtest/gtest.h>

#include <atomic>

#include <fmt/format.h>

#include "features/subscriptions/state/subscription_state.h"
#include "locations/feed/feed_testing.h"
#include "locations/feed/location_feed.h"
#include "locations/state/location_list_state.h"
#include "platform/async/async.h"
#include "platform/files/files.h"
#include "service/errors/api_error.h"
#include "shell/l10n/app_l.h"
#include "shell/l10n/formatters.h"
#include "ui/kit/app_palette.h"
#include "support/app_look.h"
#include "support/fake_service/session_keyring.h"
#include "support/gtk_test.h"
#include "support/loopback_server.h"
#include "support/x_input.h"

namespace qv {
namespace {

using namespace std::chrono_literals;
using test::Reply;
using List = state::AsyncValue<PulledLocations>;
namespace fs = std::filesystem;

// Checks the text functions alone, without a window or a server.
TEST(FreshnessAge, Table) {
  // A fixed instant instead of the clock, so the expected dates don't depend on the day the test
  // runs.
  const auto now = async::WallTime(std::chrono::seconds(1767225600) + std::chrono::hours(24 * 200));
  // Gives the instant that lies the given time before now, cut to the milliseconds a fetch time is
  // kept in.
  auto at = [&](auto ago) { return std::chrono::time_point_cast<std::chrono::milliseconds>(now - ago); };
  const auto en = appLEn();
  const auto ru = appLRu();
  // The rows sit at the edges of the ranges: 59 s against 60 s, the last second before a full
  // hour, and 6 days 23 hours just short of the switch to a date. The -5 s row is a fetch time in
  // the future, as a clock set back would produce.
  const struct {
    async::Duration ago;
    const char* english;
    const char* russian;
  } cases[] = {
      {-5s, "just now", "только что"},
      {59s, "just now", "только что"},
      {60s, "1 min ago", "1 мин назад"},
      {59min + 59s, "59 min ago", "59 мин назад"},
      {3h + 59min, "3h ago", "3 ч назад"},
      {6 * 24h + 23h, "6d ago", "6 дн назад"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(freshnessAgeText(*en, at(c.ago), now), c.english);
    EXPECT_EQ(freshnessAgeText(*ru, at(c.ago), now), c.russian);
  }
  // From 7 days on, the date (without the year inside the current one).
  EXPECT_EQ(freshnessAgeText(*en, at(7 * 24h), now), dateText(now - 7 * 24h, "en", now));
  // 400 days always reach into another calendar year, which covers the date with its year. The
  // expected text comes from dateText too, so this checks the switch to a date and not the date's
  // format.
  EXPECT_EQ(freshnessAgeText(*ru, at(400 * 24h), now), dateText(now - 400 * 24h, "ru", now));

  // The second argument is the unreachable flag: true gives the connection sentence, false gives
  // no detail at all.
  EXPECT_EQ(fetchErrorDetail(*en, std::make_exception_ptr(SubscriptionFetchError("x", true))),
            "Couldn't reach the server. Check your internet connection.");
  EXPECT_EQ(fetchErrorDetail(*ru, std::make_exception_ptr(SubscriptionFetchError("x", true))),
            "Не удалось связаться с сервером. Проверьте подключение к интернету.");
  EXPECT_EQ(fetchErrorDetail(*en, std::make_exception_ptr(SubscriptionFetchError("x", false))), std::nullopt);
  EXPECT_EQ(fetchErrorDetail(*en, std::make_exception_ptr(ApiServerException("boom"))),
            apiErrorMessage(*en, ApiServerException("boom")));
  EXPECT_EQ(freshnessText(*en, List::loading(), now), "Updating…");
  // An error without an earlier value still has to fill the line, with a dash in place of the age.
  EXPECT_EQ(freshnessText(*en, List::error(std::runtime_error("x")), now), "Updated · —");
}

// One ordinary row; the part after # is the location's name.
const std::string kRows =
    "vless://11111111-1111-1111-1111-111111111111@nl.example.com:443?security=tls#Amsterdam\n";
// Rows that count as the panel's notices, not as places to connect to. The text after # is what
// the notice shows, and the <b> in the first one proves that markup is displayed literally.
const std::string kNotices =
    "vless://11111111-1111-1111-1111-111111111111@0.0.0.0:1#Renew <b>your</b> plan at the site\n"
    "vless://11111111-1111-1111-1111-111111111111@0.0.0.0:1#Devices: 3 of 3 used\n";

// A subscription list that a test can write to; open puts it in place of the app's own.
inline const auto testSubscriptions = state::stateProvider([](state::Ref&) { return std::vector<Subscription>(); });

// Holds the server, the provider container and the window for one test. Members go in reverse
// order: the listener handle before the window and the container it reports to, and the private
// display last, after every widget.
class LocationDisplayTest : public testing::Test {
 protected:
  // The keyring is shared by the whole process, and a test that stops early may have left it
  // locked, so each test unlocks it first.
  void SetUp() override {
    keyring.unlock();
    test::useAppFonts();
  }

  test::PrivateDisplay display;
  test::SessionKeyring& keyring = test::SessionKeyring::forProcess();
  test::LoopbackServer server{test::LoopbackServer::Options{.https = true}};
  files::TempDir configs{"qv-display-"};
  std::unique_ptr<state::ProviderContainer> container;
  std::unique_ptr<test::TestWindow> window;
  Gtk::Box* page = nullptr;
  LocationsFreshnessLine* line = nullptr;
  LocationsFetchError* fetchError = nullptr;
  PanelMessageNotice* notice = nullptr;
  std::shared_ptr<LocationsRefreshState> refresh = std::make_shared<LocationsRefreshState>();
  async::Subscription listening;
  Subscription sub;

  std::shared_ptr<LocationFeed> makeFeed() const { return test::makeTestFeed(server.caFile(), configs.path()); }

  // The three parts in a column as the home screen's locations section holds them, following
  // the list state of `sub`.
  void open(const std::string& path, const AppPalette& palette = AppPalette::light(),
            std::shared_ptr<const AppL> language = appLEn()) {
    // The id has to match the 1 used with locationListProvider throughout the fixture. It is
    // positive because the feed treats negative ids as guest subscriptions.
    sub = Subscription{.id = 1, .expiryTime = 1, .key = server.url(path), .isActive = true};
    container = std::make_unique<state::ProviderContainer>(std::vector<state::Override>{
        locationFeedProvider.overrideWithValue(makeFeed()),
        subscriptionsOrEmptyProvider.overrideWith([](state::Ref& ref) { return ref.watch(testSubscriptions); })});
    // Set before anything listens, so the list state finds its subscription on the first read.
    container->read(testSubscriptions.notifier())->setState({sub});
    window = std::make_unique<test::TestWindow>(480, 900);
    page = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 16));
    page->get_style_context()->add_class("qv-background");
    page->set_border_width(20);
    // The palette and the language are set on the column; the parts inside look them up through
    // their parents.
    setPaletteScope(*page, palette);
    setAppLScope(*page, std::move(language));
    line = Gtk::manage(new LocationsFreshnessLine());
    fetchError = Gtk::manage(new LocationsFetchError());
    notice = Gtk::manage(new PanelMessageNotice());
    page->pack_start(*line, Gtk::PACK_SHRINK);
    page->pack_start(*notice, Gtk::PACK_SHRINK);
    page->pack_start(*fetchError, Gtk::PACK_SHRINK);
    window->setChild(GTK_WIDGET(page->gobj()));
    applyPaletteCss(palette);
    refresh->onChange = [this] { redraw(); };
    // fireImmediately asks for a redraw straight away, and redraw uses all three parts, so they
    // must be built and packed before this line.
    listening = container->listen(locationListProvider(1), [this](const List*, const List&) { redraw(); },
                                  {.fireImmediately = true});
    // A failed ASSERT leaves only this helper, not the test that called it.
    ASSERT_TRUE(window->showAndWait());
  }

  // Runs for a change of the list and for a change of the refresh flag, so it reads both afresh
  // instead of relying on what the listener was given.
  void redraw() {
    const auto list = container->read(locationListProvider(1));
    line->show(list);
    // Nobody awaits a click, so the refresh is detached; its outcome shows through the list state.
    auto action = [this] { refreshLocationsAndSweep(refresh, *container, sub).detach(); };
    if (list.hasValue()) {
      notice->show(panelPlaceholderTexts(list.value().entries), list.value().hwidNotSupported, action,
                   refresh->refreshing());
    }
    // The notice replaces the locations only when every row is a notice; one real location is
    // enough to hide it.
    notice->set_visible(list.hasValue() && onlyPanelPlaceholders(list.value()));
    // A failed refresh over a list that is still there doesn't bring up the error part, only a
    // failure with nothing to show.
    fetchError->set_visible(list.hasError() && !list.hasValue());
    if (list.hasError()) fetchError->show(list.error(), action);
  }

  List state() { return container->read(locationListProvider(1)); }

  // Waits for a drawn frame before saving; the size floor is a coarse check that the picture has
  // content.
  void shoot(const std::string& name) {
    ASSERT_TRUE(test::waitForFrame(GTK_WIDGET(window->window())));
    const fs::path path = fs::path(test::shotsDirectory("location-display")) / (name + ".png");
    ASSERT_TRUE(test::writeWidgetPng(GTK_WIDGET(window->window()), path.string()));
    EXPECT_GT(fs::file_size(path), 4000u);
  }
};

TEST_F(LocationDisplayTest, TwoQuickClicksOnCheckAgainMakeOneRequest) {
  std::atomic<int> asked{0};
  server.on("GET", "/sub/n/json", [&asked](const test::CapturedRequest&) {
    // The first address a pull asks is the /json one, and since it answers with rows the bare link
    // is not tried. Each pull is therefore one request, and the counter counts pulls.
    ++asked;
    Reply r = Reply::text(200, kNotices);
    r.headers = {{"x-hwid-not-supported", "true"}};
    // The first load is answered at once. Later ones wait 400 ms, so the refresh is still running
    // during the screenshot and the second click.
    if (asked > 1) r.delay = 400ms;
    return r;
  });
  open("/sub/n");
  ASSERT_TRUE(test::pumpUntil([&] { return state().hasData(); }, 20s));
  ASSERT_TRUE(test::pumpUntil([&] { return notice->get_mapped(); }));
  EXPECT_EQ(notice->shownMessages(),
            (std::vector<std::string>{"Renew <b>your</b> plan at the site", "Devices: 3 of 3 used"}))
      << "the panel's words as they came, markup and all";
  const int before = asked;
  ASSERT_TRUE(test::clickWidget(notice->checkAgainButton()));
  ASSERT_TRUE(test::pumpUntil([&] { return refresh->refreshing(); }));
  EXPECT_TRUE(notice->showsSpinner());
  EXPECT_TRUE(line->updating());
  EXPECT_EQ(line->text(), "Updating…");
  shoot("notice-refreshing");
  // Lands while the flag is set, so refreshLocationsAndSweep returns early; the request count
  // below is the proof.
  test::clickWidget(notice->checkAgainButton());
  ASSERT_TRUE(test::pumpUntil([&] { return !refresh->refreshing(); }, 20s));
  EXPECT_EQ(asked - before, 1) << "one refresh at a time";
  EXPECT_FALSE(notice->showsSpinner());
  EXPECT_EQ(line->text(), "Updated · just now");
}

TEST_F(LocationDisplayTest, RetryAfterAnUnreachableServerFetchesAgain) {
  // With a readable cache the pull would return the stored list instead of failing.
  keyring.lock();  // no cache to fall back on
  std::atomic<bool> up{false};
  std::atomic<int> asked{0};
  server.on("GET", "/sub/y/json", [&](const test::CapturedRequest&) {
    ++asked;
    // Dropping the connection gives no answer at all, which the feed reports as unreachable; that
    // is what brings the connection sentence.
    return up ? Reply::text(200, kRows) : Reply::dropConnection();
  });
  open("/sub/y");
  ASSERT_TRUE(test::pumpUntil([&] { return state().hasError(); }, 20s));
  ASSERT_TRUE(test::pumpUntil([&] { return fetchError->get_mapped(); }));
  EXPECT_TRUE(fetchError->hasDetail());
  EXPECT_EQ(fetchError->detail(), "Couldn't reach the server. Check your internet connection.");
  EXPECT_EQ(line->text(), "Updated · —");
  shoot("fetch-error-en-light");

  up = true;
  const int before = asked;
  ASSERT_TRUE(test::clickWidget(fetchError->retryButton()));
  ASSERT_TRUE(test::pumpUntil([&] { return state().hasData(); }, 20s));
  EXPECT_GT(asked, before);
  EXPECT_FALSE(fetchError->get_visible());
  EXPECT_EQ(line->text(), "Updated · just now");
  // Left unlocked for the tests that follow in this process.
  keyring.unlock();
}

class LocationDisplayLook : public LocationDisplayTest, public testing::WithParamInterface<test::Look> {};

TEST_P(LocationDisplayLook, ThePartsInBothThemesAndLanguages) {
  const test::Look look = GetParam();
  server.on("GET", "/sub/n/json", [](const test::CapturedRequest&) {
    Reply r = Reply::text(200, kNotices);
    r.headers = {{"x-hwid-not-supported", "true"}};
    return r;
  });
  open("/sub/n", look.palette(), look.texts());
  ASSERT_TRUE(test::pumpUntil([&] { return state().hasData(); }, 20s));
  ASSERT_TRUE(test::pumpUntil([&] { return notice->get_mapped(); }));
  // The error part shown beside it, with its detail, for the same review.
  fetchError->show(std::make_exception_ptr(SubscriptionFetchError("x", true)), [] {});
  // The list has a value here, so redraw had hidden this part. show with an error only fills it;
  // show_all makes it visible and leaves the detail as show set it.
  fetchError->show_all();
  shoot(fmt::format("parts-{}", look.name));
  // Without messages: the inactive-subscription text, no heading, no hwid paragraph.
  notice->show({}, false, {}, false);
  EXPECT_FALSE(notice->checkAgainButton().get_sensitive()) << "no action: disabled";
  fetchError->show(std::make_exception_ptr(SubscriptionFetchError("x", false)), [] {});
  EXPECT_FALSE(fetchError->hasDetail());
  shoot(fmt::format("parts-plain-{}", look.name));
}

INSTANTIATE_TEST_SUITE_P(Themes, LocationDisplayLook, test::everyLook(), test::lookName);

}  // namespace
}  // namespace qv
