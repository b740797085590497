/*
 * Shows the notification list grouped by day, with paging, swipes, taps and a menu for the whole
 * list. Values from the provider pass through follow() into state_, and rebuild() turns that copy
 * into a skeleton, failure, empty or list body. User actions call the notifier, whose new state
 * comes back the same way; their failures end in a toast, a retry row or a new build. Expanded ids
 * and failed deletion counts live in the screen, because the day list is built anew each time.
 * Coroutines that use the screen after a wait check alive_ first.
 */
#include "desktop/notifications/screens/notifications_screen.h"

#include "desktop/notifications/screens/notifications_texts.h"
#include "service/errors/api_error.h"
#include "shell/l10n/app_l.h"
#include "shell/l10n/formatters.h"
#include "ui/kit/buttons.h"
#include "ui/kit/cards.h"
#include "ui/kit/dialogs.h"
#include "ui/kit/mono_caption.h"
#include "ui/kit/motion.h"
#include "ui/kit/spinner.h"
#include "ui/kit/status_views.h"
#include "ui/kit/toast.h"

namespace qv {

namespace {

// The summary's 7 px mark of unread items.
class SummaryDot : public Gtk::DrawingArea {
 public:
  SummaryDot() {
    set_size_request(7, 7);
    set_valign(Gtk::ALIGN_CENTER);
  }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
    setSourceArgb(cr, paletteOf(*this).inverseFill);
    // Centre and radius of 3.5 fill the 7 px box exactly.
    cr->arc(3.5, 3.5, 3.5, 0, 2 * M_PI);
    cr->fill();
    return true;
  }
};

}  // namespace

MenuAnimationStyle menuAnimationStyle(const Gtk::Widget& widget) {
  return animationsDisabled(widget) ? MenuAnimationStyle::none : MenuAnimationStyle::toolkitDefault;
}

void applyMenuAnimationStyle(Gtk::Popover& menu, MenuAnimationStyle style) {
  menu.set_transitions_enabled(style == MenuAnimationStyle::toolkitDefault);
}

// ---- NotificationDayList ----

NotificationDayList::NotificationDayList(const NotificationsTexts& texts, const AppL& appL, Content content,
                                         Handlers handlers)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0) {
  set_name("NotificationDayList");
  // The pointers in `content` must not be null. They are read only while the list is being built;
  // the row callbacks below hold copies of the item, its id and the handlers instead.
  const auto& items = content.list->items;
  const int unread = unreadCountOf(items);

  auto* summary = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
  summary->set_margin_start(4);
  summary->set_margin_bottom(14);
  if (unread > 0) {
    summary->pack_start(*Gtk::manage(new SummaryDot()), Gtk::PACK_SHRINK);
    // Remembered because the dot itself is not kept: it exists only when something is unread.
    summaryDot_ = true;
  }
  summary_ = Gtk::manage(new PaletteLabel(unread == 0 ? std::string(texts.allCaughtUp) : appL.unread(unread),
                                          {.size = 13, .weight = 500, .colour = &AppPalette::textSecondary}));
  summary_->set_xalign(0);
  summary->pack_start(*summary_, Gtk::PACK_EXPAND_WIDGET);
  pack_start(*summary, Gtk::PACK_SHRINK);

  const auto groups = groupByDay(items, [](const NotificationItem& i) { return i.timestamp; });
  for (const auto& group : groups) {
    days_.push_back(dayGroupLabel(appL, group.day, appL.localeName()));
    auto* caption = Gtk::manage(new MonoCaption(days_.back()));
    caption->set_xalign(0);
    caption->set_margin_start(4);
    caption->set_margin_bottom(8);
    // The label was pushed just above, so a size of 1 means the first day, which needs no gap
    // above it.
    caption->set_margin_top(days_.size() == 1 ? 0 : 18);
    pack_start(*caption, Gtk::PACK_SHRINK);
    std::vector<Gtk::Widget*> rows;
    for (const auto& item : group.items) {
      // An id without an entry has not failed yet and counts as 0. The count becomes part of the
      // row's key, so a row built after a failed deletion differs from the one swiped away.
      const auto failed = content.failedDeletions->find(item.id);
      const std::string id = item.id;
      auto* row = Gtk::manage(new SwipeableNotificationRow(
          item, failed == content.failedDeletions->end() ? 0 : failed->second, content.expanded->count(id) > 0,
          {.markRead = [markRead = handlers.markRead, id] { markRead(id); },
           .remove = [remove = handlers.remove, id] { remove(id); },
           .tap = [open = handlers.open, item] { open(item); }}));
      rows_.push_back(row);
      rows.push_back(row);
    }
    // The group's rows are the last ones in rows_. With 2 rows from an earlier day and 3 in this
    // group, rows_ holds 5 and the first of the group is at index 5 - 3 = 2.
    const auto first = rows_.end() - static_cast<std::ptrdiff_t>(group.items.size());
    (*first)->setCardEnds(true, rows_.back() == *first);
    // A lone row got both ends in the call above; a second call would take its top end away again.
    if (rows_.back() != *first) rows_.back()->setCardEnds(false, true);
    pack_start(*Gtk::manage(new DividedCard(rows, 64)), Gtk::PACK_SHRINK);
  }

  // The spinner stands at the end whenever another page exists, not just while one is being
  // fetched, so it is already there when the user scrolls down to it. After a failed page the
  // retry row takes its place.
  if (content.list->hasMore) {
    auto* end = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0));
    end->set_margin_top(16);
    if (content.loadMoreFailed) {
      loadMoreError_ = Gtk::manage(new InlineLoadError(handlers.retryLoadMore));
      end->pack_start(*loadMoreError_, Gtk::PACK_SHRINK);
    } else {
      loadingMore_ = Gtk::manage(new Spinner(20, 2));
      loadingMore_->set_halign(Gtk::ALIGN_CENTER);
      end->pack_start(*loadingMore_, Gtk::PACK_SHRINK);
    }
    pack_start(*end, Gtk::PACK_SHRINK);
  }
  show_all();
}

