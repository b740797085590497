/*
 * Builds a clickable line that unfolds a promo code field beneath it. A click flips one flag,
 * which then drives two separate animations: the chevron's turn and the height of the block
 * holding the field. The block asks its parent for a fraction of the field's height and lays the
 * field out in full, so the field is uncovered rather than squeezed. The field is created on the
 * first opening and kept when folded, along with what was typed.
 */
#include "features/billing/checkout/promo_code_expander.h"

#include <algorithm>
#include <cmath>

#include "features/billing/checkout/checkout_texts.h"
#include "shell/l10n/app_l.h"
#include "ui/kit/buttons.h"

namespace qv {

// Lays its child out at the child's full height and shows as much of it as the eased fraction
// asks, clipped to its own bounds; folded all the way, the child is not mapped at all (so that
// an entry's input window cannot lie over what follows).
class PromoCodeExpander::Block : public Gtk::Bin {
 public:
  Block() {
    set_has_window(false);
    set_name("PromoCodeBlock");
    fraction_.controller().signalValueChanged().connect([this] { onStep(); });
  }
  // Opening must undo what the end of folding did, so the block is shown and its child made
  // visible before the fraction moves. The final onStep() settles the state even when no value
  // change is signalled.
  void setShown(bool shown) {
    if (shown) {
      show();
      if (get_child()) get_child()->set_child_visible(true);
    }
    fraction_.to(shown ? 1 : 0, kBlockResize, anim::curves::easeOutCubic);
    onStep();
  }
  double fraction() const { return std::clamp(fraction_.value(), 0.0, 1.0); }

 protected:
  Gtk::SizeRequestMode get_request_mode_vfunc() const override { return Gtk::SIZE_REQUEST_HEIGHT_FOR_WIDTH; }
  void get_preferred_width_vfunc(int& minimum, int& natural) const override {
    minimum = natural = 0;
    if (const Gtk::Widget* child = get_child(); child && child->get_visible()) child->get_preferred_width(minimum, natural);
  }
  void get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const override {
    // A field 120 px high at a fraction of 0.25 asks for 30 px. Minimum and natural are equal, so
    // the parent cannot squeeze the block further.
    minimum = natural = static_cast<int>(std::lround(childHeight(width) * fraction()));
  }
  void get_preferred_height_vfunc(int& minimum, int& natural) const override {
    int w = 0, nat = 0;
    get_preferred_width_vfunc(w, nat);
    get_preferred_height_for_width_vfunc(nat, minimum, natural);
  }
  void on_size_allocate(Gtk::Allocation& allocation) override {
    set_allocation(allocation);
    Gtk::Widget* child = get_child();
    if (!child || !child->get_visible()) return;
    // The child gets its full height even while the block is shorter, which keeps its contents
    // still during the animation. The floor of 1 avoids handing GTK an empty allocation.
    Gtk::Allocation inner(allocation.get_x(), allocation.get_y(), allocation.get_width(),
                          std::max(1, childHeight(allocation.get_width())));
    child->size_allocate(inner);
  }
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
    // The block has no window of its own to cut the child off, so without this clip the hidden
    // part would paint over what follows.
    cr->rectangle(0, 0, get_allocated_width(), get_allocated_height());
    cr->clip();
    return Gtk::Bin::on_draw(cr);
  }

 private:
  int childHeight(int width) const {
    const Gtk::Widget* child = get_child();
    if (!child || !child->get_visible()) return 0;
    int minimum = 0, natural = 0;
    child->get_preferred_height_for_width(width, minimum, natural);
    return natural;
  }
  void onStep() {
    // Both checks matter: when opening starts the value is still 0 but the target is 1, and
    // testing the value alone would hide the block again.
    if (fraction_.value() <= 0 && fraction_.target() <= 0) {
      // Folded all the way: no space at all (a box gives a shown child at least a pixel).
      if (get_child()) get_child()->set_child_visible(false);
      hide();
    }
    queue_resize();
  }
  EasedValue fraction_{*this, 0};
};

Gtk::Bin& PromoCodeExpander::block() { return *block_; }

double PromoCodeExpander::blockFraction() const { return block_->fraction(); }

PromoCodeExpander::PromoCodeExpander(state::ProviderContainer& container)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0),
      container_(container),
      ticket_("confirmation_number", 18, &AppPalette::textSecondary),
      title_("", {.size = 14, .weight = 500}),
      chevronIcon_("expand_more", 20, &AppPalette::textSecondary) {
  set_name("PromoCodeExpander");
  clearButtonChrome(header_);
  header_.set_relief(Gtk::RELIEF_NONE);
  header_.get_style_context()->add_class("qv-promo-line");
  headerRow_.set_margin_start(6);
  headerRow_.set_margin_end(6);
  headerRow_.set_margin_top(8);
  headerRow_.set_margin_bottom(8);
  title_.set_xalign(0);
  headerRow_.pack_start(ticket_, Gtk::PACK_SHRINK);
  headerRow_.pack_start(title_, Gtk::PACK_EXPAND_WIDGET);
  chevron_.add(chevronIcon_);
  // The fraction runs from 0 to 1 and the box counts whole turns, so fully open is 0.5, a chevron
  // pointing up.
  chevron_.setAnimation(&turn_.controller(), [](double t) { return t * 0.5; });
  headerRow_.pack_end(chevron_, Gtk::PACK_SHRINK);
  header_.add(headerRow_);
  header_.signal_clicked().connect([this] { toggle(); });
  pack_start(header_, Gtk::PACK_SHRINK);
  block_ = Gtk::manage(new Block());
  // Keeps a show_all() on the sheet from revealing the folded block; setShown() shows it
  // explicitly.
  block_->set_no_show_all(true);
  pack_start(*block_, Gtk::PACK_SHRINK);
}

// The field is added before setShown(), which acts on the child it finds. The flag flips at once,
// so a click in mid-animation turns the movement back.
void PromoCodeExpander::toggle() {
  expanded_ = !expanded_;
  if (expanded_ && !field_) {
    field_ = Gtk::manage(new PromoCodeField(container_, {.autofocus = false}));
    field_->set_margin_top(10);
    block_->add(*field_);
    field_->show_all();
  }
  block_->setShown(expanded_);
  turn_.to(expanded_ ? 1 : 0, kChevronTurn, anim::curves::easeInOut);
}

void PromoCodeExpander::on_hierarchy_changed(Gtk::Widget* previousToplevel) {
  Gtk::Box::on_hierarchy_changed(previousToplevel);
  // The language is looked up through the surrounding widgets, so the constructor leaves the title
  // empty and it is filled in here, again after each move.
  title_.setText(std::string(checkoutTexts.pick(findAppLOf(*this)).havePromoCode));
}

}  // namespace qv
