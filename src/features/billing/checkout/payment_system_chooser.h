#pragma once
// The choice of a payment system for an amount to pay through the browser, used by the
// balance top-up and by every purchase sheet whose price the wallet does not cover.
//
//   auto choosing = showPaymentSystemChooser(*this, container, 149);
//   std::optional<PaymentSystemInfo> system = co_await choosing;   // none: dismissed
//
// The list shows the systems in the service's order. A system that cannot take the amount is
// listed with the range it takes and cannot be tapped; only when the amount is below every
// system's minimum does the sheet say so instead of listing them.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtkmm/box.h>

#include "features/billing/checkout/payment_system_texts.h"
#include "platform/async/future.h"
#include "platform/async/subscription.h"
#include "platform/state/state.h"
#include "service/models/billing/payment_records.h"
#include "ui/kit/cards.h"
#include "ui/kit/palette_text.h"

namespace qv {

// The icon ligature of a system's id.
std::string paymentSystemIcon(const std::string& systemId);

// What the chooser lists for an amount, decided from the systems alone.
struct PaymentSystemChoice {
  PaymentSystemInfo system;
  std::optional<std::string> subtitle;
  bool takesAmount = false;  // tappable
  bool operator==(const PaymentSystemChoice&) const = default;
};
struct PaymentChoiceList {
  enum class Kind { noSystems, belowMinimum, rows };
  Kind kind = Kind::noSystems;
  std::string message;  // the text shown in place of rows
  std::vector<PaymentSystemChoice> rows;
};
PaymentChoiceList paymentChoicesFor(const std::vector<PaymentSystemInfo>& systems, double amount,
                                    const PaymentSystemTexts& texts);

// The whole rouble a payment of `amount` through a system of `commission` percent charges.
double chargedAmount(double amount, double commission);

class PaymentSystemRow : public Gtk::Box {
 public:
  PaymentSystemRow(std::string icon, std::string title, std::optional<std::string> subtitle,
                   std::function<void()> tap);
  const std::string& title() const { return title_.plainText(); }
  std::optional<std::string> subtitle() const;
  bool tappable() const { return tappable_; }
  SurfaceCard& card() { return *card_; }

 private:
  Gtk::Box content_{Gtk::ORIENTATION_HORIZONTAL, 12};
  Gtk::Box texts_{Gtk::ORIENTATION_VERTICAL, 2};
  PaletteLabel title_;
  PaletteLabel subtitle_;
  SurfaceCard* card_ = nullptr;
  bool tappable_;
};

class PaymentSystemChooser : public Gtk::Box {
 public:
  PaymentSystemChooser(state::ProviderContainer& container, double amount,
                       std::function<void(const PaymentSystemInfo&)> choose);

  double amount() const { return amount_; }
  const std::string& titleText() const { return title_.plainText(); }
  // What stands in place of rows (the error, no systems, below the minimum), else empty.
  std::string messageText() const;
  bool loading() const { return spinnerShown_; }
  std::vector<PaymentSystemRow*> rows() const { return rows_; }

 protected:
  void on_hierarchy_changed(Gtk::Widget* previousToplevel) override;

 private:
  void show(const state::AsyncValue<std::vector<PaymentSystemInfo>>& systems);
  void clearBody();

  state::ProviderContainer& container_;
  double amount_;
  std::function<void(const PaymentSystemInfo&)> choose_;
  PaletteLabel title_;
  Gtk::Box body_{Gtk::ORIENTATION_VERTICAL, 8};
  PaletteLabel* message_ = nullptr;
  std::vector<PaymentSystemRow*> rows_;
  bool spinnerShown_ = false;
  async::Subscription systems_;
};

async::Future<std::optional<PaymentSystemInfo>> showPaymentSystemChooser(const Gtk::Widget& context,
                                                                          state::ProviderContainer& container,
                                                                          double amount);

}  // namespace qv