// Gives null when the id is not in the list, for example after its item was deleted.
SwipeableNotificationRow* NotificationDayList::rowOf(const std::string& id) const {
  for (auto* row : rows_) {
    if (row->row().item().id == id) return row;
  }
  return nullptr;
}

// ---- NotificationsScreen ----

NotificationsScreen::NotificationsScreen(state::ProviderContainer& container, NotificationsScreenActions actions)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0),
      container_(container),
      actions_(std::move(actions)),
      title_("", {.size = 18, .weight = 700}) {
  set_name("NotificationsScreen");
  get_style_context()->add_class("qv-background");
  appBar_.set_margin_start(8);
  appBar_.set_margin_end(8);
  appBar_.set_margin_top(8);
  appBar_.set_margin_bottom(8);
  title_.set_xalign(0);
  title_.set_ellipsize(Pango::ELLIPSIZE_END);
  pack_start(appBar_, Gtk::PACK_SHRINK);
  bodySlot_.set_vexpand(true);
  pack_start(bodySlot_, Gtk::PACK_EXPAND_WIDGET);

  scroller_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  content_.set_margin_start(16);
  content_.set_margin_end(16);
  content_.set_margin_top(8);
  content_.set_margin_bottom(24);
  scroller_.add(content_);
  // The frame wraps the scroller and is owned by the screen rather than by its parent, so
  // setBody() can take it out for the skeleton and put it back later.
  refresh_ = std::make_unique<RefreshIndicatorFrame>([this] { return refresh(); }, scroller_);
  scrolled_ = scroller_.get_vadjustment()->signal_value_changed().connect([this] { maybeLoadMore(); });

  menu_.add(menuColumn_);
  menuColumn_.set_margin_top(6);
  menuColumn_.set_margin_bottom(6);
  show_all();
}

NotificationsScreen::~NotificationsScreen() {
  // Waiting coroutines see the dead token and stop, while the two connections are cut so that
  // neither the provider nor the scroller calls into a half-destroyed screen.
  alive_.invalidate();
  watch_ = {};
  scrolled_.disconnect();
}

const NotificationsTexts& NotificationsScreen::texts() const { return notificationsTexts.pick(appLOf(*this)); }

std::shared_ptr<NotificationListNotifier> NotificationsScreen::notifier() const {
  return container_.read(notificationListProvider.notifier());
}

