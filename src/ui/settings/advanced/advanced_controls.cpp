/*
 * Draws the resolver chip with its colour easing and builds the dialog that makes a noise entry.
 * For the chip, target() works out colours from the palette and the widget's state, refreshLook()
 * decides between easing and jumping to them, and draw() paints a step and remembers it as the
 * start of the next ease. In the dialog, text edits and type changes run through revalidate(),
 * which shows the errors and gives or takes the add button's action. showAddNoiseDialog() puts the
 * dialog in a modal and hands its result back as a future.
 */
#include "ui/settings/advanced/advanced_controls.h"

#include <glibmm/main.h>

#include "ui/kit/dialogs.h"
#include "ui/kit/settings_rows.h"
#include "ui/settings/advanced/advanced_texts.h"
#include "ui/settings/advanced/field_style.h"
#include "ui/settings/advanced/labeled_text_field.h"
#include "ui/settings/validators/tweak_validators.h"

namespace qv {

namespace {

// The order of the choice menu: buildTypeChoice() makes its labels from this array, and the index
// picked is looked up in it again.
constexpr NoiseType kNoiseTypes[] = {NoiseType::rand, NoiseType::str, NoiseType::base64, NoiseType::hex};

PaletteTextStyle fieldLabelStyle() { return {.size = 13.5, .weight = 500, .letterSpacing = -0.1}; }
PaletteTextStyle errorStyle() { return {.size = 12.5, .lineHeight = 1.35, .colour = &AppPalette::danger}; }

void wrapError(PaletteLabel& label) {
  label.set_xalign(0);
  label.set_line_wrap(true);
  // Wrapped at the dialog's width, never asking for more: a dialog that widened when an error
  // appeared would move its fields under the pointer.
  label.set_max_width_chars(1);
  // revalidate() alone decides whether an error shows; without this, show_all_children() would
  // reveal it.
  label.set_no_show_all(true);
}

}  // namespace

// ---- DnsChoiceChip ----

DnsChoiceChip::DnsChoiceChip(std::string label, bool selected, std::function<void()> action)
    : KitButton(std::move(action)), label_(std::move(label)), selected_(selected) {
  set_name("DnsChoiceChip");
  set_halign(Gtk::ALIGN_START);
  set_can_focus(true);
  surface_.setInsets(14, 8);
  surface_.add(label_);
  show_all_children();
  // The value starts at 1.0, the end of an ease, so the chip begins at rest.
  ease_ = std::make_unique<anim::AnimationController>(
      *this, anim::AnimationController::Options{.duration = std::chrono::milliseconds(200), .value = 1.0});
  // Each step blends from from_ to to_: at 0.25 a quarter of the way has been covered. Until the
  // first refreshLook() there are no colours to blend.
  ease_->signalValueChanged().connect([this] {
    if (!from_ || !to_) return;
    const double t = ease_->value();
    draw({lerpArgb(from_->fill, to_->fill, t), lerpArgb(from_->ink, to_->ink, t),
          lerpArgb(from_->outline, to_->outline, t)});
  });
  // Hover, focus and press change the tint.
  signal_state_flags_changed().connect([this](Gtk::StateFlags) { refreshLook(); });
  refreshLook();
}

DnsChoiceChip::~DnsChoiceChip() = default;

void DnsChoiceChip::setSelected(bool selected) {
  if (selected_ == selected) return;
  selected_ = selected;
  refreshLook();
}

void DnsChoiceChip::on_style_updated() {
  KitButton::on_style_updated();
  refreshLook();
}

DnsChoiceChip::Colours DnsChoiceChip::target() const {
  const AppPalette& p = paletteOf(*this);
  const Argb fill = selected_ ? p.inverseFill : p.overlay;
  const Argb ink = selected_ ? p.onInverse : p.textPrimary;
  const auto flags = get_state_flags();
  double tint = 0;
  // Pressed is tested before hovered and focused, because a pressed chip is often hovered too and
  // the stronger tint has to win. The ink takes on the fill's alpha before blending, so a tint
  // changes the colour but not the transparency: a fill of 0x80FFFFFF moves towards 0x80000000 for
  // black ink.
  if (flags & Gtk::STATE_FLAG_ACTIVE)
    tint = 0.12;
  else if (flags & (Gtk::STATE_FLAG_PRELIGHT | Gtk::STATE_FLAG_FOCUSED))
    tint = 0.07;
  // The tint is the label colour laid over the fill at that strength.
  const Argb shown = tint > 0 ? lerpArgb(fill, Argb{(ink.value & 0x00FFFFFFu) | (fill.value & 0xFF000000u)}, tint) : fill;
  // The selected chip has no outline: the border's colour, fully transparent, so it fades.
  const Argb outline = selected_ ? Argb{p.border.value & 0x00FFFFFFu} : p.border;
  return {shown, ink, outline};
}

// The new look is compared with the target of the running ease, not with the colours on screen. A
// state change that leads to the same colours therefore lets the ease go on instead of starting it
// over.
void DnsChoiceChip::refreshLook() {
  const Colours next = target();
  if (to_ && next.fill == to_->fill && next.ink == to_->ink && next.outline == to_->outline) return;
  to_ = next;
  if (!shown_ || !get_mapped()) {
    // Nothing drawn yet, or not on screen: no change to ease.
    ease_->setValue(1.0);
    from_ = next;
    draw(next);
    return;
  }
  // Starting from the colours last drawn avoids a jump when a change interrupts an ease: a chip
  // halfway into its hover tint fades back from that halfway colour.
  from_ = shown_;
  ease_->forward(0.0);
  // Reduced motion lands at once, and may not report a change of value.
  if (!ease_->isAnimating()) draw(next);
}

void DnsChoiceChip::draw(const Colours& colours) {
  // Recorded at every step, since refreshLook() needs the colours on screen at any moment of an
  // ease.
  shown_ = colours;
  surface_.setLook({.fill = PaletteColour(colours.fill), .outline = PaletteColour(colours.outline), .radius = 999});
  label_.setStyle({.size = 13.5, .weight = 600, .colour = PaletteColour(colours.ink)});
  if (auto* a = get_accessible().operator->()) {
    a->set_name(label_.plainText());
    a->set_role(Atk::ROLE_TOGGLE_BUTTON);
  }
}

std::string dnsPresetLabel(DnsProvider provider, const AdvancedTexts& texts) {
  switch (provider) {
    case DnsProvider::cloudflare: return "Cloudflare (1.1.1.1)";
    case DnsProvider::google: return "Google (8.8.8.8)";
    case DnsProvider::quad9: return "Quad9 (9.9.9.9)";
    case DnsProvider::custom: return std::string(texts.customDnsLabel);
  }
  // Reached only by a value outside the enumerators. The switch has no default, so a compiler can
  // warn when a provider is added without a label.
  return std::string(texts.customDnsLabel);
}

// ---- AddNoiseDialog ----

AddNoiseDialog::AddNoiseDialog(const AdvancedTexts& texts, std::function<void(std::optional<NoiseEntry>)> close)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 8),
      texts_(texts),
      close_(std::move(close)),
      packetLabel_(std::string(kNoisePacketLabel), fieldLabelStyle()),
      packetError_(std::string(texts.noisePacketError), errorStyle()),
      delayLabel_(std::string(kNoiseDelayLabel), fieldLabelStyle()),
      delayError_(std::string(texts.rangeError), errorStyle()) {
  set_name("AddNoiseDialog");
  set_size_request(340, -1);
  auto* title = Gtk::manage(new Gtk::Label(std::string(texts.addNoise)));
  title->get_style_context()->add_class("qv-dialog-title");
  title->set_xalign(0);
  pack_start(*title, Gtk::PACK_SHRINK);
  pack_start(typeBox_, Gtk::PACK_SHRINK);
  buildTypeChoice();

  for (auto* label : {&packetLabel_, &delayLabel_}) label->set_xalign(0);
  for (auto* error : {&packetError_, &delayError_}) wrapError(*error);
  for (auto* entry : {&packet_, &delay_}) {
    fieldDecoration(*entry);
    entry->set_hexpand(true);
    // Connected before the default texts are set, so revalidate() already runs while add_ is still
    // null; that is why it checks the pointer.
    entry->signal_changed().connect([this] { revalidate(); });
  }
  packet_.set_name("qv-noise-packet");
  delay_.set_name("qv-noise-delay");
  packet_.set_placeholder_text(std::string(texts.noisePacketHint));
  delay_.set_placeholder_text(std::string(texts.noiseDelayHint));
  packet_.set_text("10-20");
  delay_.set_text("10-16");
  pack_start(packetLabel_, Gtk::PACK_SHRINK);
  pack_start(packet_, Gtk::PACK_SHRINK);
  pack_start(packetError_, Gtk::PACK_SHRINK);
  pack_start(delayLabel_, Gtk::PACK_SHRINK);
  pack_start(delay_, Gtk::PACK_SHRINK);
  pack_start(delayError_, Gtk::PACK_SHRINK);

  auto* actions = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 4));
  actions->set_halign(Gtk::ALIGN_END);
  actions->set_margin_top(4);
  // Both buttons are managed: the box owns them, and cancel_ and add_ only point at them.
  cancel_ = Gtk::manage(new DialogActionButton(std::string(texts.cancel), [this] { close_(std::nullopt); }));
  cancel_->set_name("qv-noise-cancel");
  // Kept as a member because revalidate() takes the action off the button and must be able to give
  // it back. It reads the type and the texts at the time of the press.
  addAction_ = [this] {
    close_(NoiseEntry{.type = type_, .packet = trimmedText(packet_.get_text().raw()),
                      .delay = trimmedText(delay_.get_text().raw())});
  };
  add_ = Gtk::manage(new DialogActionButton(std::string(texts.add), addAction_));
  add_->set_name("qv-noise-add");
  actions->pack_start(*cancel_, Gtk::PACK_SHRINK);
  actions->pack_start(*add_, Gtk::PACK_SHRINK);
  pack_start(*actions, Gtk::PACK_SHRINK);
  markAutofocus(packet_);
  show_all_children();
  // The earlier runs had no add button to act on, so its state is first settled here.
  revalidate();
}

