#pragma once
// The bonuses screen at "/withdrawals": the bonus balance with what has been paid out and an
// open request, moving bonuses to the balance or asking for a withdrawal (each in its sheet,
// both refreshed and told in a toast once done), the way to the referral programme, and the
// history of withdrawal requests. A pull reads the summary and the history again.
//
//   auto* screen = new BonusesScreen(container, [](const std::string& to) { router.push(to); });

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtkmm/box.h>
#include <gtkmm/scrolledwindow.h>

#include "features/account/withdrawals/withdrawals_api.h"
#include "platform/async/subscription.h"
#include "platform/state/state.h"
#include "ui/kit/app_palette.h"
#include "ui/kit/cards.h"
#include "ui/kit/palette_text.h"
#include "ui/kit/status_views.h"

namespace qv {

struct WithdrawalStatusLook {
  std::string label;
  std::string icon;
  PaletteColour colour;
};
// The label, icon and colour of a status text; an unknown one shows itself, muted.
WithdrawalStatusLook withdrawalStatusLook(const std::string& status, AppLanguage language);

// Whole kopecks decide: a balance of 0.999 is not the 1 ₽ a move needs.
bool canMoveToBalance(const WithdrawalSummary& summary);
bool canWithdraw(const WithdrawalSummary& summary);
std::string withdrawSubtitle(const WithdrawalSummary& summary, AppLanguage language);
// "12 Mar 2026 · +79001234567 (Ак Барс)"; no parentheses without a bank name.
std::string withdrawalRowDetails(const WithdrawalRequest& request, const std::string& locale);

// One of the two actions: enabled it runs its tap, disabled it shows a padlock and ignores taps.
class BonusActionCard : public Gtk::Box {
 public:
  BonusActionCard(std::string icon, PaletteColour colour, std::string title, std::string subtitle,
                  std::function<void()> tap);
  bool enabled() const { return enabled_; }
  const std::string& subtitle() const { return subtitle_; }
  Gtk::Button* button() { return card_->button(); }
  SurfaceCard& card() { return *card_; }

 private:
  bool enabled_;
  std::string subtitle_;
  SurfaceCard* card_ = nullptr;
};

class BonusesScreen : public Gtk::Box {
 public:
  BonusesScreen(state::ProviderContainer& container, std::function<void(const std::string&)> go);
  ~BonusesScreen() override;

  async::Future<void> refresh();

  PaletteLabel& titleLabel() { return title_; }
  BonusActionCard* toBalanceCard() const { return toBalance_; }
  BonusActionCard* withdrawCard() const { return withdraw_; }
  Gtk::Button* inviteButton() const { return invite_; }
  ErrorRetryView* summaryError() const { return summaryError_; }
  ErrorRetryView* historyError() const { return historyError_; }
  // The history's rows as shown: the pill's text, the details line and the amount's colour.
  struct Row {
    std::string code, pill, details, amount;
    bool muted = false;
    std::string icon;
  };
  const std::vector<Row>& rows() const { return rows_; }
  bool historyEmpty() const { return historyEmpty_; }
  RefreshIndicatorFrame& refreshFrame() { return *refresh_; }
  // The sheet's work after a tap, until it settles.
  const std::optional<async::Future<void>>& work() const { return work_; }

 protected:
  void on_hierarchy_changed(Gtk::Widget* previousToplevel) override;

 private:
  void showSummary(const state::AsyncValue<WithdrawalSummary>& summary);
  void showHistory(const state::AsyncValue<std::vector<WithdrawalRequest>>& history);
  static async::Future<void> moveToBalance(state::ProviderContainer* container, BonusesScreen* screen, double bonusBalance);
  static async::Future<void> requestWithdrawal(state::ProviderContainer* container, BonusesScreen* screen,
                                               WithdrawalSummary summary);

  state::ProviderContainer& container_;
  std::function<void(const std::string&)> go_;
  AppLanguage language_ = AppLanguage::en;
  std::string locale_ = "en";
  bool filled_ = false;
  Gtk::Box appBar_{Gtk::ORIENTATION_HORIZONTAL, 0};
  PaletteLabel title_;
  Gtk::ScrolledWindow scroller_;
  Gtk::Box content_{Gtk::ORIENTATION_VERTICAL, 0};
  Gtk::Box upper_{Gtk::ORIENTATION_VERTICAL, 10};
  Gtk::Box history_{Gtk::ORIENTATION_VERTICAL, 0};
  BonusActionCard* toBalance_ = nullptr;
  BonusActionCard* withdraw_ = nullptr;
  Gtk::Button* invite_ = nullptr;
  ErrorRetryView* summaryError_ = nullptr;
  ErrorRetryView* historyError_ = nullptr;
  std::vector<Row> rows_;
  bool historyEmpty_ = false;
  std::unique_ptr<RefreshIndicatorFrame> refresh_;
  async::Subscription summary_;
  async::Subscription historyWatch_;
  std::optional<async::Future<void>> work_;
  async::AliveToken alive_;
};

}  // namespace qv