void NotificationsScreen::on_hierarchy_changed(Gtk::Widget* previousToplevel) {
  Gtk::Box::on_hierarchy_changed(previousToplevel);
  // The texts come from the localisation scope above, so the screen fills itself once placed.
  if (filled_ || !get_toplevel() || !get_toplevel()->get_is_toplevel()) return;
  // Must be set before the listen call below, because that call fires at once and rebuild()
  // returns early while this is false.
  filled_ = true;
  const auto& t = texts();
  if (actions_.back) {
    appBar_.pack_start(*Gtk::manage(new RoundIconButton("arrow_back", std::string(t.back), actions_.back)),
                       Gtk::PACK_SHRINK);
  } else {
    title_.set_margin_start(8);
  }
  title_.setText(std::string(t.title));
  // Added to the margin chosen above: 0 + 4 = 4 beside the back button, 8 + 4 = 12 without one.
  title_.set_margin_start(title_.get_margin_start() + 4);
  appBar_.pack_start(title_, Gtk::PACK_EXPAND_WIDGET);
  readAll_ = Gtk::manage(new RoundIconButton("done_all", std::string(t.readAll), [this] {
    auto marking = notifier()->markAllNotificationsRead();
    runNotificationAction(marking).detach();
  }));
  readAll_->set_name("qv-notifications-read-all");
  // Keeps show_all() on the bar from revealing the button; refreshAppBar() shows it only while
  // something is unread.
  readAll_->set_no_show_all(true);
  appBar_.pack_start(*readAll_, Gtk::PACK_SHRINK);
  more_ = Gtk::manage(new RoundIconButton("more_vert", std::string(t.more), [this] { openMenu(); }));
  more_->set_name("qv-notifications-more");
  appBar_.pack_start(*more_, Gtk::PACK_SHRINK);
  menu_.set_relative_to(*more_);
  menu_.set_position(Gtk::POS_BOTTOM);
  menu_.get_style_context()->add_class("qv-notifications-menu");
  appBar_.show_all();
  // Gives the menu its settings entry before the first value arrives. The buttons and the menu
  // must exist by now, as the first call of follow() already updates them.
  buildMenu(false);
  watch_ = container_.listen(
      notificationListProvider, [this](const state::AsyncValue<NotificationListState>& value) { follow(value); },
      {.fireImmediately = true});
}

void NotificationsScreen::openMenu() {
  // The menu hangs off the window, outside the palette scope of the page: it takes the
  // screen's colours.
  setPaletteScope(menu_, paletteOf(*this));
  const NotificationListState* list = state_ ? state_->valueOrNull() : nullptr;
  // Forced, so that the entries are made anew under the palette just set even when the same ones
  // would be shown.
  buildMenu(list && !list->items.empty(), true);
  applyMenuAnimationStyle(menu_, menuAnimationStyle(*this));
  menu_.popup();
}

void NotificationsScreen::buildMenu(bool withDeleteAll, bool force) {
  // The presence of the delete entry tells which menu is there now. If it matches and the settings
  // entry exists, the buttons stay, so list updates do not replace them needlessly.
  if (!force && (deleteAllEntry_ != nullptr) == withDeleteAll && settingsEntry_) return;
  for (auto* child : menuColumn_.get_children()) menuColumn_.remove(*child);
  const auto& t = texts();
  settingsEntry_ = popoverMenuEntry("tune", std::string(t.settings), &AppPalette::textPrimary,
                                   [this] { chooseMenuAction(NotificationsMenuAction::settings); });
  menuColumn_.pack_start(*settingsEntry_, Gtk::PACK_SHRINK);
  // The old button went with the children removed above. Without this, menuEntry() would hand out
  // a pointer to it when the list is empty.
  deleteAllEntry_ = nullptr;
  if (withDeleteAll) {
    deleteAllEntry_ = popoverMenuEntry("delete_outline", std::string(t.deleteAll), &AppPalette::danger,
                                      [this] { chooseMenuAction(NotificationsMenuAction::deleteAll); });
    menuColumn_.pack_start(*deleteAllEntry_, Gtk::PACK_SHRINK);
  }
  menuColumn_.show_all();
}

Gtk::Button* NotificationsScreen::menuEntry(NotificationsMenuAction action) const {
  return action == NotificationsMenuAction::settings ? settingsEntry_ : deleteAllEntry_;
}

void NotificationsScreen::chooseMenuAction(NotificationsMenuAction action) {
  // Closed first, so the menu is not left open over the next page or the dialog. The empty view's
  // button comes through here too, with no menu open.
  menu_.popdown();
  switch (action) {
    case NotificationsMenuAction::settings:
      if (actions_.push) actions_.push("/settings/notifications");
      break;
    case NotificationsMenuAction::deleteAll:
      confirmDeleteAllNotifications().detach();
      break;
  }
}

void NotificationsScreen::follow(const state::AsyncValue<NotificationListState>& value) {
  // A copy is kept so that rebuild() can also run without a new value, as it does after a failed
  // page or a failed deletion.
  state_ = value;
  rebuild();
}

void NotificationsScreen::refreshAppBar(const NotificationListState* list) {
  const bool unread = list && unreadCountOf(list->items) > 0;
  readAll_->set_visible(unread);
  buildMenu(list && !list->items.empty());
}

