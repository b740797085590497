// The notification centre's two screens in real windows on a private display, over the fake
// service on loopback HTTPS signed in with a token pair in the real keyring: rows clicked and
// dragged with the pointer, the More menu and its confirmation, optimistic changes put back on
// screen when the service refuses them, the next page near the end, the category switches,
// and both screens in both languages and palettes for review.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <gtkmm/button.h>

#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop/notifications/notification_state.h"
#include "desktop/notifications/notification_test_service.h"
#include "desktop/notifications/screens/notification_settings_screen.h"
#include "desktop/notifications/screens/notifications_screen.h"
#include "desktop/notifications/screens/notifications_texts.h"
#include "shell/l10n/app_l.h"
#include "shell/routes/notification_links.h"
#include "shell/theme/app_theme.h"
#include "support/app_look.h"
#include "support/gtk_test.h"
#include "support/screen_window.h"
#include "support/kit_modals.h"
#include "support/x_input.h"
#include "ui/kit/app_palette.h"
#include "ui/kit/buttons.h"
#include "ui/kit/dialogs.h"
#include "ui/kit/overlay_host.h"
#include "ui/kit/status_views.h"
#include "ui/kit/toast.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using test::FakeNotifications;
using test::Reply;
using Strings = std::vector<std::string>;

// Formats the moment `ago` before now as a UTC timestamp in whole seconds: called at 12:00:00 UTC
// with 90s it gives "...T11:58:30Z". Ages are counted from the real clock, so "just now" and
// "Yesterday" hold on whatever day the tests run.
std::string isoAgo(std::chrono::seconds ago) {
  const std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now() - ago);
  std::tm utc{};
  // The trailing Z in the format is a plain letter, so the fields must already be UTC. A
  // local-time conversion here would shift every item by the zone's offset.
  gmtime_r(&t, &utc);
  // The text takes 20 characters and a terminator, so 32 leaves room.
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

// One item as the service would send it. Links and their labels are not parameters: tests set
// action_url and action_label on the returned JSON. The message is long on purpose and carries the
// title, so rows differ in text as well as in id.
json item(const std::string& id, const std::string& title, bool read, std::chrono::seconds ago,
          const std::string& type = "news", const std::string& priority = "normal") {
  json i = FakeNotifications::item(id, title, read, isoAgo(ago), type, priority);
  i["message"] = "Message of " + title + ", long enough to wrap over more than one line of the card in a narrow window.";
  return i;
}

using test::answerConfirmDialog;
using test::clearShownToast;
using test::shownToastText;
using test::waitForConfirmDialog;

// Keeps the list's order, so comparing the result checks both which items are there and where each
// one stands.
Strings idsOf(const NotificationListState& list) {
  Strings ids;
  for (const auto& i : list.items) ids.push_back(i.id);
  return ids;
}

// Members are destroyed in reverse order, so the display, declared first, outlives the service
// fixture and the window. `screen` and `settings` are managed widgets owned by the window's widget
// tree: once the window is reset they point at nothing usable, and a test that resets it midway
// must open a screen again before touching one.
class NotificationScreens : public ::testing::Test {
 protected:
  test::PrivateDisplay display{"800x1000x24"};
  test::NotificationServiceFixture fx;
  std::unique_ptr<test::TestWindow> window;
  NotificationsScreen* screen = nullptr;
  NotificationSettingsScreen* settings = nullptr;
  // Where the centre asked to go, in order: `pushed` for pages kept on top of this screen, `gone`
  // for tabs that replace the location. Nothing really navigates, so the same screen stays open
  // for the next tap.
  Strings pushed, gone;
  int surveys = 0;

  void SetUp() override { resetToastsForTests(); }
  void TearDown() override {
    // The window goes before the toasts are reset and before the fixture is torn down, because the
    // screens inside it hold a reference to the container in `fx`.
    window.reset();
    resetToastsForTests();
  }

  state::ProviderContainer& c() { return *fx.container; }
  // Reads the provider afresh on each call, so a polling condition sees the current state. The
  // tests call it only once the first page has loaded.
  NotificationListState list() { return c().read(notificationListProvider).value(); }

