/*
 * Shows one row per notification category and saves the set of muted ones. Texts and body wait
 * until the screen hangs in a real window; from then on a provider feeds follow(), which swaps
 * between a skeleton, a failure view and the card of rows. The switches mirror working_: a flip
 * changes that set first, locks the switches, sends the whole set, then adopts the service's
 * answer or returns to the earlier set. Switches are moved from code through setOn(), so that such
 * a move is not taken for a user's flip.
 */
#include "desktop/notifications/screens/notification_settings_screen.h"

#include <algorithm>

#include "desktop/notifications/notification_state.h"
#include "desktop/notifications/notifications_api.h"
#include "desktop/notifications/screens/notifications_texts.h"
#include "service/errors/api_error.h"
#include "shell/l10n/app_l.h"
#include "ui/kit/animated_controls.h"
#include "ui/kit/badges.h"
#include "ui/kit/buttons.h"
#include "ui/kit/cards.h"
#include "ui/kit/haptics.h"
#include "ui/kit/status_views.h"
#include "ui/kit/toast.h"

namespace qv {

namespace {
constexpr const char* kSystemCategory = "system";
}  // namespace

// The shield serves "system" and also keys not listed here, so a category newly offered by the
// service still gets a badge.
std::string notificationCategoryIcon(std::string_view key) {
  if (key == "subscriptions") return "workspace_premium";
  if (key == "referral") return "groups";
  if (key == "promo") return "campaign";
  return "shield";
}

// ---- NotificationCategoryRow ----

NotificationCategoryRow::NotificationCategoryRow(const NotificationsTexts& texts, std::string key, bool on,
                                                 std::function<void()> onChanged)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 14), key_(std::move(key)), onChanged_(std::move(onChanged)) {
  set_name("NotificationCategoryRow");
  set_margin_start(14);
  set_margin_end(14);
  set_margin_top(12);
  set_margin_bottom(12);
  pack_start(*Gtk::manage(new IconBadge(notificationCategoryIcon(key_), {.size = 36})), Gtk::PACK_SHRINK);
  auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 2));
  column->set_valign(Gtk::ALIGN_CENTER);
  title_ = Gtk::manage(new PaletteLabel(categoryTitle(texts, key_), {.size = 14.5, .weight = 600}));
  title_->set_xalign(0);
  title_->set_line_wrap(true);
  column->pack_start(*title_, Gtk::PACK_SHRINK);
  if (auto subtitle = categorySubtitle(texts, key_)) {
    auto* sub = Gtk::manage(new PaletteLabel(*subtitle, {.size = 12.5, .lineHeight = 1.35, .colour = &AppPalette::textMuted}));
    sub->set_xalign(0);
    sub->set_line_wrap(true);
    column->pack_start(*sub, Gtk::PACK_SHRINK);
  }
  pack_start(*column, Gtk::PACK_EXPAND_WIDGET);
  // An empty callback marks a category that cannot be muted. The early return leaves switch_ null,
  // and refreshRows() relies on that null to pass over the row.
  if (!onChanged_) {
    always_ = Gtk::manage(new StatusPill(
        {.text = std::string(texts.always), .colour = &AppPalette::textMuted, .icon = std::string("lock")}));
    always_->set_valign(Gtk::ALIGN_CENTER);
    pack_start(*always_, Gtk::PACK_SHRINK);
    return;
  }
  switch_ = Gtk::manage(new Gtk::Switch());
  switch_->set_valign(Gtk::ALIGN_CENTER);
  // Set before the signal is connected, so the starting value is not reported as a flip.
  switch_->set_active(on);
  switch_->property_active().signal_changed().connect([this] {
    // setting_ is true only while setOn() moves the switch. Without this check, putting a switch
    // back after a refused save would call onChanged_ and start another save.
    if (setting_) return;
    tapHaptic();
    onChanged_();
  });
  pack_start(*switch_, Gtk::PACK_SHRINK);
}

void NotificationCategoryRow::setOn(bool on) {
  // Does nothing for a row with the pill, or when the switch already stands at the value.
  if (!switch_ || switch_->get_active() == on) return;
  setting_ = true;
  switch_->set_active(on);
  setting_ = false;
}

