/*
 * Implements the input blocks of the sign-in screens around a shared text field: passwords with an
 * eye and a strength meter, a username and an optional referral code. The text lives in a GTK
 * entry buffer passed in by the caller; edits drive the strength meter and the submit button,
 * while validators turn the text into a message. Texts are looked up from the widget itself, so
 * they are applied again once it sits in a window. Parts that come and go, such as the meter, the
 * error banner and the referral field, are shown and hidden explicitly.
 */
#include "auth/controls/auth_fields.h"

#include "auth/controls/auth_texts.h"
#include "auth/controls/validators.h"
#include "shell/l10n/app_l.h"

namespace qv {

namespace {
// The validators need the text table of the field's scope; English outside one.
const AppL& tableOf(const Gtk::Widget& widget) {
  if (const AppL* texts = findAppLOf(widget)) return *texts;
  return *appLEn();
}
}  // namespace

// The action is stored directly and sensitivity is set by hand, because this class does not
// override refreshLook(); a later setAction() would not change whether it can be pressed.
PasswordVisibilityToggle::PasswordVisibilityToggle(bool obscured, std::function<void()> toggle)
    : obscured_(obscured), icon_("visibility_off", 20, &AppPalette::textMuted) {
  set_name("PasswordVisibilityToggle");
  icon_.set_margin_start(4);
  icon_.set_margin_end(4);
  add(icon_);
  icon_.show();
  action_ = std::move(toggle);
  set_sensitive(true);
  refresh();
}

void PasswordVisibilityToggle::setObscured(bool obscured) {
  obscured_ = obscured;
  refresh();
}

// The tooltip depends on the text table in scope, which can differ once the button is placed.
void PasswordVisibilityToggle::on_hierarchy_changed(Gtk::Widget* previousToplevel) {
  AuthButtonBase::on_hierarchy_changed(previousToplevel);
  refresh();
}

// Icon and tooltip point opposite ways: the icon shows the present state, the tooltip names what a
// press will do. Obscured gives "visibility_off" with the "show" text.
void PasswordVisibilityToggle::refresh() {
  icon_.setText(obscured_ ? "visibility_off" : "visibility");
  const AuthTexts& t = authTextsOf(*this);
  set_tooltip_text(std::string(obscured_ ? t.showPassword : t.hidePassword));
}

// The lambda takes `this` while the base is still being built, which works because it is only
// stored here and runs on a press. The field's own state is the source: if it is obscured,
// `hidden` becomes false, the text is revealed and the eye follows. Before setField() a press does
// nothing.
FieldVisibilityToggle::FieldVisibilityToggle()
    : PasswordVisibilityToggle(true, [this] {
        if (!field_) return;
        const bool hidden = !field_->obscured();
        field_->setObscured(hidden);
        setObscured(hidden);
      }) {}

class PasswordStrengthMeter::Bars : public Gtk::DrawingArea {
 public:
  // The bars keep no strength of their own but read it from the meter while drawing. The meter
  // owns them, so the reference lasts as long as they do.
  explicit Bars(PasswordStrengthMeter& meter) : meter_(meter) {
    set_size_request(-1, 4);
    set_hexpand(true);
    set_valign(Gtk::ALIGN_CENTER);
  }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
    const AppPalette& p = paletteOf(*this);
    constexpr double kGap = 6;
    // Two gaps of 6 separate three equal bars: a width of 312 gives bars of 100 starting at 0, 106
    // and 212, so the last one ends at the right edge.
    const double w = (get_allocated_width() - 2 * kGap) / 3;
    const double h = get_allocated_height();
    for (int i = 0; i < 3; ++i) {
      roundedRectPath(cr, i * (w + kGap), 0, w, h, h / 2);
      setSourceArgb(cr, i < meter_.filledBars() ? p.*meter_.barRole() : p.border);
      cr->fill();
    }
    return true;
  }

 private:
  PasswordStrengthMeter& meter_;
};

PasswordStrengthMeter::PasswordStrengthMeter(PasswordStrength strength)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 10), strength_(strength) {
  set_name("PasswordStrengthMeter");
  bars_ = std::make_unique<Bars>(*this);
  pack_start(*bars_, Gtk::PACK_EXPAND_WIDGET);
  pack_start(label_, Gtk::PACK_SHRINK);
  // The minimum width and the right alignment keep the bars from changing length between short
  // labels.
  label_.set_size_request(64, -1);
  label_.set_xalign(1);
  show_all_children();
  refresh();
}

// The enum's numeric value is the bar count, so reordering or inserting values in PasswordStrength
// changes the drawing. A value of 3 fills all the bars.
int PasswordStrengthMeter::filledBars() const { return static_cast<int>(strength_); }

// Returns a pointer to a palette member rather than a colour, so the bars and the label resolve it
// against the palette in force. The last return covers values outside the enumerators.
Argb AppPalette::*PasswordStrengthMeter::barRole() const {
  switch (strength_) {
    case PasswordStrength::empty:
      return &AppPalette::textFaint;
    case PasswordStrength::weak:
      return &AppPalette::danger;
    case PasswordStrength::fair:
      return &AppPalette::warning;
    case PasswordStrength::strong:
      return &AppPalette::inverseFill;
  }
  return &AppPalette::textFaint;
}

