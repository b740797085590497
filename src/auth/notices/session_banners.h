#pragma once
// The notices about the stored session: the keyring banner at the top of the home tab (the
// session lives only in memory because the keyring refused it) with its dismissal for good,
// and the damaged-session banner of the e-mail sign-in screen. Each takes no room while hidden.

#include <memory>
#include <optional>

#include <gtkmm/box.h>

#include "platform/async/alive_token.h"
#include "platform/async/subscription.h"
#include "platform/state/state.h"
#include "ui/kit/notice_card.h"

namespace qv {

// Shown while the not-persisted flag is up and the stored dismissal has loaded as false.
class KeyringHintBanner : public Gtk::Box {
 public:
  explicit KeyringHintBanner(state::ProviderContainer& container);
  ~KeyringHintBanner() override;

  bool shown() const { return card_ != nullptr; }
  NoticeCard* card() { return card_; }
  // What "Got it" runs.
  void dismiss();

 protected:
  void on_hierarchy_changed(Gtk::Widget* previousToplevel) override;

 private:
  void update();

  state::ProviderContainer& container_;
  bool notPersisted_ = false;
  // Empty until loaded; a failed read counts as not dismissed.
  std::optional<bool> dismissed_;
  NoticeCard* card_ = nullptr;
  async::AliveToken alive_;
  async::Subscription flag_;
  async::Subscription dismissal_;
};

// Shown while the process-wide damaged-session value is true; "Got it" lowers it.
class SessionDamagedBanner : public Gtk::Box {
 public:
  explicit SessionDamagedBanner(state::ProviderContainer& container);
  ~SessionDamagedBanner() override;

  bool shown() const { return card_ != nullptr; }
  NoticeCard* card() { return card_; }

 protected:
  void on_hierarchy_changed(Gtk::Widget* previousToplevel) override;

 private:
  void update();

  bool damaged_ = false;
  NoticeCard* card_ = nullptr;
  async::Subscription subscription_;
};

}  // namespace qv
