#pragma once
// The withdrawal request sheet: the payout method, where the money goes (and for payouts by
// phone number the recipient's bank), the amount with the service's commission preview, and
// the button. The preview is asked 400 ms after the amount stops changing, and only the answer
// to the latest ask is shown; the button needs it. A retry of an unchanged request after an
// answer that never came carries the same idempotency key. It closes with true once a request
// is created.
//
//   auto created = showWithdrawalRequestSheet(*this, container, summary, go);

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtkmm/box.h>
#include <gtkmm/comboboxtext.h>
#include <gtkmm/drawingarea.h>

#include "auth/controls/auth_buttons.h"
#include "auth/controls/auth_text_field.h"
#include "features/account/withdrawals/withdrawals_api.h"
#include "features/billing/checkout/checkout_controls.h"
#include "platform/async/alive_token.h"
#include "platform/async/subscription.h"
#include "platform/async/timer.h"
#include "shell/l10n/idempotency.h"
#include "ui/kit/badges.h"
#include "ui/kit/buttons.h"
#include "ui/kit/cards.h"
#include "ui/kit/dialogs.h"
#include "ui/kit/notice_card.h"
#include "ui/kit/status_views.h"

namespace qv {

// A payout method to pick: its icon, title and subtitle, and a check circle when picked.
class OptionCard : public KitButton {
 public:
  OptionCard(std::string title, std::string subtitle, std::string icon, bool selected, std::function<void()> tap);
  void setSelected(bool selected);
  bool selected() const { return selected_; }
  const std::string& subtitleText() const { return subtitle_.plainText(); }

 protected:
  void refreshLook() override;

 private:
  class CheckCircle : public Gtk::DrawingArea {
   public:
    CheckCircle();
    bool checked = false;

   protected:
    bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
  };
  bool selected_;
  Gtk::Box row_{Gtk::ORIENTATION_HORIZONTAL, 12};
  IconBadge badge_;
  Gtk::Box column_{Gtk::ORIENTATION_VERTICAL, 2};
  PaletteLabel title_;
  PaletteLabel subtitle_;
  CheckCircle circle_;
};

struct WithdrawalPayload {
  std::int64_t methodId = 0;
  std::string wallet;
  std::optional<std::string> bankName;
  double amount = 0;
  bool operator==(const WithdrawalPayload&) const = default;
};

class WithdrawalRequestSheet : public Gtk::Box {
 public:
  WithdrawalRequestSheet(state::ProviderContainer& container, WithdrawalSummary summary, ModalCloser<bool> close,
                         AppLanguage language, std::function<void(const std::string&)> go);
  ~WithdrawalRequestSheet() override;

  // The trimmed typed name for "other bank", else the chosen bank, else empty.
  std::string selectedBankName() const;
  bool bankChoiceValid() const;
  std::optional<double> amount() const;

  const std::optional<WithdrawalMethod>& selectedMethod() const { return method_; }
  const std::optional<CommissionPreview>& preview() const { return preview_; }
  const std::optional<std::string>& errorText() const { return error_; }
  int previewCounter() const { return counter_; }
  bool busy() const { return busy_; }
  const std::vector<OptionCard*>& methodCards() const { return cards_; }
  // The notice shown when no method is on; none otherwise.
  Gtk::Widget* noMethodsNotice() const { return notice_; }
  Gtk::Button* supportButton() const { return support_; }
  AuthTextField* walletField() const { return wallet_; }
  Gtk::ComboBoxText* bankPicker() const { return bank_; }
  AuthTextField* otherBankField() const { return otherBank_; }
  AuthTextField* amountField() const { return amountShown_ ? amount_ : nullptr; }
  AuthTextLink& allButton() { return *all_; }
  PrimaryButton* submitButton() const { return amountShown_ ? submit_ : nullptr; }
  const std::vector<SummaryRow*>& previewRows() const { return previewRows_; }
  // The preview or the request under way, until it settles.
  const std::optional<async::Future<void>>& work() const { return work_; }
  const std::optional<async::Future<void>>& lastPreview() const { return previewWork_; }

  // Picks the method: the preview and error go, the bank too unless it is a phone payout.
  void selectMethod(const WithdrawalMethod& method);
  void scheduleCommissionPreview();
  void refreshCommissionPreview();

 private:
  friend void submitWithdrawalRequest(WithdrawalRequestSheet& sheet);
  static async::Future<void> previewFor(state::ProviderContainer* container, WithdrawalRequestSheet* sheet,
                                        async::AliveHandle alive, int counter, std::int64_t methodId, double amount);
  static async::Future<void> create(state::ProviderContainer* container, WithdrawalRequestSheet* sheet,
                                    async::AliveHandle alive, std::shared_ptr<IdempotencyKeyHolder<WithdrawalPayload>> key,
                                    AppLanguage language, WithdrawalPayload payload);
  void showMethods(const state::AsyncValue<std::vector<WithdrawalMethod>>& methods);
  void buildDestination();
  void setBusy(bool busy);
  void rebuild();

  state::ProviderContainer& container_;
  WithdrawalSummary summary_;
  ModalCloser<bool> close_;
  AppLanguage language_;
  std::function<void(const std::string&)> go_;
  std::optional<WithdrawalMethod> method_;
  std::optional<std::string> bankValue_;
  std::optional<CommissionPreview> preview_;
  int counter_ = 0;
  async::Timer debounce_;
  bool busy_ = false;
  bool noActiveMethod_ = false;
  bool amountShown_ = true;
  std::optional<std::string> error_;
  std::shared_ptr<IdempotencyKeyHolder<WithdrawalPayload>> key_ = std::make_shared<IdempotencyKeyHolder<WithdrawalPayload>>();
  Glib::RefPtr<Gtk::EntryBuffer> walletText_ = Gtk::EntryBuffer::create();
  Glib::RefPtr<Gtk::EntryBuffer> otherBankText_ = Gtk::EntryBuffer::create();

  BusySheetGuard* guard_ = nullptr;
  SheetHeader* header_ = nullptr;
  Gtk::Box* methodsPlace_ = nullptr;
  std::vector<OptionCard*> cards_;
  std::vector<WithdrawalMethod> shownMethods_;
  Gtk::Widget* notice_ = nullptr;
  Gtk::Button* support_ = nullptr;
  Gtk::Box* destination_ = nullptr;
  AuthTextField* wallet_ = nullptr;
  Gtk::ComboBoxText* bank_ = nullptr;
  AuthTextField* otherBank_ = nullptr;
  PaletteLabel* bankNote_ = nullptr;
  Gtk::Box* amountBlock_ = nullptr;
  AuthTextField* amount_ = nullptr;
  AuthTextLink* all_ = nullptr;
  Gtk::Box* previewPlace_ = nullptr;
  std::vector<SummaryRow*> previewRows_;
  PaletteLabel* errorLabel_ = nullptr;
  PrimaryButton* submit_ = nullptr;
  async::Subscription methods_;
  std::optional<async::Future<void>> work_;
  std::optional<async::Future<void>> previewWork_;
  async::AliveToken alive_;
};

// The button's action: nothing unless a method, an amount, a wallet and a valid bank are there.
void submitWithdrawalRequest(WithdrawalRequestSheet& sheet);

// True once a request was created; none when the user closed the sheet. `go` opens a route of
// the application (the support chat, from the notice shown when no method is on).
async::Future<std::optional<bool>> showWithdrawalRequestSheet(const Gtk::Widget& context, state::ProviderContainer& container,
                                                               WithdrawalSummary summary,
                                                               std::function<void(const std::string&)> go);

}  // namespace qv
