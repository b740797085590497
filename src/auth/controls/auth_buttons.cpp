/*
 * Builds the sign-in buttons and links on one GTK button base that stores an action and runs it on
 * a click. Sensitivity and colours are derived state: a setter changes the action or the busy
 * flag, then the virtual refreshLook() recomputes the look from those fields. Constructors fill
 * the fields directly and call refreshLook() once at the end, when the child widgets exist. The
 * two ready-made links give their base no action, set it in their own body, and reread their
 * caption when their place in the widget tree changes.
 */
#include "auth/controls/auth_buttons.h"

#include "auth/controls/auth_texts.h"
#include "ui/kit/mono_caption.h"
#include "ui/kit/png_icon.h"
#include "ui/kit/svg_renderer.h"
#include "ui/kit/toast.h"

namespace qv {

void setLinkPadding(Gtk::Widget& content) {
  content.set_margin_start(8);
  content.set_margin_end(8);
  content.set_margin_top(6);
  content.set_margin_bottom(6);
}

// refreshLook() is not called here: during base construction the call would not reach the
// subclass, so each subclass calls it at the end of its own constructor.
AuthButtonBase::AuthButtonBase() {
  get_style_context()->add_class("qv-auth-plain");
  set_relief(Gtk::RELIEF_NONE);
  signal_clicked().connect([this] { press(); });
}

// An empty function is allowed and takes the action away; the subclasses that override
// refreshLook() then turn insensitive.
void AuthButtonBase::setAction(std::function<void()> action) {
  action_ = std::move(action);
  refreshLook();
}

// Only the action is checked here, not busy. Clicks on a busy button are held back by the
// insensitive state that refreshLook() sets, which does not stop a direct call from code.
void AuthButtonBase::press() {
  if (action_) {
    auto action = action_;  // the action may replace this button's action
    action();
  }
}

namespace {
constexpr Argb kWhite{0xFFFFFFFFu};
// The danger fill keeps a white label in both palettes; the inverse fill turns with the palette.
PaletteColour onFill(AuthPrimaryButton::Tone tone) {
  return tone == AuthPrimaryButton::Tone::danger ? PaletteColour(kWhite) : PaletteColour(&AppPalette::onInverse);
}
}  // namespace

// The colours come from the `tone` parameter, so label and spinner do not depend on the order of
// the members.
AuthPrimaryButton::AuthPrimaryButton(std::string label, std::function<void()> action, bool busy, Tone tone)
    : tone_(tone),
      label_(std::move(label), PaletteTextStyle{.size = 15, .weight = 600, .colour = onFill(tone)}),
      spinner_(20, 2, onFill(tone)) {
  set_name("AuthPrimaryButton");
  set_hexpand(true);
  surface_.setInsets(22, 0);
  surface_.set_size_request(-1, 52);
  stack_.add(label_, "label");
  stack_.add(spinner_, "busy");
  // A homogeneous stack reserves room for the larger child, so swapping label and spinner does not
  // resize the button.
  stack_.set_homogeneous(true);
  surface_.add(stack_);
  add(surface_);
  // A GtkStack switches only to a child that is already visible, so this has to come before
  // refreshLook().
  show_all_children();
  busy_ = busy;
  action_ = std::move(action);
  refreshLook();
}

void AuthPrimaryButton::setBusy(bool busy) {
  busy_ = busy;
  refreshLook();
}

// Busy and enabled are separate: with an action and busy, the button is insensitive at full fill
// with the spinner; with no action and not busy, it is insensitive at 0.38 opacity with the label.
void AuthPrimaryButton::refreshLook() {
  const bool enabled = hasAction() && !busy_;
  set_sensitive(enabled);
  stack_.set_visible_child(busy_ ? static_cast<Gtk::Widget&>(spinner_) : static_cast<Gtk::Widget&>(label_));
  // Busy keeps the full fill: the spinner says why it does not react.
  const PaletteColour base(tone_ == Tone::danger ? &AppPalette::danger : &AppPalette::inverseFill);
  const PaletteColour fill = enabled || busy_ ? base : base.withOpacity(0.38);
  surface_.setLook({.fill = fill, .radius = 999});
}

AuthSecondaryButton::AuthSecondaryButton(Icon icon, std::string label, bool busy, std::function<void()> action)
    : label_(std::move(label), PaletteTextStyle{.size = 14, .weight = 600, .colour = &AppPalette::textPrimary}) {
  set_name("AuthSecondaryButton");
  set_hexpand(true);
  // The PNG wins when both are given; with neither, the "login" glyph stands in, so icon_ is never
  // null when refreshLook() dereferences it.
  if (!icon.pngPath.empty()) {
    icon_ = std::make_unique<PngIcon>(icon.pngPath, 20);
  } else {
    icon_ = std::make_unique<IconGlyph>(icon.glyph.empty() ? "login" : icon.glyph, 20, &AppPalette::textPrimary);
  }
  lead_.add(*icon_, "icon");
  lead_.add(spinner_, "busy");
  lead_.set_homogeneous(true);
  row_.set_halign(Gtk::ALIGN_CENTER);
  row_.pack_start(lead_, Gtk::PACK_SHRINK);
  row_.pack_start(label_, Gtk::PACK_SHRINK);
  surface_.setInsets(18, 0);
  surface_.set_size_request(-1, 52);
  surface_.add(row_);
  add(surface_);
  show_all_children();
  busy_ = busy;
  action_ = std::move(action);
  refreshLook();
}

void AuthSecondaryButton::setBusy(bool busy) {
  busy_ = busy;
  refreshLook();
}

void AuthSecondaryButton::setPressableWhileBusy(bool pressable) {
  pressableWhileBusy_ = pressable;
  refreshLook();
}

// Pressable while busy still needs an action. With an action, busy and the flag set, the spinner
// shows and clicks get through; without the flag the button keeps its strong outline and full
// label but is insensitive.
void AuthSecondaryButton::refreshLook() {
  const bool enabled = hasAction() && (!busy_ || pressableWhileBusy_);
  set_sensitive(enabled);
  lead_.set_visible_child(busy_ ? static_cast<Gtk::Widget&>(spinner_) : *icon_);
  surface_.setLook({.fill = PaletteColour(&AppPalette::surface),
                    .outline = enabled || busy_ ? PaletteColour(&AppPalette::borderStrong) : PaletteColour(&AppPalette::border),
                    .radius = 999});
  label_.set_opacity(enabled || busy_ ? 1.0 : 0.5);
}

AuthTextLink::AuthTextLink(std::string label, PaletteColour colour, std::function<void()> action, double size)
    : colour_(colour), label_(std::move(label), PaletteTextStyle{.size = size, .weight = 600, .colour = colour}) {
  set_name("AuthTextLink");
  setLinkPadding(label_);
  add(label_);
  label_.show();
  action_ = std::move(action);
  refreshLook();
}

// colour_ keeps the colour given at construction and is not overwritten by the faint one, so
// setting an action again brings it back.
void AuthTextLink::refreshLook() {
  set_sensitive(hasAction());
  PaletteTextStyle style = label_.textStyle();
  style.colour = hasAction() ? colour_ : PaletteColour(&AppPalette::textFaint);
  label_.setStyle(style);
}

class AuthOrDivider::HairLine : public Gtk::DrawingArea {
 public:
  HairLine() {
    set_size_request(-1, 1);
    set_hexpand(true);
    set_valign(Gtk::ALIGN_CENTER);
  }

