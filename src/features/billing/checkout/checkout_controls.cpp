/*
 * Draws the parts of a purchase sheet and fits them to the dialog that holds them. The guard and
 * the frame search their parents for a ModalRoute, so that work waits for a hierarchy change: in a
 * constructor there is no parent yet. The wallet summary and the bonus card keep the last figures
 * they were given and take their wording from paymentSummaryLines and applyBonusesSubtitle. For
 * both, update() and a hierarchy change end in the same rebuild() or refresh(), which also settles
 * whether the widget is visible.
 */
#include "features/billing/checkout/checkout_controls.h"

#include <algorithm>
#include <utility>

#include "shell/l10n/app_l.h"
#include "ui/kit/dialogs.h"

namespace qv {

// ---- BusySheetGuard ----

BusySheetGuard::BusySheetGuard(Gtk::Widget& child, bool busy) {
  set_name("BusySheetGuard");
  // An event box without a visible window catches input but paints nothing over the sheet. It
  // stays below its child's windows, so the controls inside get their presses first.
  set_visible_window(false);
  add_events(Gdk::BUTTON_PRESS_MASK | Gdk::BUTTON_RELEASE_MASK | Gdk::BUTTON_MOTION_MASK);
  add(child);
  // With busy set this only records the flag: no parent means no route to hold, and
  // on_hierarchy_changed() tries again.
  setBusy(busy);
}

BusySheetGuard::~BusySheetGuard() {
  // The route may be going with us; give its dismissal back only while it is still there.
  if (heldRoute_ && std::find(ModalRoute::openRoutes().begin(), ModalRoute::openRoutes().end(), heldRoute_) !=
                        ModalRoute::openRoutes().end()) {
    // release() writes through heldRoute_, so the pointer is only compared, not followed, until it
    // has been found among the open routes.
    release();
  }
}

// Walks up to the nearest ModalRoute; null while the guard is not inside one. The const_cast is
// needed because the route is handed out for writing.
ModalRoute* BusySheetGuard::route() const {
  for (Gtk::Widget* w = const_cast<BusySheetGuard*>(this)->get_parent(); w; w = w->get_parent()) {
    if (auto* found = dynamic_cast<ModalRoute*>(w)) return found;
  }
  return nullptr;
}

// Keeps the route's real dismiss in heldDismiss_ and puts one that does nothing in its place. The
// early return matters: a second hold would store the empty lambda as the real handler, and
// release() could then no longer give back a working dismissal.
void BusySheetGuard::hold() {
  if (heldRoute_) return;
  ModalRoute* r = route();
  if (!r) return;
  heldRoute_ = r;
  heldDismiss_ = std::move(r->dismiss);
  // Escape, a tap outside and a drag down all ask through this: while busy, nobody answers.
  r->dismiss = [] {};
}

// Undoes hold() and is harmless when nothing is held. A dismiss assigned to the route during the
// hold is overwritten here.
void BusySheetGuard::release() {
  if (!heldRoute_) return;
  heldRoute_->dismiss = std::move(heldDismiss_);
  heldDismiss_ = nullptr;
  heldRoute_ = nullptr;
}

// Setting the same value twice is fine, since hold() and release() both check heldRoute_ before
// they touch the route.
void BusySheetGuard::setBusy(bool busy) {
  busy_ = busy;
  if (busy_) {
    hold();
  } else {
    release();
  }
}

void BusySheetGuard::on_hierarchy_changed(Gtk::Widget* previousToplevel) {
  Gtk::EventBox::on_hierarchy_changed(previousToplevel);
  // Busy before the sheet was on screen: hold the route once there is one.
  if (busy_) hold();
}

// The presses that reach the guard were left by the controls inside: while busy they end
// here, so the sheet under them never starts a drag.
bool BusySheetGuard::on_button_press_event(GdkEventButton* event) {
  // True marks the event as handled, so GTK does not pass it on to the parent widgets.
  if (busy_) return true;
  return Gtk::EventBox::on_button_press_event(event);
}

bool BusySheetGuard::on_button_release_event(GdkEventButton* event) {
  if (busy_) return true;
  return Gtk::EventBox::on_button_release_event(event);
}

bool BusySheetGuard::on_motion_notify_event(GdkEventMotion* event) {
  if (busy_) return true;
  return Gtk::EventBox::on_motion_notify_event(event);
}

// ---- SheetFrame ----

SheetFrame::SheetFrame(Gtk::Widget& child)
    : TintedSurface(Look{.fill = PaletteColour(&AppPalette::surfaceRaised),
                         .outline = PaletteColour(&AppPalette::border),
                         .outlineWidth = 1.0,
                         .radius = 20.0}) {
  set_name("SheetFrame");
  setInsets(20, 18);
  add(child);
}

void SheetFrame::on_hierarchy_changed(Gtk::Widget* previousToplevel) {
  TintedSurface::on_hierarchy_changed(previousToplevel);
  // Only the nearest route is adjusted. The margins go on the route's frame, outside this surface,
  // and setting them again after another hierarchy change gives the same result.
  for (Gtk::Widget* w = get_parent(); w; w = w->get_parent()) {
    if (auto* route = dynamic_cast<ModalRoute*>(w)) {
      // The frame draws itself: the dialog's own card look would sit around it.
      if (Gtk::Widget* content = route->content()) content->get_style_context()->remove_class("qv-dialog");
      TransformBin& frame = route->frame();
      frame.set_margin_start(kSideInset);
      frame.set_margin_end(kSideInset);
      frame.set_margin_top(kEndInset);
      frame.set_margin_bottom(kEndInset);
      break;
    }
  }
}

// Replaces the natural width the child asked for but keeps its minimum. A minimum of 300 gives a
// natural width of 460, while a minimum of 500 gives 500, because natural may not be less than
// minimum.
void SheetFrame::get_preferred_width_vfunc(int& minimum, int& natural) const {
  TintedSurface::get_preferred_width_vfunc(minimum, natural);
  // As wide as it may be: a narrower window gives it what is left inside the side insets.
  natural = std::max(minimum, kMaxWidth);
}

// ---- InfoPanel ----

InfoPanel::InfoPanel(const std::vector<Gtk::Widget*>& rows)
    : TintedSurface(Look{.fill = std::nullopt, .outline = PaletteColour(&AppPalette::border), .outlineWidth = 1.0, .radius = 14.0}) {
  set_name("InfoPanel");
  setInsets(14, 10);
  // The rows appear in the order given, and no pointer may be null, as each is dereferenced.
  for (Gtk::Widget* row : rows) column_.pack_start(*row, Gtk::PACK_SHRINK);
  add(column_);
}

// ---- SummaryRow ----

class SummaryRow::StruckLabel : public Gtk::Label {
 public:
  StruckLabel(std::string text, PaletteTextStyle style) : text_(std::move(text)), style_(std::move(style)) { refresh(); }

