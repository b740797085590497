#pragma once
// The sheet that moves bonuses to the account balance: the amount (kept to what an amount of
// roubles can be as it is typed, "All" for the whole bonus balance), what the bonuses and the
// balance come to, and the button. It closes with the amount moved. A retry of the same amount
// after an answer that never came carries the same idempotency key, so the service moves it
// once; while a request runs the sheet cannot be closed.
//
//   auto moved = showBonusTransferSheet(*this, container, summary.bonusBalance);

#include <memory>
#include <optional>
#include <string>

#include <gtkmm/box.h>

#include "auth/controls/auth_buttons.h"
#include "auth/controls/auth_text_field.h"
#include "features/account/bonuses/bonus_amount.h"
#include "features/billing/checkout/checkout_controls.h"
#include "platform/async/alive_token.h"
#include "platform/async/future.h"
#include "platform/async/subscription.h"
#include "platform/state/state.h"
#include "shell/l10n/bilingual.h"
#include "shell/l10n/idempotency.h"
#include "ui/kit/buttons.h"
#include "ui/kit/cards.h"
#include "ui/kit/dialogs.h"

namespace qv {

class BonusTransferSheet : public Gtk::Box {
 public:
  BonusTransferSheet(state::ProviderContainer& container, double bonusBalance, ModalCloser<double> close,
                     AppLanguage language);
  ~BonusTransferSheet() override;

  double bonusBalance() const { return bonusBalance_; }
  BonusAmountCheck check() const;
  bool busy() const { return busy_; }
  // The field's error line: the amount's fault, else the last failure.
  std::optional<std::string> errorText() const;
  AuthTextField& amountField() { return *field_; }
  AuthTextLink& allButton() { return *all_; }
  SheetHeader& header() { return *header_; }
  PrimaryButton& submitButton() { return *submit_; }
  BusySheetGuard& guard() { return *guard_; }
  // The panel of what the bonuses and the balance come to; none while it is not shown.
  InfoPanel* summary() const { return summary_; }
  const std::vector<SummaryRow*>& summaryRows() const { return rows_; }
  // The press under way, until it settles.
  const std::optional<async::Future<void>>& work() const { return work_; }

 private:
  friend void submitBonusTransfer(BonusTransferSheet& sheet);
  static async::Future<void> transfer(state::ProviderContainer* container, BonusTransferSheet* sheet,
                                      async::AliveHandle alive, std::shared_ptr<IdempotencyKeyHolder<double>> key,
                                      AppLanguage language, double amount);
  void fillAll();
  void setBusy(bool busy);
  void rebuild();

  state::ProviderContainer& container_;
  double bonusBalance_;
  ModalCloser<double> close_;
  AppLanguage language_;
  bool busy_ = false;
  std::optional<std::string> failure_;
  // Shared with a request under way, which settles the key even after the sheet has gone.
  std::shared_ptr<IdempotencyKeyHolder<double>> key_ = std::make_shared<IdempotencyKeyHolder<double>>();
  SheetScrollBody* body_ = nullptr;
  BusySheetGuard* guard_ = nullptr;
  SheetHeader* header_ = nullptr;
  AuthTextField* field_ = nullptr;
  AuthTextLink* all_ = nullptr;
  Gtk::Box* summaryPlace_ = nullptr;
  InfoPanel* summary_ = nullptr;
  std::vector<SummaryRow*> rows_;
  PrimaryButton* submit_ = nullptr;
  async::Subscription session_;
  std::optional<async::Future<void>> work_;
  async::AliveToken alive_;
};

// The button's (and the field's submit key's) action: nothing unless the amount is valid and
// no request runs.
void submitBonusTransfer(BonusTransferSheet& sheet);

// The amount moved, or none when the user closed the sheet.
async::Future<std::optional<double>> showBonusTransferSheet(const Gtk::Widget& context, state::ProviderContainer& container,
                                                             double bonusBalance);

}  // namespace qv
