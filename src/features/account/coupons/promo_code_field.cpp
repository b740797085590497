/*
 * Takes a promo code from the entry, sends it to the coupons service and shows the answer under
 * the row. Button and done key both end in submitPromoCode, which sets busy_, clears the last
 * result and starts the submit coroutine. That coroutine writes the answer into successText_ or
 * errorText_, and showResult draws the widgets from those two and busy_. The coroutine can outlive
 * the widget, so it works on the container freely but touches the field only while the alive
 * handle holds.
 */
#include "features/account/coupons/promo_code_field.h"

#include "features/account/coupons/coupon_texts.h"
#include "features/account/coupons/coupons_api.h"
#include "features/account/wallet/wallet_refresh.h"
#include "features/subscriptions/state/subscriptions_notifier.h"
#include "platform/text/text.h"
#include "service/errors/api_error.h"
#include "shell/l10n/app_l.h"
#include "ui/kit/dialogs.h"

namespace qv {

namespace {

constexpr const char* kSuccessIcon = "check_circle";
constexpr const char* kErrorIcon = "error_outline";

// The texts of the field's scope; English until it is placed under one.
const AppL& fieldTexts(const Gtk::Widget& field) {
  if (const AppL* texts = findAppLOf(field)) return *texts;
  // Built once and kept for the life of the process, so the returned reference stays valid.
  static const auto english = appLEn();
  return *english;
}

}  // namespace

PromoCodeField::PromoCodeField(state::ProviderContainer& container, PromoCodeFieldOptions options)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 10),
      container_(container),
      options_(options),
      code_(AuthTextFieldOptions{.leadingIcon = "confirmation_number",
                                 .onSubmit = [this] { submitPromoCode(); },
                                 .keyboardAction = KeyboardAction::done}),
      apply_("", [this] { submitPromoCode(); }),
      resultIcon_(kSuccessIcon, 18, &AppPalette::success),
      resultText_("", {.size = 13, .lineHeight = 1.35, .colour = &AppPalette::success}) {
  set_name("PromoCodeField");
  code_.set_name("PromoCodeInput");
  code_.entry().set_input_hints(Gtk::INPUT_HINT_UPPERCASE_CHARS | Gtk::INPUT_HINT_NO_SPELLCHECK |
                                Gtk::INPUT_HINT_NO_EMOJI);
  code_.set_valign(Gtk::ALIGN_CENTER);
  apply_.set_name("PromoCodeApply");
  apply_.set_hexpand(false);
  apply_.set_valign(Gtk::ALIGN_CENTER);
  row_.pack_start(code_, Gtk::PACK_EXPAND_WIDGET);
  row_.pack_start(apply_, Gtk::PACK_SHRINK);
  pack_start(row_, Gtk::PACK_SHRINK);

  result_.set_name("PromoCodeResult");
  resultIcon_.set_valign(Gtk::ALIGN_START);
  resultText_.set_xalign(0);
  resultText_.set_line_wrap(true);
  resultText_.set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  // What the service says is shown as it stands: PaletteLabel escapes it, never markup.
  resultText_.set_use_markup(false);
  result_.pack_start(resultIcon_, Gtk::PACK_SHRINK);
  result_.pack_start(resultText_, Gtk::PACK_EXPAND_WIDGET);
  result_.set_margin_start(4);
  // The two children are shown by hand because show_all_children skips result_ together with what
  // is in it; otherwise result_.show() would later reveal an empty box.
  resultIcon_.show();
  resultText_.show();
  // Shown only with a result: show_all_children leaves it alone.
  result_.set_no_show_all(true);
  pack_start(result_, Gtk::PACK_SHRINK);
  if (options_.autofocus) markAutofocus(code_.entry());
  show_all_children();
  applyTexts();
  showResult();
}

// Work under way is not cancelled: it runs on, and its alive checks keep it from touching the
// destroyed widgets.
PromoCodeField::~PromoCodeField() { alive_.invalidate(); }