  // ASSERT_TRUE returns from this helper alone, not from the test. After a failed placement the
  // caller carries on to its own waits.
  void place(Gtk::Widget& content, const AppPalette& palette, std::shared_ptr<const AppL> language) {
    // The menu's class is the theme sheet's, as in the application.
    ASSERT_TRUE(test::showOnAppPage(window, content, palette, std::move(language)));
  }

  // The link rules are the shell's real functions and only the destinations are recorded. A test
  // therefore covers the whole way from an item's action_url to the choice between push and go.
  void openCentre(const AppPalette& palette = AppPalette::light(), std::shared_ptr<const AppL> language = appLEn()) {
    screen = Gtk::manage(new NotificationsScreen(
        c(), {.back = [] {},
              .push = [this](const std::string& to) { pushed.push_back(to); },
              .go = [this](const std::string& to) { gone.push_back(to); },
              .routeForLink = [](std::string_view link) { return routeForLink(link); },
              .isShellTabPath = [](std::string_view route) { return isShellTabPath(route); },
              .openNpsSurvey = [this] { ++surveys; }}));
    place(*screen, palette, std::move(language));
  }

  void openSettings(const AppPalette& palette = AppPalette::light(), std::shared_ptr<const AppL> language = appLEn()) {
    settings = Gtk::manage(new NotificationSettingsScreen(c(), [] {}));
    place(*settings, palette, std::move(language));
  }

  // The day list exists as soon as the state arrives, but the pointer needs rows that have been
  // laid out, hence the extra frame. The long limit covers the first request to the service.
  bool waitForList() {
    return test::pumpUntil([&] { return screen->dayList() != nullptr; }, 30s) && frame();
  }
  bool frame() { return test::waitForFrame(GTK_WIDGET(window->window())); }
  // Looks the row up anew each time, as the screen may replace its list when the state changes.
  // Call it again after each step instead of keeping the pointer. It gives null when there is no
  // list or no such row.
  SwipeableNotificationRow* row(const std::string& id) { return screen->dayList() ? screen->dayList()->rowOf(id) : nullptr; }
  // An id that is not in the list also reads as false, so a false result alone does not show that
  // the item is still there.
  bool itemRead(const std::string& id) {
    for (const auto& i : list().items) {
      if (i.id == id) return i.isRead;
    }
    return false;
  }
  // Opens the More menu and clicks one entry. Callers number their openings within a test from 0
  // in `nth`. The toast is cleared first, so a later wait for toast text cannot be satisfied by
  // one left from the step before.
  bool chooseFromMenu(NotificationsMenuAction action, int nth) {
    clearShownToast();
    if (!test::clickNearCentre(*screen->moreButton(), nth)) return false;
    // Waits for the entry as well as the menu: "Delete all" is null while the list is empty, and
    // an entry cannot be clicked until it is mapped.
    if (!test::pumpUntil([&] {
          auto* entry = screen->menuEntry(action);
          return screen->moreMenu().get_mapped() && entry && entry->get_mapped();
        })) {
      ADD_FAILURE() << "menu mapped " << screen->moreMenu().get_mapped() << " visible " << screen->moreMenu().get_visible()
                    << " presses " << screen->moreButton()->pressCount();
      return false;
    }
    frame();
    return test::clickWidget(*screen->menuEntry(action));
  }
};