void PasswordStrengthMeter::setStrength(PasswordStrength strength) {
  strength_ = strength;
  refresh();
}

void PasswordStrengthMeter::on_hierarchy_changed(Gtk::Widget* previousToplevel) {
  Gtk::Box::on_hierarchy_changed(previousToplevel);
  refresh();
}

// Empty strength leaves the label blank. The bars need an explicit redraw because they only learn
// of the new strength when they paint.
void PasswordStrengthMeter::refresh() {
  const AuthTexts& t = authTextsOf(*this);
  std::string_view text;
  switch (strength_) {
    case PasswordStrength::empty:
      break;
    case PasswordStrength::weak:
      text = t.strengthWeak;
      break;
    case PasswordStrength::fair:
      text = t.strengthFair;
      break;
    case PasswordStrength::strong:
      text = t.strengthStrong;
      break;
  }
  label_.setStyle(PaletteTextStyle{.size = 12, .weight = 600, .colour = barRole()});
  label_.setText(std::string(text));
  bars_->queue_draw();
}

// toggle_ is declared before field_, so it exists when it is passed as the trailing widget; the
// link back to the field has to wait for the body.
NewPasswordField::NewPasswordField(Glib::RefPtr<Gtk::EntryBuffer> controller, bool enabled, std::function<void()> onSubmit)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 8),
      toggle_(Gtk::manage(new FieldVisibilityToggle())),
      field_(AuthTextFieldOptions{.controller = std::move(controller),
                                  .leadingIcon = "lock",
                                  .obscured = true,
                                  .keyboardType = KeyboardType::visiblePassword,
                                  .autofillHints = {"newPassword"},
                                  .enabled = enabled,
                                  .trailing = toggle_,
                                  .onSubmit = std::move(onSubmit),
                                  .keyboardAction = KeyboardAction::done}) {
  set_name("NewPasswordField");
  toggle_->setField(field_);
  // No value means the password passes. The text table is looked up at each check, so the message
  // follows the scope the field is in by then.
  field_.setValidator([this](const std::string& text) -> std::optional<std::string> {
    const auto violation = checkPasswordPolicy(text);
    if (!violation) return std::nullopt;
    return passwordPolicyMessage(tableOf(*this), *violation);
  });
  field_.setLocalizedTexts([](AuthTextField& f) {
    const AuthTexts& t = authTextsOf(f);
    f.setLabel(std::string(t.passwordLabel));
    f.setHelper(std::string(t.passwordHint));
  });
  pack_start(field_, Gtk::PACK_SHRINK);
  pack_start(meter_, Gtk::PACK_SHRINK);
  field_.show();
  // Keeps a show_all() on a parent from revealing the meter; updatePasswordStrength() alone
  // decides when it appears.
  meter_.set_no_show_all(true);
  meter_.hide();
  listenTo(field_.controller());
}

// The buffer is shared and can outlive this widget, and the connected lambda holds a bare `this`,
// so it must be disconnected by hand.
NewPasswordField::~NewPasswordField() { listener_.disconnect(); }

// Dropping the old connection first means that only the current buffer drives the meter.
void NewPasswordField::listenTo(const Glib::RefPtr<Gtk::EntryBuffer>& controller) {
  listener_.disconnect();
  listener_ = controller->property_text().signal_changed().connect([this] { updatePasswordStrength(); });
}

// A null buffer is ignored, and so is the current one. The field is switched before listening,
// because updatePasswordStrength() reads the text through the field.
void NewPasswordField::setController(Glib::RefPtr<Gtk::EntryBuffer> controller) {
  if (!controller || controller == field_.controller()) return;
  field_.setController(controller);
  listenTo(controller);
}

// Edits that stay within one strength stop here. Going from empty to weak shows the meter with its
// label, and clearing the text hides it again.
void NewPasswordField::updatePasswordStrength() {
  const PasswordStrength next = passwordStrength(field_.text());
  if (next == strength_) return;
  strength_ = next;
  meter_.setStrength(next);
  meter_.set_visible(next != PasswordStrength::empty);
}

// The button starts without an action; the closing refresh() gives it one if the buffer already
// holds text and the block is not busy.
CurrentPasswordBlock::CurrentPasswordBlock(Glib::RefPtr<Gtk::EntryBuffer> controller, bool busy,
                                         std::optional<std::string> error, std::function<void()> onSubmit,
                                         std::string submitLabel)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 14),
      busy_(busy),
      onSubmit_(std::move(onSubmit)),
      toggle_(Gtk::manage(new FieldVisibilityToggle())),
      field_(AuthTextFieldOptions{.controller = std::move(controller),
                                  .leadingIcon = "lock",
                                  .obscured = true,
                                  .autofillHints = {"password"},
                                  .enabled = !busy,
                                  .trailing = toggle_,
                                  .onSubmit = [this] { submit(); },
                                  .keyboardAction = KeyboardAction::done,
                                  .onChanged = [this](const std::string&) { refresh(); }}),
      button_(std::move(submitLabel), nullptr, busy) {
  set_name("CurrentPasswordBlock");
  toggle_->setField(field_);
  field_.setLocalizedTexts([](AuthTextField& f) { f.setLabel(std::string(authTextsOf(f).currentPasswordLabel)); });
  pack_start(field_, Gtk::PACK_SHRINK);
  pack_start(bannerSlot_, Gtk::PACK_SHRINK);
  pack_start(button_, Gtk::PACK_SHRINK);
  show_all_children();
  setError(std::move(error));
  refresh();
}