// The idle callback holds this, so a choice still waiting must not run after the dialog has gone.
AddNoiseDialog::~AddNoiseDialog() { pendingChoice_.disconnect(); }

// Replaces the whole row so that it shows type_ as the current choice. There is no row to remove
// on the first call, from the constructor.
void AddNoiseDialog::buildTypeChoice() {
  if (typeChoice_) typeBox_.remove(*typeChoice_);
  std::vector<std::string> labels;
  std::size_t current = 0;
  for (std::size_t i = 0; i < std::size(kNoiseTypes); ++i) {
    labels.emplace_back(toString(kNoiseTypes[i]));
    if (kNoiseTypes[i] == type_) current = i;
  }
  typeChoice_ = Gtk::manage(new ChoiceRowBase("tune", "", labels, current, [this](std::size_t i) {
    // Out of the menu's own handler: the row that opened it is replaced.
    pendingChoice_.disconnect();
    // Returning false ends the idle source after one run. With the earlier one disconnected first,
    // two picks before the loop gets idle leave only the second.
    pendingChoice_ = Glib::signal_idle().connect([this, i] {
      setType(kNoiseTypes[i]);
      return false;
    });
  }));
  typeBox_.pack_start(*typeChoice_, Gtk::PACK_SHRINK);
  typeChoice_->show_all();
}