// The four items stand for the four outcomes of a tap: a link to a page, a link to a tab, a
// survey, and no link at all. The last is already read, which leaves three unread.
TEST_F(NotificationScreens, TheListGroupsByDayAndATapOpensMarksOrExpandsAnItem) {
  fx.notes.setItems(json::array({
      item("plans", "Plans changed", false, 10s),
      item("subs", "Renewal due", false, 5min, "subscription", "high"),
      item("nps", "How are we doing?", false, 6min, "survey"),
      item("old", "Welcome aboard", true, 24h),
  }));
  auto items = fx.notes.items();
  items[0]["action_url"] = "/tariffs";
  // Two spaces rather than an empty string, so the label has to be judged by its visible content
  // to fall back to "Open".
  items[0]["action_label"] = "  ";
  // A full web address, not a path: it has to be turned into the app's own "/subs", which counts
  // as a tab and so arrives in `gone`.
  items[1]["action_url"] = "https://quorvane.example/subscriptions";
  items[1]["action_label"] = "Renew now";
  // The survey gets a working link on purpose. If the link won over the type, "/tariffs" would be
  // pushed a second time and the size check below would fail.
  items[2]["action_url"] = "/tariffs";
  items[3]["message"] = std::string(
      "This welcome note runs on for a while, so that cut to three lines it hides most of itself: it tells about "
      "the locations, the connect button, the routing rules, the local proxy, the tray icon, the notifications "
      "and the updater, and then it thanks the reader once more for choosing the service and wishes a good day.");
  fx.notes.setItems(items);
  openCentre();
  ASSERT_TRUE(waitForList());

  auto* days = screen->dayList();
  EXPECT_EQ(days->summaryText(), "3 unread");
  EXPECT_TRUE(days->showsSummaryDot());
  EXPECT_EQ(days->dayCaptions(), (Strings{"Today", "Yesterday"}));
  EXPECT_EQ(days->rows().size(), 4u);
  EXPECT_EQ(days->loadingMore(), nullptr) << "a whole list has no end row";
  EXPECT_TRUE(screen->readAllButton()->get_visible());
  // The key is built from the id and the number of refused deletions, here 0. A refused delete
  // raises the number, which makes the returning row a different one.
  EXPECT_EQ(row("plans")->key(), "dismiss-plans#0");
  EXPECT_EQ(row("plans")->row().linkLabel(), "Open") << "a blank label reads Open";
  EXPECT_FALSE(row("plans")->row().showsImportant());
  EXPECT_EQ(row("subs")->row().linkLabel(), "Renew now");
  EXPECT_TRUE(row("subs")->row().showsImportant());
  EXPECT_TRUE(row("subs")->row().showsUnreadDot());
  EXPECT_FALSE(row("old")->row().showsUnreadDot());
  EXPECT_EQ(row("plans")->row().timeText(), "just now");

  // A link to a page is pushed, a tab is gone to; both are marked read on the way.
  ASSERT_TRUE(test::clickWidget(*row("plans")));
  // The navigation and the request that marks the item read finish independently, so the wait
  // covers both before either is checked.
  ASSERT_TRUE(test::pumpUntil([&] { return pushed.size() == 1 && fx.service.countOf("/api/notifications/read") == 1; }));
  EXPECT_EQ(pushed, Strings{"/tariffs"});
  EXPECT_TRUE(itemRead("plans"));
  EXPECT_EQ(json::parse(fx.service.requestsTo("/api/notifications/read").at(0).body), json({{"notification_ids", {"plans"}}}));
  // Marking an item read changes the list, so a frame is drawn before the next row is looked up
  // and clicked.
  ASSERT_TRUE(frame());
  ASSERT_TRUE(test::clickWidget(*row("subs")));
  ASSERT_TRUE(test::pumpUntil([&] { return gone.size() == 1; }));
  EXPECT_EQ(gone, Strings{"/subs"});

  // The survey opens whatever its link says.
  ASSERT_TRUE(frame());
  ASSERT_TRUE(test::clickWidget(*row("nps")));
  ASSERT_TRUE(test::pumpUntil([&] { return surveys == 1; }));
  EXPECT_EQ(pushed.size(), 1u);
  EXPECT_TRUE(itemRead("nps"));
  ASSERT_TRUE(frame());
  EXPECT_EQ(screen->dayList()->summaryText(), "All caught up");
  EXPECT_FALSE(screen->dayList()->showsSummaryDot());
  EXPECT_FALSE(screen->readAllButton()->get_visible());

  // Without a link a tap shows the item whole, and a second one cuts it again.
  const int collapsed = row("old")->get_allocated_height();
  const auto before = fx.service.countOf("/api/notifications/read");
  ASSERT_TRUE(test::clickNearCentre(*row("old"), 0));
  ASSERT_TRUE(test::pumpUntil([&] { return screen->isExpanded("old") && row("old")->row().expanded(); }));
  // The expanded flag changes before the layout does, so the height is polled separately.
  ASSERT_TRUE(test::pumpUntil([&] { return row("old")->get_allocated_height() > collapsed; }));
  // In GTK a line count of -1 means no limit.
  EXPECT_EQ(row("old")->row().messageLabel().get_lines(), -1);
  ASSERT_TRUE(test::clickNearCentre(*row("old"), 1));
  ASSERT_TRUE(test::pumpUntil([&] { return !screen->isExpanded("old"); }));
  ASSERT_TRUE(test::pumpUntil([&] { return row("old")->get_allocated_height() == collapsed; }));
  EXPECT_EQ(fx.service.countOf("/api/notifications/read"), before) << "a read item is not marked again";
}