void CurrentPasswordBlock::setBusy(bool busy) {
  busy_ = busy;
  field_.setEnabled(!busy);
  refresh();
}

// Each call replaces the banner, taking the old one out of the slot before destroying it. The slot
// is hidden while empty, since a visible empty child would double the 14 px gap between field and
// button to 28.
void CurrentPasswordBlock::setError(std::optional<std::string> error) {
  if (banner_) {
    bannerSlot_.remove(*banner_);
    banner_.reset();
  }
  if (error) {
    banner_ = std::make_unique<TintedMessageBox>(PaletteColour(&AppPalette::danger), *error, "error_outline");
    bannerSlot_.pack_start(*banner_, Gtk::PACK_SHRINK);
    banner_->show();
  }
  bannerSlot_.set_visible(banner_ != nullptr);
}

bool CurrentPasswordBlock::errorShown() const { return banner_ != nullptr; }

// The field's action key comes here without passing the button, so the conditions are checked
// again instead of relying on the button being disabled.
void CurrentPasswordBlock::submit() {
  if (busy_ || field_.text().empty()) return;
  if (onSubmit_) onSubmit_();
}

// Runs on each text change and busy change. Clearing the text takes the action away and disables
// the button; while busy it also has no action but shows the spinner at full fill.
void CurrentPasswordBlock::refresh() {
  const bool canSubmit = !busy_ && !field_.text().empty();
  button_.setBusy(busy_);
  button_.setAction(canSubmit ? std::function<void()>([this] { submit(); }) : nullptr);
}

namespace {
// ASCII only: an accented letter such as é is not accepted, although it is a letter.
bool isUsernameCharacter(char32_t c) {
  return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9') || c == U'_';
}
}  // namespace

UsernameField::UsernameField(Glib::RefPtr<Gtk::EntryBuffer> controller, bool enabled)
    : AuthTextField(AuthTextFieldOptions{.controller = std::move(controller),
                                         .leadingIcon = "person",
                                         .autofillHints = {"username"},
                                         .enabled = enabled,
                                         .formatters = {allowCharacters(isUsernameCharacter), lengthLimit(kUsernameMaxLength)},
                                         .keyboardAction = KeyboardAction::next}) {
  set_name("UsernameField");
  setValidator([this](const std::string& text) { return validateUsername(tableOf(*this), text); });
  setLocalizedTexts([](AuthTextField& f) {
    const AuthTexts& t = authTextsOf(f);
    f.setLabel(std::string(t.usernameLabel));
    f.setHelper(std::string(t.usernameHint));
  });
}

// expanded_ is declared before field_, so the buffer is inspected before it is moved into the
// field; swapping the two members would test an emptied pointer. A null buffer starts collapsed.
ReferralCodeField::ReferralCodeField(Glib::RefPtr<Gtk::EntryBuffer> controller, bool enabled)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL),
      expanded_(controller && !controller->get_text().empty()),
      enabled_(enabled),
      link_("card_giftcard", std::string(authTexts.en.referralLink), &AppPalette::textSecondary, nullptr),
      field_(AuthTextFieldOptions{.controller = std::move(controller), .leadingIcon = "card_giftcard", .enabled = enabled}) {
  set_name("ReferralCodeField");
  link_.set_halign(Gtk::ALIGN_START);
  field_.setLocalizedTexts([](AuthTextField& f) { f.setLabel(std::string(authTextsOf(f).referralLabel)); });
  signal_hierarchy_changed().connect([this](Gtk::Widget*) { link_.label().setText(std::string(authTextsOf(*this).referralLink)); });
  pack_start(link_, Gtk::PACK_SHRINK);
  pack_start(field_, Gtk::PACK_SHRINK);
  // Link and field take turns, so neither may be revealed by a show_all() on a parent. That also
  // skips the field's own children, which is why they are shown separately below.
  link_.set_no_show_all(true);
  field_.set_no_show_all(true);
  setEnabled(enabled);
  link_.set_visible(!expanded_);
  field_.set_visible(expanded_);
  field_.show_all_children();
}

// Disabling takes the link's action, which makes it insensitive, and leaves the expanded state as
// it is.
void ReferralCodeField::setEnabled(bool enabled) {
  enabled_ = enabled;
  field_.setEnabled(enabled);
  link_.setAction(enabled ? std::function<void()>([this] { expand(); }) : nullptr);
}

// One way only: nothing sets expanded_ back, so a second call returns at once and the field stays
// even if its text is cleared.
void ReferralCodeField::expand() {
  if (!enabled_ || expanded_) return;
  expanded_ = true;
  link_.hide();
  field_.show();
}

}  // namespace qv