 protected:
  // The palette is looked up on each draw, so no colour is stored that could go stale.
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
    setSourceArgb(cr, paletteOf(*this).border);
    cr->rectangle(0, 0, get_allocated_width(), 1);
    cr->fill();
    return true;
  }
};

AuthOrDivider::AuthOrDivider(const std::string& caption) : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12) {
  set_name("AuthOrDivider");
  left_ = std::make_unique<HairLine>();
  right_ = std::make_unique<HairLine>();
  caption_ = std::make_unique<MonoCaption>(caption);
  pack_start(*left_, Gtk::PACK_EXPAND_WIDGET);
  pack_start(*caption_, Gtk::PACK_SHRINK);
  pack_start(*right_, Gtk::PACK_EXPAND_WIDGET);
  show_all_children();
}

const std::string& AuthOrDivider::captionText() const { return caption_->plainText(); }

AuthIconLink::AuthIconLink(std::string icon, std::string label, PaletteColour colour, std::function<void()> action,
                           double size)
    : colour_(colour),
      icon_(std::move(icon), size + 3, colour),
      label_(std::move(label), PaletteTextStyle{.size = size, .weight = 500, .colour = colour}) {
  setLinkPadding(row_);
  row_.pack_start(icon_, Gtk::PACK_SHRINK);
  row_.pack_start(label_, Gtk::PACK_SHRINK);
  add(row_);
  row_.show_all();
  action_ = std::move(action);
  refreshLook();
}