TEST_F(NotificationScreens, SwipesMarkReadAndDeleteAndARefusedDeleteBringsTheRowBackWithAToast) {
  fx.notes.setItems(json::array({item("a", "First", false, 1min), item("b", "Second", false, 2min),
                                 item("c", "Third", true, 3min)}));
  openCentre();
  ASSERT_TRUE(waitForList());

  // Towards the end: read, and the row stays.
  ASSERT_TRUE(test::dragWidget(*row("a"), 300, 0));
  // The state is changed on screen ahead of the service's answer, so the request is awaited too,
  // before its body is read.
  ASSERT_TRUE(test::pumpUntil([&] { return itemRead("a") && fx.service.countOf("/api/notifications/read") == 1; }));
  EXPECT_EQ(idsOf(list()), (Strings{"a", "b", "c"}));
  EXPECT_EQ(json::parse(fx.service.requestsTo("/api/notifications/read").at(0).body), json({{"notification_ids", {"a"}}}));
  ASSERT_TRUE(frame());

  // A read item does not go towards the end.
  const auto reads = fx.service.countOf("/api/notifications/read");
  ASSERT_TRUE(test::dragWidget(*row("c"), 300, 0));
  // There is no event to wait for when nothing should happen. The loop runs for a fixed 300 ms,
  // giving a wrong request time to show up in the count.
  test::pumpUntil([] { return false; }, 300ms);
  EXPECT_EQ(fx.service.countOf("/api/notifications/read"), reads);
  EXPECT_EQ(row("c")->offset(), 0);

  // A short drag springs back and does nothing.
  ASSERT_TRUE(test::dragWidget(*row("b"), -60, 0));
  ASSERT_TRUE(test::pumpUntil([&] { return row("b") && row("b")->offset() == 0; }));
  EXPECT_EQ(idsOf(list()), (Strings{"a", "b", "c"}));

  // Towards the start: gone; the service refuses and the row comes back as a new one.
  fx.notes.failNext("DELETE", "/api/notifications/b", Reply::json(500, R"({"detail":"down"})"));
  ASSERT_TRUE(test::dragWidget(*row("b"), -220, 0));
  ASSERT_TRUE(test::pumpUntil([&] { return fx.service.countOf("/api/notifications/b") == 1; }));
  ASSERT_TRUE(test::pumpUntil([&] { return screen->failedDeletions("b") == 1; }));
  ASSERT_NE(row("b"), nullptr);
  // One refused deletion turns "#0" into "#1". The new row starts undismissed, where the old one
  // had already been swept away.
  EXPECT_EQ(row("b")->key(), "dismiss-b#1");
  EXPECT_FALSE(row("b")->dismissed());
  EXPECT_EQ(idsOf(list()), (Strings{"a", "b", "c"})) << "back at its place";
  EXPECT_FALSE(shownToastText().empty());
  EXPECT_EQ(currentToastEntry()->state->tone(), QuToastTone::failure);

  clearShownToast();
  ASSERT_TRUE(frame());
  ASSERT_TRUE(test::dragWidget(*row("b"), -220, 0));
  ASSERT_TRUE(test::pumpUntil([&] { return idsOf(list()) == Strings{"a", "c"} && row("b") == nullptr; }));
  // The row leaves the screen first and the service's own list shrinks when the request is
  // handled, so the two are awaited one after the other.
  ASSERT_TRUE(test::pumpUntil([&] { return fx.notes.items().size() == 2u; }));
  EXPECT_EQ(fx.service.requestsTo("/api/notifications/b").back().method, "DELETE");
}