 protected:
  // The markup is made for this widget in its present surroundings, so it has to be made again
  // when the style or the parents change.
  void on_style_updated() override {
    Gtk::Label::on_style_updated();
    refresh();
  }
  void on_hierarchy_changed(Gtk::Widget* previousToplevel) override {
    Gtk::Label::on_hierarchy_changed(previousToplevel);
    refresh();
  }

 private:
  void refresh() { set_markup("<s>" + paletteMarkup(*this, style_, text_) + "</s>"); }
  std::string text_;
  PaletteTextStyle style_;
};

// label_ and value_ are built from content_, so content_ must stay declared before them: members
// are initialised in class order, and the parameter has already been moved from. A valueColour in
// the content wins over the colour that emphasis would choose.
SummaryRow::SummaryRow(SummaryRowContent content)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 0),
      content_(std::move(content)),
      label_(content_.label, content_.emphasised
                                 ? PaletteTextStyle{.size = 15, .weight = 600, .colour = &AppPalette::textPrimary}
                                 : PaletteTextStyle{.size = 13, .weight = 500, .colour = &AppPalette::textMuted}),
      value_(content_.value, PaletteTextStyle{
                                 .size = content_.emphasised ? 16.0 : 13.5,
                                 .weight = content_.emphasised ? 700 : 500,
                                 .colour = content_.valueColour ? *content_.valueColour
                                                                : PaletteColour(content_.emphasised ? &AppPalette::textPrimary
                                                                                                    : &AppPalette::textSecondary),
                                 .tabularFigures = true}) {
  set_name("SummaryRow");
  set_margin_top(3);
  set_margin_bottom(3);
  set_baseline_position(Gtk::BASELINE_POSITION_CENTER);
  label_.set_xalign(0);
  label_.set_hexpand(true);
  // Together with the expanding pack below, wrapping lets a long label grow downwards while the
  // value keeps its width.
  label_.set_line_wrap(true);
  label_.set_valign(Gtk::ALIGN_BASELINE);
  value_.set_valign(Gtk::ALIGN_BASELINE);
  value_.set_xalign(1);
  pack_start(label_, Gtk::PACK_EXPAND_WIDGET);
  if (content_.note) {
    note_ = Gtk::manage(new StruckLabel(*content_.note, {.size = 12.5, .weight = 400, .colour = &AppPalette::textMuted}));
    note_->set_valign(Gtk::ALIGN_BASELINE);
    note_->set_margin_end(8);
    pack_start(*note_, Gtk::PACK_SHRINK);
  }
  pack_start(value_, Gtk::PACK_SHRINK);
  show_all();
}

