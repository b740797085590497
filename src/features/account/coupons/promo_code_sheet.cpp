/*
 * Puts a title, a prompt and the promo-code field into a scrolling sheet body and opens it as a
 * modal. The sheet handles only its own two texts; the field does the redeeming and keeps its own
 * state and texts.
 */
#include "features/account/coupons/promo_code_sheet.h"

#include "features/account/coupons/coupon_texts.h"
#include "shell/l10n/app_l.h"
#include "ui/kit/dialogs.h"

namespace qv {

PromoCodeSheet::PromoCodeSheet(state::ProviderContainer& container)
    : SheetScrollBody(std::vector<Gtk::Widget*>{}),
      title_(Gtk::manage(new PaletteLabel("", {.size = 20, .weight = 700}))),
      prompt_(Gtk::manage(new PaletteLabel("", {.size = 13.5, .lineHeight = 1.35, .colour = &AppPalette::textSecondary}))),
      field_(Gtk::manage(new PromoCodeField(container, {.autofocus = true}))) {
  set_name("PromoCodeSheet");
  title_->set_xalign(0);
  title_->set_margin_top(20);
  title_->set_margin_bottom(6);
  prompt_->set_xalign(0);
  prompt_->set_line_wrap(true);
  prompt_->set_margin_bottom(18);
  column().pack_start(*title_, Gtk::PACK_SHRINK);
  column().pack_start(*prompt_, Gtk::PACK_SHRINK);
  column().pack_start(*field_, Gtk::PACK_SHRINK);
  applyTexts();
  show_all();
}

void PromoCodeSheet::on_hierarchy_changed(Gtk::Widget* previousToplevel) {
  SheetScrollBody::on_hierarchy_changed(previousToplevel);
  // The language scope is found through the parents, so the texts set in the constructor are set
  // again once the sheet is placed.
  applyTexts();
}

void PromoCodeSheet::applyTexts() {
  const CouponTexts& t = couponTexts.pick(findAppLOf(*this));
  title_->setText(std::string(t.title));
  prompt_->setText(std::string(t.prompt));
}

async::Future<std::optional<bool>> showPromoCodeSheet(const Gtk::Widget& context, state::ProviderContainer& container) {
  // The closer is left unused, so no code here ends the sheet with a value. The container is
  // captured by reference and must outlive the sheet and the field's work.
  return showAppSheet<bool>(context, [&container](ModalCloser<bool>) -> Gtk::Widget* {
    return Gtk::manage(new PromoCodeSheet(container));
  });
}

}  // namespace qv