TEST_F(NotificationScreens, ReadAllAndDeleteAllPutEverythingBackWhenRefused) {
  // "b" is read from the start. A refused "Read all" must leave it read while "a" and "c" turn
  // unread again, which tells a true restore from simply marking everything unread.
  fx.notes.setItems(json::array({item("a", "First", false, 1min), item("b", "Second", true, 2min),
                                 item("c", "Third", false, 25h)}));
  openCentre();
  ASSERT_TRUE(waitForList());

  fx.notes.failNext("POST", "/api/notifications/read", Reply::json(500, R"({"detail":"down"})"));
  ASSERT_TRUE(test::clickWidget(*screen->readAllButton()));
  // The failure toast comes after the action has ended, so by then the list holds the restored
  // state.
  ASSERT_TRUE(test::pumpUntil([&] { return fx.service.countOf("/api/notifications/read") == 1 && !shownToastText().empty(); }));
  EXPECT_FALSE(itemRead("a"));
  EXPECT_TRUE(itemRead("b"));
  EXPECT_FALSE(itemRead("c"));
  ASSERT_TRUE(frame());
  EXPECT_EQ(screen->dayList()->summaryText(), "2 unread");
  EXPECT_TRUE(screen->readAllButton()->get_visible());

  // Delete all asks first; a cancel keeps everything.
  ASSERT_TRUE(chooseFromMenu(NotificationsMenuAction::deleteAll, 0));
  ASSERT_TRUE(waitForConfirmDialog());
  ASSERT_TRUE(answerConfirmDialog("qv-confirm-cancel"));
  EXPECT_EQ(list().items.size(), 3u);
  // Requests are counted by path whatever their method, so a DELETE sent despite the cancel would
  // make this 2.
  EXPECT_EQ(fx.service.countOf("/api/notifications"), 1u) << "only the first page so far";

  fx.notes.failNext("DELETE", "/api/notifications", Reply::json(500, R"({"detail":"down"})"));
  ASSERT_TRUE(chooseFromMenu(NotificationsMenuAction::deleteAll, 1));
  ASSERT_TRUE(waitForConfirmDialog());
  ASSERT_TRUE(answerConfirmDialog("qv-confirm-accept"));
  ASSERT_TRUE(test::pumpUntil([&] { return !shownToastText().empty(); }));
  EXPECT_EQ(idsOf(list()), (Strings{"a", "b", "c"})) << "every item at its former place";
  ASSERT_TRUE(frame());
  // The body may have been swapped while the deletion was pending, so the list is fetched again
  // rather than assumed.
  ASSERT_NE(screen->dayList(), nullptr);
  EXPECT_EQ(screen->dayList()->rows().size(), 3u);
  ASSERT_NE(screen->menuEntry(NotificationsMenuAction::deleteAll), nullptr) << "offered again";

  ASSERT_TRUE(chooseFromMenu(NotificationsMenuAction::deleteAll, 2));
  ASSERT_TRUE(waitForConfirmDialog());
  ASSERT_TRUE(answerConfirmDialog("qv-confirm-accept"));
  ASSERT_TRUE(test::pumpUntil([&] { return screen->emptyView() != nullptr && fx.notes.items().empty(); }));
  EXPECT_EQ(screen->menuEntry(NotificationsMenuAction::deleteAll), nullptr);
  EXPECT_FALSE(screen->readAllButton()->get_visible());
  ASSERT_TRUE(frame());
  ASSERT_TRUE(test::clickWidget(*screen->emptyView()->actionButton()));
  ASSERT_TRUE(test::pumpUntil([&] { return pushed == Strings{"/settings/notifications"}; }));
  ASSERT_TRUE(chooseFromMenu(NotificationsMenuAction::settings, 3));
  ASSERT_TRUE(test::pumpUntil([&] { return pushed.size() == 2; }));
  EXPECT_EQ(pushed.back(), "/settings/notifications");
}

