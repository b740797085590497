#pragma once
// The card the profile shows while the account's deletion is scheduled: when it happens, and
// "Cancel deletion". Once cancelled, the user record read again carries no scheduled deletion,
// and the profile drops the card.

#include <optional>

#include <gtkmm/box.h>

#include "platform/async/alive_token.h"
#include "platform/async/future.h"
#include "platform/state/state.h"
#include "service/models/common/api_time.h"
#include "ui/kit/notice_card.h"

namespace qv {

class ScheduledDeletionCard : public Gtk::Box {
 public:
  ScheduledDeletionCard(state::ProviderContainer& container, std::optional<ApiTime> notBefore);
  ~ScheduledDeletionCard() override;

  bool busy() const { return busy_; }
  NoticeCard* card() { return card_; }
  Gtk::Button* cancelButton() { return card_ ? card_->actionButton() : nullptr; }
  async::Future<void> cancelDeletionFromCard();
  const std::optional<async::Future<void>>& lastWork() const { return work_; }

 protected:
  void on_hierarchy_changed(Gtk::Widget* previousToplevel) override;

 private:
  void rebuild();

  state::ProviderContainer* container_;
  std::optional<ApiTime> notBefore_;
  bool busy_ = false;
  const void* builtFor_ = nullptr;
  NoticeCard* card_ = nullptr;
  std::optional<async::Future<void>> work_;
  async::AliveToken alive_;
};

}  // namespace qv