// A row with the pill gives false, as it has no switch to ask.
bool NotificationCategoryRow::on() const { return switch_ && switch_->get_active(); }

// ---- NotificationSettingsScreen ----

NotificationSettingsScreen::NotificationSettingsScreen(state::ProviderContainer& container, std::function<void()> back)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0),
      container_(container),
      back_(std::move(back)),
      title_("", {.size = 18, .weight = 700}) {
  set_name("NotificationSettingsScreen");
  get_style_context()->add_class("qv-background");
  appBar_.set_margin_start(8);
  appBar_.set_margin_end(16);
  appBar_.set_margin_top(8);
  appBar_.set_margin_bottom(8);
  title_.set_xalign(0);
  pack_start(appBar_, Gtk::PACK_SHRINK);
  scroller_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  scroller_.set_vexpand(true);
  content_.set_margin_start(16);
  content_.set_margin_end(16);
  content_.set_margin_top(8);
  content_.set_margin_bottom(24);
  scroller_.add(content_);
  pack_start(scroller_, Gtk::PACK_EXPAND_WIDGET);
  show_all();
}

NotificationSettingsScreen::~NotificationSettingsScreen() {
  // A save may still be waiting when the screen goes. Its coroutine checks this token before it
  // touches the members again, and dropping the watch stops follow() from being called on a screen
  // being torn down.
  alive_.invalidate();
  watch_ = {};
}

const NotificationsTexts& NotificationSettingsScreen::texts() const { return notificationsTexts.pick(appLOf(*this)); }

void NotificationSettingsScreen::on_hierarchy_changed(Gtk::Widget* previousToplevel) {
  Gtk::Box::on_hierarchy_changed(previousToplevel);
  // The signal also comes when the screen is taken out or put into a box that is not yet in a
  // window. get_toplevel() then returns the topmost ancestor, which need not be a window, hence
  // the second test. filled_ keeps a later move from adding the bar's widgets twice.
  if (filled_ || !get_toplevel() || !get_toplevel()->get_is_toplevel()) return;
  filled_ = true;
  const auto& t = texts();
  if (back_) {
    appBar_.pack_start(*Gtk::manage(new RoundIconButton("arrow_back", std::string(t.back), back_)), Gtk::PACK_SHRINK);
  }
  title_.setText(std::string(t.settingsTitle));
  title_.set_margin_start(back_ ? 4 : 8);
  appBar_.pack_start(title_, Gtk::PACK_EXPAND_WIDGET);
  appBar_.show_all();
  // Firing at once runs follow() with the present value, so the body is filled without waiting for
  // the next change.
  watch_ = container_.listen(
      notificationPreferencesProvider,
      [this](const state::AsyncValue<NotificationPreferences>& value) { follow(value); }, {.fireImmediately = true});
}

void NotificationSettingsScreen::setBody(Body body, Gtk::Widget* content) {
  body_ = body;
  // rows_ and error_ point at widgets that belong to content_, so they are emptied before its
  // children are removed. Callers set them again after this call, not before it.
  rows_.clear();
  error_ = nullptr;
  for (auto* child : content_.get_children()) content_.remove(*child);
  content_.pack_start(*content, Gtk::PACK_SHRINK);
  content->show_all();
}