TEST_F(NotificationScreens, AFailedFirstPageOffersRetryAndAFailedLaterPageTheInlineRetry) {
  json items = json::array();
  // Each item is a minute older than the one before, so n0 is the newest. With pages of 20, the 25
  // items make one full page and a rest of 5.
  for (int i = 0; i < 25; ++i) items.push_back(item(fmt::format("n{}", i), fmt::format("Item {}", i), false, std::chrono::minutes(i)));
  fx.notes.setItems(items);
  fx.notes.failNext("GET", "/api/notifications", Reply::json(500, R"({"detail":"down"})"));
  openCentre();
  ASSERT_TRUE(test::pumpUntil([&] { return screen->errorView() != nullptr; }, 30s));
  ASSERT_NE(screen->errorView()->retryButton(), nullptr);
  ASSERT_TRUE(frame());
  ASSERT_TRUE(test::clickWidget(*screen->errorView()->retryButton()));
  ASSERT_TRUE(waitForList());
  EXPECT_EQ(screen->dayList()->rows().size(), 20u);
  ASSERT_NE(screen->dayList()->loadingMore(), nullptr) << "more pages wait below";

  // Near the end, the next page; it fails and the inline retry takes its place.
  fx.notes.failNext("GET", "/api/notifications", Reply::json(500, R"({"detail":"down"})"));
  auto adjustment = screen->scroller().get_vadjustment();
  // The furthest a scroll can go is the upper bound less the visible page: 2000 high with 900
  // visible gives 1100. That leaves no distance to the end, well inside kLoadMoreDistance.
  adjustment->set_value(adjustment->get_upper() - adjustment->get_page_size());
  ASSERT_TRUE(test::pumpUntil([&] { return screen->loadMoreFailed() && screen->dayList()->loadMoreError(); }, 30s));
  // The offset is the number of items already loaded, so the failed page is asked for from the
  // same place again.
  EXPECT_EQ(fx.service.requestsTo("/api/notifications").back().params.at("offset"), "20");
  EXPECT_EQ(list().items.size(), 20u);
  EXPECT_FALSE(list().loadingMore);
  // A failure only marks the end row: no toast.
  EXPECT_TRUE(shownToastText().empty());

  // Scrolling on does not retry by itself; the row's retry does.
  const auto pages = fx.service.countOf("/api/notifications");
  // An adjustment reports only real changes of value, so the position moves 30 up and back. Both
  // stops lie near enough to the end to fetch a page if the failure did not hold it back.
  adjustment->set_value(adjustment->get_value() - 30);
  adjustment->set_value(adjustment->get_upper() - adjustment->get_page_size());
  test::pumpPending();
  EXPECT_EQ(fx.service.countOf("/api/notifications"), pages);
  ASSERT_TRUE(frame());
  ASSERT_TRUE(test::clickWidget(screen->dayList()->loadMoreError()->retryButton()));
  ASSERT_TRUE(test::pumpUntil([&] { return list().items.size() == 25u && screen->dayList() && screen->dayList()->rows().size() == 25u; }, 30s));
  EXPECT_FALSE(list().hasMore);
  EXPECT_EQ(screen->dayList()->loadingMore(), nullptr);
  EXPECT_EQ(screen->dayList()->loadMoreError(), nullptr);
}

