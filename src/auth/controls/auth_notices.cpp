/*
 * Builds the sign-in notices, the address chip, the expandable hint and the QR code dialog, mostly
 * by configuring tinted surfaces and palette labels. The hint does not flip itself: its button
 * only runs the owner's toggle, and the owner answers with setExpanded, which starts the arrow and
 * the revealer together. The dialog encodes its link once in the constructor, and its drawing area
 * scales the stored rectangles at each draw. Texts begin in English and are set again when a
 * widget's place in the hierarchy changes.
 */
#include "auth/controls/auth_notices.h"

#include <algorithm>

#include "auth/controls/auth_texts.h"
#include "ui/kit/fonts.h"
#include "ui/kit/motion.h"
#include "ui/kit/qr_path.h"

namespace qv {

AuthErrorBanner::AuthErrorBanner(std::string text)
    : TintedMessageBox(PaletteColour(&AppPalette::danger), std::move(text), "error_outline") {
  set_name("AuthErrorBanner");
}

SuccessNotice::SuccessNotice(std::string text)
    : TintedMessageBox(PaletteColour(&AppPalette::inverseFill), std::move(text), "check_circle",
                       PaletteColour(&AppPalette::textSecondary)) {
  set_name("SuccessNotice");
}

// The radius is far larger than half the chip's height, which asks for fully round ends.
AuthEmailChip::AuthEmailChip(std::string address, std::string icon)
    : TintedSurface(Look{.fill = PaletteColour(&AppPalette::surface),
                         .outline = PaletteColour(&AppPalette::borderStrong),
                         .radius = 999}),
      icon_(std::move(icon), 16, &AppPalette::textMuted),
      address_(std::move(address), PaletteTextStyle{.size = 13.5, .weight = 500, .colour = &AppPalette::textPrimary}) {
  set_name("AuthEmailChip");
  set_halign(Gtk::ALIGN_CENTER);
  setInsets(14, 8);
  address_.set_ellipsize(Pango::ELLIPSIZE_END);
  address_.set_single_line_mode(true);
  // Caps the width the label asks for at about 36 characters, and a longer address ends in an
  // ellipsis instead of stretching the chip.
  address_.set_max_width_chars(36);
  row_.pack_start(icon_, Gtk::PACK_SHRINK);
  row_.pack_start(address_, Gtk::PACK_EXPAND_WIDGET);
  add(row_);
  row_.show_all();
}

NoCodeHint::NoCodeHint(bool expanded, std::function<void()> toggle)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0),
      expanded_(expanded),
      button_(std::move(toggle)),
      label_(std::string(authTexts.en.noCode), PaletteTextStyle{.size = 13.5, .weight = 600,
                                                                  .colour = &AppPalette::textSecondary}),
      arrow_("expand_more", 18, &AppPalette::textSecondary),
      explanation_(std::string(authTexts.en.noCodeExplanation), true) {
  set_name("NoCodeHint");
  // The value is counted in turns, 0.5 being the arrow upside down. It starts at the resting place
  // for the given state, so a hint that is built expanded does not animate on first show.
  turn_ = std::make_unique<anim::AnimationController>(
      arrowBox_, anim::AnimationController::Options{.duration = kTurn, .value = expanded ? 0.5 : 0.0});
  // arrowBox_ receives a plain pointer, while turn_ keeps ownership of the controller.
  arrowBox_.setAnimation(turn_.get());
  arrowBox_.add(arrow_);
  setLinkPadding(row_);
  row_.pack_start(label_, Gtk::PACK_SHRINK);
  row_.pack_start(arrowBox_, Gtk::PACK_SHRINK);
  button_.add(row_);
  button_.set_halign(Gtk::ALIGN_CENTER);
  button_.set_name("NoCodeHintButton");
  revealer_.set_transition_type(Gtk::REVEALER_TRANSITION_TYPE_SLIDE_DOWN);
  explanation_.set_margin_top(6);
  revealer_.add(explanation_);
  revealer_.set_reveal_child(expanded);
  pack_start(button_, Gtk::PACK_SHRINK);
  pack_start(revealer_, Gtk::PACK_SHRINK);
  show_all_children();
}

// Changes the state and starts both movements. A repeated value returns early, so owners may call
// this on every update without restarting an animation.
void NoCodeHint::setExpanded(bool expanded) {
  if (expanded == expanded_) return;
  expanded_ = expanded;
  // The durations are worked out for this widget at each change rather than stored, so a change in
  // what motionDuration returns takes effect at the next toggle.
  const auto turn = std::chrono::duration_cast<std::chrono::milliseconds>(motionDuration(*this, kTurn));
  turn_->animateTo(expanded ? 0.5 : 0.0, turn);
  // The duration has to be set before the child is revealed or hidden, because the revealer starts
  // its transition in that call.
  revealer_.set_transition_duration(
      static_cast<guint>(std::chrono::duration_cast<std::chrono::milliseconds>(motionDuration(*this, kReveal)).count()));
  revealer_.set_reveal_child(expanded);
}

// Looks the texts up again for the new place in the tree; the expanded state is not touched.
void NoCodeHint::on_hierarchy_changed(Gtk::Widget* previousToplevel) {
  Gtk::Box::on_hierarchy_changed(previousToplevel);
  const AuthTexts& t = authTextsOf(*this);
  label_.setText(std::string(t.noCode));
  explanation_.setText(std::string(t.noCodeExplanation));
}

}  // namespace qv