void NotificationSettingsScreen::follow(const state::AsyncValue<NotificationPreferences>& value) {
  const NotificationPreferences* preferences = value.valueOrNull();
  const auto& t = texts();
  if (!preferences) {
    shown_.reset();
    if (value.hasError()) {
      auto* view = Gtk::manage(new ErrorRetryView(
          value.error(), {.retry = [this] { container_.invalidate(notificationPreferencesProvider); },
                          .retryLabel = std::string(t.retry),
                          .message = apiErrorMessage(appLOf(*this), value.error())}));
      view->set_margin_top(60);
      setBody(Body::failed, view);
      error_ = view;
    } else if (body_ != Body::loading) {
      setBody(Body::loading, Gtk::manage(new SkeletonBox(-1, 260, 20)));
    }
    return;
  }
  // An equal value keeps the rows that are there. It is built again when a failure or the skeleton
  // has taken their place.
  if (shown_ == *preferences && body_ == Body::preferences) return;
  shown_ = *preferences;
  // Seeded once: while the screen lives its working set holds what was saved.
  if (!working_) working_ = std::set<std::string>(preferences->mutedCategories.begin(), preferences->mutedCategories.end());

  auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 14));
  explanation_ = std::string(t.settingsExplanation);
  auto* note = Gtk::manage(new PaletteLabel(explanation_, {.size = 13.5, .lineHeight = 1.45, .colour = &AppPalette::textSecondary}));
  note->set_xalign(0);
  note->set_line_wrap(true);
  note->set_margin_start(4);
  note->set_margin_end(4);
  column->pack_start(*note, Gtk::PACK_SHRINK);
  std::vector<Gtk::Widget*> widgets;
  std::vector<NotificationCategoryRow*> rows;
  for (const auto& key : preferences->availableCategories) {
    // The callback holds its own copy of the key, since the loop's reference ends with the loop.
    // The switch is on when the key is absent from the muted set.
    auto* row = Gtk::manage(new NotificationCategoryRow(t, key, working_->count(key) == 0, [this, key] {
      toggleMutedCategory(key).detach();
    }));
    rows.push_back(row);
    widgets.push_back(row);
  }
  const auto& available = preferences->availableCategories;
  // "system" gets the pill only when the service leaves it out of the list; if it is listed, the
  // loop above has given it an ordinary switch.
  if (std::find(available.begin(), available.end(), kSystemCategory) == available.end()) {
    auto* row = Gtk::manage(new NotificationCategoryRow(t, kSystemCategory, true, {}));
    rows.push_back(row);
    widgets.push_back(row);
  }
  column->pack_start(*Gtk::manage(new DividedCard(widgets, 62)), Gtk::PACK_SHRINK);
  setBody(Body::preferences, column);
  rows_ = std::move(rows);
  // Rows built while a save is running start with usable switches; this locks them until the
  // answer comes.
  refreshRows();
}

NotificationCategoryRow* NotificationSettingsScreen::rowOf(const std::string& key) const {
  for (auto* row : rows_) {
    if (row->key() == key) return row;
  }
  return nullptr;
}

void NotificationSettingsScreen::refreshRows() {
  for (auto* row : rows_) {
    if (!row->toggle()) continue;
    // The working set lists what is muted, so the switch shows the opposite: with {"promo"} the
    // promo row is off and the others are on.
    row->setOn(!working_ || working_->count(row->key()) == 0);
    row->toggle()->set_sensitive(!saving_);
  }
}

// The key is taken by value because the coroutine can outlive the row whose callback passed it.
// Does nothing until the first preferences have seeded working_.
async::Future<void> NotificationSettingsScreen::toggleMutedCategory(std::string key) {
  if (!working_) co_return;
  auto alive = alive_.handle();
  const std::set<std::string> before = *working_;
  std::set<std::string> next = before;
  // erase() returns how many it removed, so one line does both directions: from {"promo"},
  // flipping "promo" leaves {}, and flipping "referral" gives {"promo", "referral"}.
  if (!next.erase(key)) next.insert(key);
  working_ = next;
  saving_ = true;
  refreshRows();
  // A set is already in ascending order.
  std::vector<std::string> muted(next.begin(), next.end());
  std::exception_ptr failure;
  NotificationPreferences saved;
  try {
    auto api = container_.read(notificationsApiProvider.future());
    auto client = co_await api;
    auto saving = client->saveNotificationPreferences(muted);
    saved = co_await saving;
  } catch (...) {
    // Kept for later, since the catch block ends before the alive check and the way back for the
    // switches.
    failure = std::current_exception();
  }
  // The screen may have gone during the waits. Up to here only locals are used after them; from
  // here on members are touched.
  if (!alive) co_return;
  if (failure) {
    working_ = before;
    if (auto toasts = maybeToastsOf(*this)) {
      showToast(*toasts, apiErrorMessage(appLOf(*this), failure), {.tone = QuToastTone::failure});
    }
  } else {
    // The service's answer replaces the local guess, so the switches show what was stored even if
    // it differs from what was sent.
    working_ = std::set<std::string>(saved.mutedCategories.begin(), saved.mutedCategories.end());
  }
  saving_ = false;
  refreshRows();
}

}  // namespace qv