TEST_F(NotificationScreens, CategorySwitchesSaveSortedAndARefusedSaveFlipsBack) {
  // The first list holds the muted categories and the second those the service offers. A switch is
  // on when its category is not muted, so "promo" starts off.
  fx.notes.setPreferences({"promo"}, {"subscriptions", "referral", "promo"});
  openSettings();
  ASSERT_TRUE(test::pumpUntil([&] { return settings->body() == NotificationSettingsScreen::Body::preferences; }, 30s));
  ASSERT_TRUE(frame());
  Strings keys;
  for (auto* r : settings->rows()) keys.push_back(r->key());
  // "system" is not among the offered categories, yet it gets a row at the end, with a fixed pill
  // in place of a switch.
  EXPECT_EQ(keys, (Strings{"subscriptions", "referral", "promo", "system"}));
  EXPECT_TRUE(settings->rowOf("subscriptions")->on());
  EXPECT_FALSE(settings->rowOf("promo")->on());
  ASSERT_NE(settings->rowOf("system")->alwaysPill(), nullptr);
  EXPECT_EQ(settings->rowOf("system")->toggle(), nullptr);
  EXPECT_EQ(settings->rowOf("promo")->title(), "News & offers");
  EXPECT_EQ(settings->explanation(), "Choose what to hear about. Notifications arrive in the app and as push on your device.");

  ASSERT_TRUE(test::clickWidget(*settings->rowOf("subscriptions")->toggle()));
  // Loading and saving share one path: the first request is the GET and the second the PUT.
  ASSERT_TRUE(test::pumpUntil([&] { return fx.service.countOf("/api/notifications/preferences") >= 2 && !settings->saving(); }, 30s));
  const auto puts = fx.service.requestsTo("/api/notifications/preferences");
  EXPECT_EQ(puts.back().method, "PUT");
  EXPECT_EQ(json::parse(puts.back().body), json({{"muted_categories", {"promo", "subscriptions"}}}));
  EXPECT_FALSE(settings->rowOf("subscriptions")->on());
  EXPECT_EQ(*settings->workingSet(), (std::set<std::string>{"promo", "subscriptions"}));

  fx.notes.failNext("PUT", "/api/notifications/preferences", Reply::json(500, R"({"detail":"down"})"));
  ASSERT_TRUE(frame());
  // This would unmute "promo" and leave only "subscriptions" muted. The refusal has to bring back
  // both the switch and the working set.
  ASSERT_TRUE(test::clickWidget(*settings->rowOf("promo")->toggle()));
  ASSERT_TRUE(test::pumpUntil([&] { return !shownToastText().empty() && !settings->saving(); }, 30s));
  EXPECT_FALSE(settings->rowOf("promo")->on()) << "the switch shows the saved state again";
  EXPECT_TRUE(settings->rowOf("promo")->toggle()->get_sensitive());
  EXPECT_EQ(*settings->workingSet(), (std::set<std::string>{"promo", "subscriptions"}));
  EXPECT_EQ(fx.notes.preferences()["muted_categories"], json({"promo", "subscriptions"}));
}

TEST_F(NotificationScreens, AServiceThatOffersSystemShowsItsSwitchAndAFailedLoadRetries) {
  fx.notes.setPreferences({}, {"system", "promo"});
  fx.notes.failNext("GET", "/api/notifications/preferences", Reply::json(500, R"({"detail":"down"})"));
  openSettings(AppPalette::light(), appLRu());
  ASSERT_TRUE(test::pumpUntil([&] { return settings->errorView() != nullptr; }, 30s));
  ASSERT_TRUE(frame());
  ASSERT_TRUE(test::clickWidget(*settings->errorView()->retryButton()));
  ASSERT_TRUE(test::pumpUntil([&] { return settings->body() == NotificationSettingsScreen::Body::preferences; }, 30s));
  // Here the service offers "system" itself, so it takes its place among the two offered rows with
  // a real switch, and no extra row is added.
  ASSERT_EQ(settings->rows().size(), 2u);
  EXPECT_NE(settings->rowOf("system")->toggle(), nullptr);
  EXPECT_EQ(settings->rowOf("system")->alwaysPill(), nullptr);
  EXPECT_EQ(settings->rowOf("system")->title(), "Системные");
  EXPECT_EQ(settings->titleLabel().get_text(), "Настройки уведомлений");
}

// Both screens as they look in both themes and both languages, for review (beside the build).

class NotificationScreensLook : public NotificationScreens, public ::testing::WithParamInterface<test::Look> {
 protected:
  std::string shot(const std::string& what) {
    return (fs::path(test::shotsDirectory("notifications")) / fmt::format("{}-{}.png", what, GetParam().name)).string();
  }
};