// ---- SummaryDivider ----

SummaryDivider::SummaryDivider() {
  set_name("SummaryDivider");
  // A width of -1 leaves the width to the container. The margins lie outside the allocation, so
  // on_draw() has just the line to fill.
  set_size_request(-1, 1);
  set_margin_top(6);
  set_margin_bottom(6);
}

bool SummaryDivider::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  // The colour is looked up on each draw, so a changed palette needs no more than a redraw.
  setSourceArgb(cr, paletteOf(*this).border);
  cr->rectangle(0, 0, get_allocated_width(), 1);
  cr->fill();
  return true;
}

// ---- PaymentSummary ----

namespace {
// No colour for the normal tone lets SummaryRow choose its own by emphasis.
std::optional<PaletteColour> toneColour(SummaryTone tone) {
  switch (tone) {
    case SummaryTone::normal: return std::nullopt;
    case SummaryTone::bonus: return PaletteColour(&AppPalette::success);
    case SummaryTone::warning: return PaletteColour(&AppPalette::warning);
  }
  return std::nullopt;
}
}  // namespace

PaymentSummary::PaymentSummary(double price, double balance, BonusSplit split)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0), price_(price), balance_(balance), split_(split) {
  set_name("PaymentSummary");
  // Keeps a show_all() on the sheet from revealing a summary that has no rows; rebuild() decides
  // on visibility.
  set_no_show_all(true);
  rebuild();
}

void PaymentSummary::update(double price, double balance, BonusSplit split) {
  price_ = price;
  balance_ = balance;
  split_ = split;
  rebuild();
}

// Reads the rows from the children in packing order. The pointers last only until a rebuild()
// replaces the rows.
std::vector<SummaryRow*> PaymentSummary::rows() const {
  std::vector<SummaryRow*> out;
  for (Gtk::Widget* child : const_cast<PaymentSummary*>(this)->get_children()) {
    if (auto* row = dynamic_cast<SummaryRow*>(child)) out.push_back(row);
  }
  return out;
}

