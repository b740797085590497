#pragma once
// The notification settings at "/settings/notifications": one switch per category the service
// offers, on while the category is not muted; a flip is shown at once and saved, and a refused
// save puts the switch back with a failure toast. "system" the service does not let be muted
// shows as "Always".

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtkmm/box.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/switch.h>

#include "desktop/notifications/notification_records.h"
#include "platform/async/alive_token.h"
#include "platform/async/future.h"
#include "platform/async/subscription.h"
#include "platform/state/state.h"
#include "ui/kit/palette_text.h"

namespace qv {

class ErrorRetryView;
class StatusPill;
struct NotificationsTexts;

// The badge icon of a category key.
std::string notificationCategoryIcon(std::string_view key);

// Badge, title and subtitle, then a switch, or the "Always" pill for a category that cannot be
// muted.
class NotificationCategoryRow : public Gtk::Box {
 public:
  // Without `onChanged` the row shows the pill in place of a switch.
  NotificationCategoryRow(const NotificationsTexts& texts, std::string key, bool on, std::function<void()> onChanged);
  const std::string& key() const { return key_; }
  // Shows the value without reporting it.
  void setOn(bool on);
  bool on() const;
  Gtk::Switch* toggle() { return switch_; }
  StatusPill* alwaysPill() const { return always_; }
  const std::string& title() const { return title_->plainText(); }

 private:
  std::string key_;
  std::function<void()> onChanged_;
  Gtk::Switch* switch_ = nullptr;
  StatusPill* always_ = nullptr;
  PaletteLabel* title_ = nullptr;
  bool setting_ = false;
};

class NotificationSettingsScreen : public Gtk::Box {
 public:
  enum class Body { none, loading, failed, preferences };
  NotificationSettingsScreen(state::ProviderContainer& container, std::function<void()> back = {});
  ~NotificationSettingsScreen() override;

  Body body() const { return body_; }
  PaletteLabel& titleLabel() { return title_; }
  const std::vector<NotificationCategoryRow*>& rows() const { return rows_; }
  NotificationCategoryRow* rowOf(const std::string& key) const;
  ErrorRetryView* errorView() const { return error_; }
  const std::optional<std::set<std::string>>& workingSet() const { return working_; }
  bool saving() const { return saving_; }
  const std::string& explanation() const { return explanation_; }

  async::Future<void> toggleMutedCategory(std::string key);

 protected:
  void on_hierarchy_changed(Gtk::Widget* previousToplevel) override;

 private:
  const NotificationsTexts& texts() const;
  void follow(const state::AsyncValue<NotificationPreferences>& value);
  void setBody(Body body, Gtk::Widget* content);
  // Switches and their sensitivity from the working set and the saving flag.
  void refreshRows();

  state::ProviderContainer& container_;
  std::function<void()> back_;
  bool filled_ = false;
  Body body_ = Body::none;
  std::optional<NotificationPreferences> shown_;
  std::optional<std::set<std::string>> working_;
  bool saving_ = false;
  std::string explanation_;
  Gtk::Box appBar_{Gtk::ORIENTATION_HORIZONTAL, 4};
  PaletteLabel title_;
  Gtk::ScrolledWindow scroller_;
  Gtk::Box content_{Gtk::ORIENTATION_VERTICAL, 0};
  std::vector<NotificationCategoryRow*> rows_;
  ErrorRetryView* error_ = nullptr;
  async::Subscription watch_;
  async::AliveToken alive_;
};

}  // namespace qv