// Walks both screens through their states and writes a picture of each. The pictures are not
// compared with anything: the test fails only if a state is not reached, a text is wrong or a file
// cannot be written.
TEST_P(NotificationScreensLook, DrawsTheCentreAndTheSettings) {
  const test::Look look = GetParam();
  test::useAppFonts();
  const AppPalette& palette = look.palette();
  auto language = look.texts();
  json items = json::array({
      item("a", "Your subscription ends in 3 days", false, 30s, "subscription", "urgent"),
      item("b", "Support replied to your ticket", false, 40min, "support"),
      item("c", "Payment received", true, 3h, "payment"),
      item("d", "A friend joined with your code", true, 24h, "referral"),
      item("e", "Tell us how we are doing", false, 26h, "survey"),
  });
  items[0]["action_url"] = "/tariffs";
  items[0]["action_label"] = look.russian ? "Продлить" : "Renew";
  items[1]["action_url"] = "/support/tickets/12";
  // Twenty old items on top of the five make more than one page, so the list is drawn long, with
  // older days below.
  for (int i = 0; i < 20; ++i) items.push_back(item(fmt::format("x{}", i), "Older news", true, 72h));
  fx.notes.setItems(items);
  openCentre(palette, language);
  ASSERT_TRUE(waitForList());
  const auto& t = look.russian ? notificationsTexts.ru : notificationsTexts.en;
  EXPECT_EQ(screen->titleLabel().get_text(), std::string(t.title));
  EXPECT_EQ(screen->dayList()->summaryText(), look.russian ? "3 непрочитанных" : "3 unread");
  ASSERT_TRUE(test::writeWidgetPng(GTK_WIDGET(window->window()), shot("centre")));

  // A swipe held halfway, each way.
  row("b")->dragTo(170);
  ASSERT_TRUE(frame());
  row("c")->dragTo(-170);
  ASSERT_TRUE(frame());
  ASSERT_TRUE(test::writeWidgetPng(GTK_WIDGET(window->window()), shot("centre-swipes")));
  row("b")->dragTo(0);
  row("c")->dragTo(0);

  ASSERT_TRUE(test::clickWidget(*screen->moreButton()));
  ASSERT_TRUE(test::pumpUntil([&] { return screen->moreMenu().get_mapped(); }));
  test::pumpUntil([] { return false; }, 400ms);  // the menu's own fade, drawn on the screen shot
  ASSERT_TRUE(frame());
  ASSERT_TRUE(test::writeScreenPng(shot("centre-menu"), display.name()));
  screen->moreMenu().popdown();

  // Called directly rather than through the menu, and the future is kept so that the cancelled
  // confirmation can be run to its end before the list changes.
  auto confirm = screen->confirmDeleteAllNotifications();
  ASSERT_TRUE(waitForConfirmDialog());
  ASSERT_TRUE(frame());
  ASSERT_TRUE(test::writeWidgetPng(GTK_WIDGET(window->window()), shot("centre-delete-all")));
  ASSERT_TRUE(answerConfirmDialog("qv-confirm-cancel"));
  async::runUntil(confirm, 10s);

  fx.notes.setItems(json::array());
  // Emptying the fake service does not reach the screen by itself; the refresh fetches the now
  // empty list.
  async::runUntil(c().read(notificationListProvider.notifier())->refreshNotifications(), 30s);
  ASSERT_TRUE(test::pumpUntil([&] { return screen->emptyView() != nullptr; }));
  ASSERT_TRUE(frame());
  ASSERT_TRUE(test::writeWidgetPng(GTK_WIDGET(window->window()), shot("centre-empty")));

  fx.notes.setPreferences({"promo"}, {"subscriptions", "referral", "promo"});
  // Destroys the centre, so `screen` must not be used below this point.
  window.reset();
  openSettings(palette, language);
  ASSERT_TRUE(test::pumpUntil([&] { return settings->body() == NotificationSettingsScreen::Body::preferences; }, 30s));
  ASSERT_TRUE(frame());
  ASSERT_TRUE(test::writeWidgetPng(GTK_WIDGET(window->window()), shot("settings")));
}

INSTANTIATE_TEST_SUITE_P(Themes, NotificationScreensLook, test::everyLook(), test::lookName);

}  // namespace
}  // namespace qv