void PromoCodeField::on_hierarchy_changed(Gtk::Widget* previousToplevel) {
  Gtk::Box::on_hierarchy_changed(previousToplevel);
  // The constructor runs before the field has a parent, so the texts of its scope can be found
  // only once it is placed; they are set again on each such change.
  applyTexts();
}

void PromoCodeField::applyTexts() {
  const CouponTexts& t = couponTexts.pick(findAppLOf(*this));
  code_.setHint(std::string(t.hint));
  apply_.setLabel(std::string(t.apply));
}

void PromoCodeField::submitPromoCode() {
  const std::string code(text::trim(code_.text()));
  // Returns before anything is changed, so a blank code leaves the last result on screen. For "
  // spring " the code sent is "spring", with its case kept.
  if (code.empty() || busy_) return;
  busy_ = true;
  // Disabled while busy, the field loses the keyboard focus; it gets it back for the next try.
  refocus_ = code_.entry().has_focus() || apply_.has_focus();
  successText_.reset();
  errorText_.reset();
  // Called with busy_ set, this disables the row and hides the old result, but leaves refocus_
  // pending for the call that ends the work. It comes after the focus was noted, since disabling
  // would lose it.
  showResult();
  work_ = submit(&container_, this, alive_.handle(), code);
}

// Static, with all it needs passed in: the code is held by value in the coroutine's frame, and the
// container must outlive the work, as it is used after the awaits without a check.
async::Future<void> PromoCodeField::submit(state::ProviderContainer* container, PromoCodeField* field,
                                           async::AliveHandle alive, std::string code) {
  try {
    auto waiting = container->read(couponsApiProvider.future());
    auto api = co_await waiting;
    auto applying = api->applyCoupon(code);
    const ApplyCouponResponse answer = co_await applying;
    if (answer.success) {
      // The service has applied the code whether or not the field is still shown: the wallet,
      // the subscriptions a code may extend and the discounted quotes follow it either way.
      refreshWalletAfterPayment(*container);
      container->invalidate(subscriptionsProvider);
      if (answer.couponType == "discount") incrementCounter(*container->read(couponDiscountEpochProvider.notifier()));
    }
    // Checked after the last await, as the field may have gone while the request was out.
    if (alive) {
      if (answer.success) {
        field->successText_ = answer.message;
        field->code_.controller()->set_text("");
      } else {
        // A refusal told in a 200 answer: the code stays for another try.
        field->errorText_ = answer.message;
      }
    }
  } catch (const ApiException& e) {
    if (alive) field->errorText_ = apiErrorMessage(fieldTexts(*field), e);
  } catch (...) {
    // Other exceptions set no text, so the result line stays hidden. The row is enabled again
    // before the rethrow, which skips the lines after the handler; without this the field would
    // stay busy and refuse every later code.
    if (alive) {
      field->busy_ = false;
      field->showResult();
    }
    throw;
  }
  if (!alive) co_return;
  field->busy_ = false;
  field->showResult();
}

void PromoCodeField::showResult() {
  code_.setEnabled(!busy_);
  apply_.setBusy(busy_);
  // Runs after setEnabled above, because a disabled entry cannot take the focus. The flag is
  // cleared so that the focus is taken back once per submit.
  if (!busy_ && refocus_) {
    refocus_ = false;
    code_.entry().grab_focus();
  }
  const bool success = successText_.has_value();
  // At most one of the two is set, since submitPromoCode resets both before the work that fills
  // one. A set but empty message still shows the line, with its icon alone.
  const std::optional<std::string>& text = success ? successText_ : errorText_;
  if (!text) {
    result_.hide();
    return;
  }
  const PaletteColour colour = success ? PaletteColour(&AppPalette::success) : PaletteColour(&AppPalette::danger);
  resultIcon_.setText(success ? kSuccessIcon : kErrorIcon);
  PaletteTextStyle iconStyle = resultIcon_.textStyle();
  iconStyle.colour = colour;
  resultIcon_.setStyle(iconStyle);
  PaletteTextStyle textStyle = resultText_.textStyle();
  textStyle.colour = colour;
  resultText_.setStyle(textStyle);
  resultText_.setText(*text);
  result_.show();
}

}  // namespace qv