void AddNoiseDialog::setType(NoiseType type) {
  type_ = type;
  buildTypeChoice();
  // The packet rule depends on the type, so text that passed for the old type may fail for the new
  // one.
  revalidate();
}

// Checks the trimmed texts, the same form that addAction_ hands over, so surrounding blanks
// neither fail a field nor reach the entry.
void AddNoiseDialog::revalidate() {
  const bool packetOk = isValidNoisePacket(type_, trimmedText(packet_.get_text().raw()));
  const bool delayOk = isValidDelayRange(trimmedText(delay_.get_text().raw()));
  setFieldError(packet_, !packetOk);
  setFieldError(delay_, !delayOk);
  packetError_.set_visible(!packetOk);
  delayError_.set_visible(!delayOk);
  // Without an action the button is drawn disabled and takes no press.
  if (add_) add_->setAction(packetOk && delayOk ? addAction_ : std::function<void()>());
}

// The dialog keeps a reference to texts, so the table has to outlive it.
async::Future<std::optional<NoiseEntry>> showAddNoiseDialog(const Gtk::Widget& context, const AdvancedTexts& texts) {
  return showAppDialog<NoiseEntry>(context, [&texts](ModalCloser<NoiseEntry> close) -> Gtk::Widget* {
    return Gtk::manage(new AddNoiseDialog(texts, [close](std::optional<NoiseEntry> entry) { close(entry); }));
  });
}

}  // namespace qv