void NotificationsScreen::setBody(Body body, Gtk::Widget* content) {
  body_ = body;
  // These point into the body about to be removed, so they are cleared before the children go.
  // Callers that need one set it after this call.
  skeleton_ = nullptr;
  dayList_ = nullptr;
  error_ = nullptr;
  empty_ = nullptr;
  for (auto* child : content_.get_children()) content_.remove(*child);
  if (body == Body::loading) {
    for (auto* child : bodySlot_.get_children()) bodySlot_.remove(*child);
    bodySlot_.pack_start(*content, Gtk::PACK_EXPAND_WIDGET);
    content->show_all();
    return;
  }
  // When the frame is already in the slot it stays there and just its content changes; it is put
  // in only when the slot is empty or holds something else, such as the skeleton.
  if (bodySlot_.get_children().empty() || bodySlot_.get_children().front() != refresh_.get()) {
    for (auto* child : bodySlot_.get_children()) bodySlot_.remove(*child);
    bodySlot_.pack_start(*refresh_, Gtk::PACK_EXPAND_WIDGET);
    refresh_->show_all();
  }
  content_.pack_start(*content, Gtk::PACK_SHRINK);
  content->show_all();
}

void NotificationsScreen::rebuild() {
  if (!state_ || !filled_) return;
  const auto& value = *state_;
  const NotificationListState* list = value.valueOrNull();
  refreshAppBar(list);
  const auto& t = texts();
  if (!list) {
    // The full-page failure is for a value with no list. If the value still carries a list, that
    // list is shown and its error is not.
    if (value.hasError()) {
      auto* box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0));
      box->set_margin_top(60);
      error_ = Gtk::manage(new ErrorRetryView(value.error(), {.retry = [this] { refresh().detach(); },
                                                              .retryLabel = std::string(t.retry),
                                                              .message = apiErrorMessage(appLOf(*this), value.error())}));
      box->pack_start(*error_, Gtk::PACK_SHRINK);
      // setBody() clears error_, so the pointer is held here and put back afterwards.
      auto* keep = error_;
      setBody(Body::failed, box);
      error_ = keep;
    } else if (body_ != Body::loading) {
      setBody(Body::loading, skeleton_ = Gtk::manage(new SkeletonList(6, 84)));
    }
    return;
  }
  if (list->items.empty()) {
    auto* view = Gtk::manage(new EmptyStateView(
        "notifications_none", std::string(t.emptyTitle),
        {.subtitle = std::string(t.emptyText),
         .actionLabel = std::string(t.settings),
         .actionIcon = std::string("tune"),
         .action = [this] { chooseMenuAction(NotificationsMenuAction::settings); }}));
    view->set_margin_top(40);
    setBody(Body::empty, view);
    empty_ = view;
    return;
  }
  // The list is built from scratch. What must outlast it, the expanded ids and the failure counts,
  // is passed in from the screen.
  auto* days = Gtk::manage(new NotificationDayList(
      t, appLOf(*this),
      {.list = list, .expanded = &expanded_, .failedDeletions = &failed_, .loadMoreFailed = loadMoreFailed_},
      {.open = [this](const NotificationItem& item) { openNotificationItem(item).detach(); },
       .markRead =
           [this](const std::string& id) {
             auto marking = notifier()->markNotificationRead(id);
             runNotificationAction(marking).detach();
           },
       .remove =
           [this](const std::string& id) {
             auto deleting = notifier()->deleteNotification(id);
             runNotificationAction(deleting, [this, id] {
               // The row that comes back is a new one.
               ++failed_[id];
               // The count is not part of the provider's state, so the screen rebuilds itself.
               // After one failure of "a7" the count goes from 0 to 1 and the new row's key is
               // "dismiss-a7#1".
               rebuild();
             }).detach();
           },
       .retryLoadMore = [this] { loadMore().detach(); }}));
  setBody(Body::list, days);
  dayList_ = days;
}

int NotificationsScreen::failedDeletions(const std::string& id) const {
  const auto it = failed_.find(id);
  return it == failed_.end() ? 0 : it->second;
}

async::Future<void> NotificationsScreen::refresh() {
  // Lets scrolling load pages again after an earlier failure. Nothing after the wait touches the
  // screen, so no alive check is needed here.
  loadMoreFailed_ = false;
  auto reloading = notifier()->refreshNotifications();
  try {
    co_await reloading;
  } catch (...) {
    // The list shows its own failure.
  }
}

