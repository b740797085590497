#pragma once
// The notification centre at "/notifications": the app bar with "Read all" and the More menu
// (notification settings, delete all), and the list grouped by day under pull-to-refresh, with
// its summary, swipeable rows and the next page fetched as the end comes near. Tapping an item
// marks it read and opens its link, the survey, or expands it in place.
//
//   auto* screen = Gtk::manage(new NotificationsScreen(container, {.push = ..., .go = ...}));

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <gtkmm/box.h>
#include <gtkmm/popover.h>
#include <gtkmm/scrolledwindow.h>

#include "desktop/notifications/notification_records.h"
#include "desktop/notifications/notification_state.h"
#include "desktop/notifications/screens/notification_rows.h"
#include "platform/async/alive_token.h"
#include "platform/async/future.h"
#include "platform/async/subscription.h"
#include "platform/state/state.h"
#include "ui/kit/palette_text.h"

namespace qv {

class ErrorRetryView;
class EmptyStateView;
class InlineLoadError;
class RefreshIndicatorFrame;
class RoundIconButton;
class SkeletonList;
class Spinner;
struct NotificationsTexts;

// How a screen's menu opens and closes: at once where animations are disabled, else with the
// toolkit's own transition.
enum class MenuAnimationStyle { none, toolkitDefault };
MenuAnimationStyle menuAnimationStyle(const Gtk::Widget& widget);
void applyMenuAnimationStyle(Gtk::Popover& menu, MenuAnimationStyle style);

enum class NotificationsMenuAction { settings, deleteAll };

// Where the screen's links lead: the router's places, and the survey sheet.
struct NotificationsScreenActions {
  std::function<void()> back;                          // no back button without one
  std::function<void(const std::string&)> push;        // keeps this screen under the new one
  std::function<void(const std::string&)> go;          // replaces the location
  std::function<std::optional<std::string>(std::string_view)> routeForLink;
  std::function<bool(std::string_view)> isShellTabPath;
  std::function<void()> openNpsSurvey;
};

// The loaded items by calendar day under the unread summary, and the row of the next page.
class NotificationDayList : public Gtk::Box {
 public:
  struct Content {
    const NotificationListState* list = nullptr;
    const std::set<std::string>* expanded = nullptr;
    const std::map<std::string, int>* failedDeletions = nullptr;
    bool loadMoreFailed = false;
  };
  struct Handlers {
    std::function<void(const NotificationItem&)> open;
    std::function<void(const std::string&)> markRead;
    std::function<void(const std::string&)> remove;
    std::function<void()> retryLoadMore;
  };
  NotificationDayList(const NotificationsTexts& texts, const AppL& appL, Content content, Handlers handlers);

  const std::string& summaryText() const { return summary_->plainText(); }
  bool showsSummaryDot() const { return summaryDot_; }
  const std::vector<std::string>& dayCaptions() const { return days_; }
  const std::vector<SwipeableNotificationRow*>& rows() const { return rows_; }
  SwipeableNotificationRow* rowOf(const std::string& id) const;
  // The end row while more pages wait: a progress ring, or the inline retry after a failure.
  Spinner* loadingMore() const { return loadingMore_; }
  InlineLoadError* loadMoreError() const { return loadMoreError_; }

 private:
  PaletteLabel* summary_ = nullptr;
  bool summaryDot_ = false;
  std::vector<std::string> days_;
  std::vector<SwipeableNotificationRow*> rows_;
  Spinner* loadingMore_ = nullptr;
  InlineLoadError* loadMoreError_ = nullptr;
};

class NotificationsScreen : public Gtk::Box {
 public:
  static constexpr double kLoadMoreDistance = 200;
  enum class Body { none, loading, failed, empty, list };

  NotificationsScreen(state::ProviderContainer& container, NotificationsScreenActions actions);
  ~NotificationsScreen() override;

  Body body() const { return body_; }
  PaletteLabel& titleLabel() { return title_; }
  // Shown only while a loaded item is unread.
  RoundIconButton* readAllButton() const { return readAll_; }
  RoundIconButton* moreButton() const { return more_; }
  Gtk::Popover& moreMenu() { return menu_; }
  // The menu's entry; none for "Delete all" while the list is empty.
  Gtk::Button* menuEntry(NotificationsMenuAction action) const;
  NotificationDayList* dayList() const { return dayList_; }
  ErrorRetryView* errorView() const { return error_; }
  EmptyStateView* emptyView() const { return empty_; }
  RefreshIndicatorFrame* refreshFrame() const { return refresh_.get(); }
  Gtk::ScrolledWindow& scroller() { return scroller_; }
  bool loadMoreFailed() const { return loadMoreFailed_; }
  bool isExpanded(const std::string& id) const { return expanded_.count(id) > 0; }
  int failedDeletions(const std::string& id) const;

  // The screen's steps, as its controls run them.
  async::Future<void> openNotificationItem(NotificationItem item);
  async::Future<void> confirmDeleteAllNotifications();
  // Awaits the action; a failure shows its text in a failure toast while the screen lives,
  // after `beforeToast` has run.
  async::Future<void> runNotificationAction(async::Future<void> action, std::function<void()> beforeToast = {});
  void chooseMenuAction(NotificationsMenuAction action);
  async::Future<void> loadMore();

 protected:
  void on_hierarchy_changed(Gtk::Widget* previousToplevel) override;

 private:
  const NotificationsTexts& texts() const;
  void follow(const state::AsyncValue<NotificationListState>& value);
  void rebuild();
  void setBody(Body body, Gtk::Widget* content);
  void refreshAppBar(const NotificationListState* list);
  void openMenu();
  void buildMenu(bool withDeleteAll, bool force = false);
  void maybeLoadMore();
  async::Future<void> refresh();
  std::shared_ptr<NotificationListNotifier> notifier() const;

  state::ProviderContainer& container_;
  NotificationsScreenActions actions_;
  bool filled_ = false;
  Body body_ = Body::none;
  std::optional<state::AsyncValue<NotificationListState>> state_;
  std::set<std::string> expanded_;
  std::map<std::string, int> failed_;
  bool loadMoreFailed_ = false;

  Gtk::Box appBar_{Gtk::ORIENTATION_HORIZONTAL, 4};
  PaletteLabel title_;
  RoundIconButton* readAll_ = nullptr;
  RoundIconButton* more_ = nullptr;
  Gtk::Popover menu_;
  Gtk::Box menuColumn_{Gtk::ORIENTATION_VERTICAL, 0};
  Gtk::Button* settingsEntry_ = nullptr;
  Gtk::Button* deleteAllEntry_ = nullptr;
  Gtk::Box bodySlot_{Gtk::ORIENTATION_VERTICAL, 0};
  Gtk::ScrolledWindow scroller_;
  Gtk::Box content_{Gtk::ORIENTATION_VERTICAL, 0};
  std::unique_ptr<RefreshIndicatorFrame> refresh_;
  SkeletonList* skeleton_ = nullptr;
  NotificationDayList* dayList_ = nullptr;
  ErrorRetryView* error_ = nullptr;
  EmptyStateView* empty_ = nullptr;
  sigc::connection scrolled_;
  async::Subscription watch_;
  async::AliveToken alive_;
};

}  // namespace qv