void AuthIconLink::refreshLook() {
  set_sensitive(hasAction());
  const PaletteColour colour = hasAction() ? colour_ : PaletteColour(&AppPalette::textFaint);
  PaletteTextStyle style = label_.textStyle();
  style.colour = colour;
  label_.setStyle(style);
  PaletteTextStyle iconStyle = icon_.textStyle();
  iconStyle.colour = colour;
  icon_.setStyle(iconStyle);
}

TechnicalLogLink::TechnicalLogLink(std::function<void(const std::string&)> push)
    : AuthIconLink("receipt_long", std::string(authTexts.en.technicalLog), &AppPalette::textMuted, nullptr, 12.5),
      push_(std::move(push)) {
  set_name("TechnicalLogLink");
  set_halign(Gtk::ALIGN_CENTER);
  // The English caption from the initialiser stands until the link is placed; the lookup starts
  // from this widget, so it is repeated when the hierarchy changes.
  signal_hierarchy_changed().connect([this](Gtk::Widget*) { label().setText(std::string(authTextsOf(*this).technicalLog)); });
  // The link has an action even when push_ is empty, so it stays enabled and a press then does
  // nothing.
  setAction([this] {
    if (push_) push_(kTechnicalLogRoute);
  });
}

OpenMailLink::OpenMailLink(MailAppHandle handle)
    : AuthTextLink(std::string(authTexts.en.openMail), &AppPalette::textSecondary, nullptr), handle_(std::move(handle)) {
  set_name("OpenMailLink");
  signal_hierarchy_changed().connect([this](Gtk::Widget*) { label().setText(std::string(authTextsOf(*this).openMail)); });
  // The press does not wait for the result; open() catches a failure of the handle itself, so
  // there is nothing to report back here.
  setAction([this] {
    auto work = open();
    (void)work;
  });
}

// An empty handle, a false answer and an exception all leave `opened` false and end in the same
// toast. Without a toast service the failure stays silent.
async::Future<void> OpenMailLink::open() {
  auto alive = alive_.handle();
  // The toast service may outlive this link: taken before the wait.
  const auto toasts = maybeToastsOf(*this);
  // Copied into the coroutine's own frame for the same reason: finding the text needs this widget,
  // and after the wait only locals are used.
  const std::string noMailApp(authTextsOf(*this).noMailApp);
  bool opened = false;
  try {
    if (handle_) {
      auto asked = handle_();
      opened = co_await asked;
    }
  } catch (...) {
    // A platform error, a missing handler or an empty answer: no mail application.
    opened = false;
  }
  if (!opened && toasts) showToast(*toasts, noMailApp);
  (void)alive;
}

void drawSvgHandle(const Cairo::RefPtr<Cairo::Context>& cr, ::_RsvgHandle* handle, double x, double y, double size) {
  renderSvgDocument(handle, cr->cobj(), x, y, size, size);
}

}  // namespace qv
