#pragma once
// The control that redeems a promo code: the code field with its Apply button in one row and
// the result line under them. The promo-code sheet shows it with the keyboard focus in the
// field; the purchase sheets' "Have a promo code?" line embeds it without.
//
//   auto* field = Gtk::manage(new PromoCodeField(container, {.autofocus = false}));
//
// An applied code refreshes the wallet, and a discount code raises couponDiscountEpochProvider,
// also when the answer arrives after the field is gone: the service has applied it either way.

#include <optional>
#include <string>

#include <gtkmm/box.h>

#include "auth/controls/auth_text_field.h"
#include "platform/async/alive_token.h"
#include "platform/async/future.h"
#include "platform/state/state.h"
#include "ui/kit/buttons.h"
#include "ui/kit/palette_text.h"

namespace qv {

struct PromoCodeFieldOptions {
  bool autofocus = true;
};

class PromoCodeField : public Gtk::Box {
 public:
  PromoCodeField(state::ProviderContainer& container, PromoCodeFieldOptions options = {});
  ~PromoCodeField() override;

  // The field's action, for the button and the keyboard's done key: nothing for a blank code
  // or while a code is under way.
  void submitPromoCode();

  bool busy() const { return busy_; }
  const std::optional<std::string>& successText() const { return successText_; }
  const std::optional<std::string>& errorText() const { return errorText_; }
  AuthTextField& codeField() { return code_; }
  PrimaryButton& applyButton() { return apply_; }
  PaletteLabel& resultLabel() { return resultText_; }
  // The last submit's work, which may outlive the field (a test waits for it before its
  // container goes).
  async::Future<void> lastWork() const { return work_; }

 protected:
  void on_hierarchy_changed(Gtk::Widget* previousToplevel) override;

 private:
  static async::Future<void> submit(state::ProviderContainer* container, PromoCodeField* field,
                                    async::AliveHandle alive, std::string code);
  void showResult();
  void applyTexts();

  state::ProviderContainer& container_;
  PromoCodeFieldOptions options_;
  bool busy_ = false;
  bool refocus_ = false;
  std::optional<std::string> successText_;
  std::optional<std::string> errorText_;
  Gtk::Box row_{Gtk::ORIENTATION_HORIZONTAL, 10};
  AuthTextField code_;
  PrimaryButton apply_;
  Gtk::Box result_{Gtk::ORIENTATION_HORIZONTAL, 8};
  IconGlyph resultIcon_;
  PaletteLabel resultText_;
  async::Future<void> work_ = async::makeReady();
  async::AliveToken alive_;
};

}  // namespace qv