void PaymentSummary::on_hierarchy_changed(Gtk::Widget* previousToplevel) {
  Gtk::Box::on_hierarchy_changed(previousToplevel);
  // The language is known once the summary sits under a scope.
  rebuild();
}

void PaymentSummary::rebuild() {
  const CheckoutTexts& t = checkoutTexts.pick(findAppLOf(*this));
  std::vector<SummaryLine> lines = paymentSummaryLines(t, price_, balance_, split_);
  // The lines hold finished texts, so a change of language counts as a difference just as new
  // figures do. An empty first result returns here too and leaves the box unshown, as GTK widgets
  // start out.
  if (lines == lines_ && static_cast<int>(get_children().size()) == static_cast<int>(lines.size())) return;
  lines_ = std::move(lines);
  // get_children() returns a separate vector, so removing children does not disturb the loop.
  for (Gtk::Widget* child : get_children()) {
    remove(*child);
    delete child;
  }
  for (const SummaryLine& line : lines_) {
    auto* row = Gtk::manage(new SummaryRow(
        {.label = line.label, .value = line.value, .valueColour = toneColour(line.tone), .emphasised = line.emphasised}));
    pack_start(*row, Gtk::PACK_SHRINK);
    row->show();
  }
  set_visible(!lines_.empty());
  queue_resize();
}

// ---- ApplyBonusesCard ----

ApplyBonusesCard::ApplyBonusesCard(double price, double balance, double bonusBalance, bool useBonus,
                                   ChangeAction onChanged)
    : TintedSurface(Look{.fill = std::nullopt, .outline = PaletteColour(&AppPalette::border), .outlineWidth = 1.0, .radius = 14.0}),
      price_(price),
      balance_(balance),
      bonusBalance_(bonusBalance),
      useBonus_(useBonus),
      onChanged_(std::move(onChanged)),
      row_("", "", useBonus, onChanged_) {
  set_name("ApplyBonusesCard");
  setInsets(14, 8);
  set_margin_top(12);
  add(row_);
  set_no_show_all(true);
  refresh();
}

// The card does not change useBonus_ when the switch is pressed: the press goes to the change
// action, and the outline and subtitle follow once the caller passes the new value here.
void ApplyBonusesCard::update(double price, double balance, double bonusBalance, bool useBonus) {
  price_ = price;
  balance_ = balance;
  bonusBalance_ = bonusBalance;
  useBonus_ = useBonus;
  refresh();
}

void ApplyBonusesCard::setChangeAction(ChangeAction onChanged) {
  onChanged_ = std::move(onChanged);
  // Passes on the stored member because the parameter has been moved from.
  row_.setChangeAction(onChanged_);
}

void ApplyBonusesCard::on_hierarchy_changed(Gtk::Widget* previousToplevel) {
  TintedSurface::on_hierarchy_changed(previousToplevel);
  refresh();
}

// One optional drives both the wording and the visibility, so shown() agrees with what is on
// screen.
void ApplyBonusesCard::refresh() {
  const CheckoutTexts& t = checkoutTexts.pick(findAppLOf(*this));
  subtitle_ = applyBonusesSubtitle(t, price_, balance_, bonusBalance_, useBonus_);
  row_.setTitle(std::string(t.applyBonuses));
  // The fallback is not seen, as a card without a subtitle is hidden below.
  row_.setSubtitle(subtitle_.value_or(""));
  row_.setValue(useBonus_);
  setLook(useBonus_ ? Look{.fill = std::nullopt, .outline = PaletteColour(&AppPalette::textPrimary), .outlineWidth = 1.6, .radius = 14.0}
                    : Look{.fill = std::nullopt, .outline = PaletteColour(&AppPalette::border), .outlineWidth = 1.0, .radius = 14.0});
  if (subtitle_) {
    // An outer show_all() stops at this card, which opted out of it, so the row's contents have to
    // be shown from here.
    row_.show_all();
    show();
  } else {
    hide();
  }
}

}  // namespace qv