namespace qv {

// The QR code of the link on a white square with a quiet zone of four modules; nothing when
// the link cannot be encoded.
class DocumentQrDialog::Qr : public Gtk::DrawingArea {
 public:
  explicit Qr(std::optional<QrPath> path) : path_(std::move(path)) {
    set_size_request(kQrSize, kQrSize);
    set_halign(Gtk::ALIGN_CENTER);
  }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
    // Without a path the area keeps its requested size but paints nothing, not even the white
    // square.
    if (!path_) return true;
    const double size = std::min(get_allocated_width(), get_allocated_height());
    cr->set_source_rgb(1, 1, 1);
    roundedRectPath(cr, 0, 0, size, size, 12);
    cr->fill();
    // Four modules of margin on both sides add eight to the count. A code of 25 modules is divided
    // into 33 units, about 6.06 px each at 200 px, and each rectangle is shifted by 4 units to
    // clear the margin.
    const double modules = path_->moduleCount + 8.0;
    const double unit = size / modules;
    cr->set_source_rgb(0, 0, 0);
    // The rectangles form one path that is filled once. Filled one by one, neighbours meeting at
    // fractional pixels could show thin light seams.
    for (const QrRect& r : path_->rects)
      cr->rectangle((r.x0 + 4) * unit, (r.y0 + 4) * unit, (r.x1 - r.x0) * unit, (r.y1 - r.y0) * unit);
    cr->fill();
    return true;
  }

 private:
  std::optional<QrPath> path_;
};

DocumentQrDialog::DocumentQrDialog(std::string title, std::string link, std::function<void()> onClose)
    : TintedSurface(Look{.fill = PaletteColour(&AppPalette::surfaceRaised),
                         .outline = PaletteColour(&AppPalette::border),
                         .radius = 22}),
      title_(std::move(title), PaletteTextStyle{.size = 18, .weight = 700, .colour = &AppPalette::textPrimary}),
      instruction_(std::string(authTexts.en.documentQrInstruction),
                   PaletteTextStyle{.size = 13.5, .lineHeight = 1.35, .colour = &AppPalette::textSecondary}),
      link_(link, PaletteTextStyle{.size = 12.5, .weight = 500, .colour = &AppPalette::textPrimary,
                                   .family = std::string(kMonoFontFamily)}),
      onClose_(std::move(onClose)) {
  set_name("DocumentQrDialog");
  setInsets(20, 20);
  set_size_request(320, -1);
  auto path = buildQrPath(link);
  // Read before the next line moves the path away, so hasQrCode() tells whether the link could be
  // encoded.
  qrDrawn_ = path.has_value();
  qr_ = std::make_unique<Qr>(std::move(path));
  // As the labels ask for only one character's width, the dialog's requested 320 px decides where
  // they wrap. A link without spaces can break inside a word.
  for (Gtk::Label* label : {static_cast<Gtk::Label*>(&title_), static_cast<Gtk::Label*>(&instruction_),
                            static_cast<Gtk::Label*>(&link_)}) {
    label->set_line_wrap(true);
    label->set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
    label->set_max_width_chars(1);
    label->set_justify(Gtk::JUSTIFY_CENTER);
  }
  // The address can be selected and copied, which also serves when no code could be drawn.
  link_.set_selectable(true);
  close_.get_style_context()->add_class("qv-dialog-action");
  close_.set_label(std::string(authTexts.en.close));
  close_.set_halign(Gtk::ALIGN_END);
  close_.signal_clicked().connect([this] {
    if (onClose_) onClose_();
  });
  column_.pack_start(title_, Gtk::PACK_SHRINK);
  column_.pack_start(*qr_, Gtk::PACK_SHRINK);
  column_.pack_start(instruction_, Gtk::PACK_SHRINK);
  column_.pack_start(link_, Gtk::PACK_SHRINK);
  column_.pack_start(close_, Gtk::PACK_SHRINK);
  add(column_);
  column_.show_all();
  // Only the dialog's own texts are replaced. The title and the link come from the caller and stay
  // as they are.
  signal_hierarchy_changed().connect([this](Gtk::Widget*) {
    const AuthTexts& t = authTextsOf(*this);
    instruction_.setText(std::string(t.documentQrInstruction));
    close_.set_label(std::string(t.close));
  });
}

// The builder captures copies of the title and link, so it does not depend on the caller's strings
// staying alive. The "Close" button completes the dialog with true through the closer.
async::Future<std::optional<bool>> showDocumentQrDialog(const Gtk::Widget& context, const std::string& title,
                                                        const std::string& link) {
  return showAppDialog<bool>(context, [title, link](ModalCloser<bool> close) -> Gtk::Widget* {
    // A managed widget belongs to the container that takes it in, so nothing here deletes it.
    auto* body = Gtk::manage(new DocumentQrDialog(title, link, [close] { close(true); }));
    // Puts the first focus on "Close", so the dialog can be dismissed from the keyboard straight
    // away.
    markAutofocus(body->closeButton());
    return body;
  });
}

}  // namespace qv