void NotificationsScreen::maybeLoadMore() {
  auto adjustment = scroller_.get_vadjustment();
  // Compares the lower edge of the view with the end of the content. With a value of 1000, a page
  // of 600 and an upper of 2000, 400 px remain, so loading starts only if kLoadMoreDistance is at
  // least 400.
  if (adjustment->get_value() + adjustment->get_page_size() < adjustment->get_upper() - kLoadMoreDistance) return;
  const NotificationListState* list = state_ ? state_->valueOrNull() : nullptr;
  // Scrolling fires many times, so a page already on its way must not be asked for again. After a
  // failure scrolling stops asking too; the retry row or a refresh clears the flag.
  if (!list || !list->hasMore || list->loadingMore || loadMoreFailed_) return;
  loadMore().detach();
}

async::Future<void> NotificationsScreen::loadMore() {
  auto alive = alive_.handle();
  // Dropped before the request, so a rebuild during the load shows the spinner and not the old
  // error.
  loadMoreFailed_ = false;
  auto loading = notifier()->loadNextNotificationPage();
  bool failed = false;
  try {
    co_await loading;
  } catch (...) {
    failed = true;
  }
  // The token is tested before members are touched. A page that loaded needs nothing more here, as
  // it arrives through follow().
  if (!alive || !failed) co_return;
  loadMoreFailed_ = true;
  rebuild();
}

// Waits for an action and turns its failure into a toast. The failure does not reach the caller,
// which is why callers can detach the result.
async::Future<void> NotificationsScreen::runNotificationAction(async::Future<void> action,
                                                               std::function<void()> beforeToast) {
  auto alive = alive_.handle();
  std::exception_ptr failure;
  try {
    co_await action;
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure || !alive) co_return;
  // Runs only after a failure and while the screen lives, so the callback may use the screen. It
  // comes before the toast, so the list is already up to date when the message shows.
  if (beforeToast) beforeToast();
  if (auto toasts = maybeToastsOf(*this)) {
    showToast(*toasts, apiErrorMessage(appLOf(*this), failure), {.tone = QuToastTone::failure});
  }
}

// The item is taken by value because marking it read can rebuild the list, and with it the row
// that passed the item, while this waits.
async::Future<void> NotificationsScreen::openNotificationItem(NotificationItem item) {
  auto alive = alive_.handle();
  if (!item.isRead) {
    auto marking = notifier()->markNotificationRead(item.id);
    try {
      co_await marking;
    } catch (...) {
      // Opening goes on whether or not the mark reached the service.
    }
  }
  // Needed even though a failed mark is ignored: the user may have left the page during the wait,
  // and the steps below use its members.
  if (!alive) co_return;
  // Comes before the link, so a survey item opens the survey even if it also carries a link.
  if (isNpsSurveyItem(item)) {
    if (actions_.openNpsSurvey) actions_.openNpsSurvey();
    co_return;
  }
  std::optional<std::string> route;
  // The route stays empty when the item has no link or a blank one, when there is no resolver, or
  // when the resolver gives none. Such a tap unfolds the text instead.
  if (item.actionUrl && !item.actionUrl->empty() && actions_.routeForLink) route = actions_.routeForLink(*item.actionUrl);
  if (!route) {
    const bool expand = expanded_.count(item.id) == 0;
    if (expand) {
      // Stored as well as shown, so the row is still unfolded after the next rebuild. The present
      // row is changed in place, which lets its height move instead of jumping.
      expanded_.insert(item.id);
    } else {
      expanded_.erase(item.id);
    }
    if (dayList_) {
      if (auto* row = dayList_->rowOf(item.id)) row->row().setExpanded(expand);
    }
    co_return;
  }
  // A path that belongs to a tab of the shell is switched to; other routes are pushed on top of
  // this page.
  if (actions_.isShellTabPath && actions_.isShellTabPath(*route)) {
    if (actions_.go) actions_.go(*route);
  } else if (actions_.push) {
    actions_.push(*route);
  }
}

async::Future<void> NotificationsScreen::confirmDeleteAllNotifications() {
  auto alive = alive_.handle();
  const auto& t = texts();
  auto answer = showConfirmDialog(*this, std::string(t.deleteAllMessage), std::string(t.deleteAll),
                                  {.title = std::string(t.deleteAllTitle), .destructive = true});
  const bool confirmed = co_await answer;
  // The dialog can stay open for long, so both the answer and the screen's life are checked before
  // anything is deleted.
  if (!confirmed || !alive) co_return;
  auto deleting = notifier()->deleteAllNotifications();
  auto running = runNotificationAction(deleting);
  co_await running;
}

}  // namespace qv
