/*
 * Draws two options in a rounded track and fades the fill between them when the selection changes.
 * SegmentedChoice owns the selected index and passes it to both segments through applySelection;
 * each segment then sets its colours, its tap action and its fill. A tap only reports its index
 * through onChange_, and the selection stays put until the owner calls setSelected. Fades start
 * once a segment is in a toplevel window; before that a selection is applied at once.
 */
#include "ui/home/quick/segmented_choice.h"

#include <chrono>

#include "ui/kit/motion.h"
#include "ui/kit/notice_card.h"

namespace qv {

namespace {

using namespace std::chrono_literals;

constexpr double kPill = 999;
constexpr auto kFillChange = 200ms;

PaletteTextStyle segmentLabelStyle(bool selected) {
  return PaletteTextStyle{.size = 11.5,
                          .weight = selected ? 700 : 500,
                          .letterSpacing = -0.1,
                          .colour = selected ? PaletteColour(&AppPalette::inverseFill)
                                             : PaletteColour(&AppPalette::textMuted)};
}

}  // namespace

// ---- ChoiceSegment ----

ChoiceSegment::ChoiceSegment(SegmentOption option)
    : KitButton(nullptr), option_(std::move(option)), icon_(option_.icon, 14, &AppPalette::textMuted),
      label_(option_.label, segmentLabelStyle(false)) {
  set_hexpand(true);
  surface_.setLook({.fill = std::nullopt, .outline = std::nullopt, .radius = kPill});
  surface_.setInsets(8, 7);
  label_.set_ellipsize(Pango::ELLIPSIZE_END);
  label_.set_single_line_mode(true);
  label_.set_lines(1);
  content_.set_halign(Gtk::ALIGN_CENTER);
  content_.pack_start(icon_, Gtk::PACK_SHRINK);
  content_.pack_start(label_, Gtk::PACK_EXPAND_WIDGET);
  surface_.add(content_);
  show_all_children();
  // Starting at 1.0 means the fade counts as finished, so the segment rests on its target fill
  // until a change is animated.
  fill_ = std::make_unique<anim::AnimationController>(surface_, anim::AnimationController::Options{.duration = kFillChange, .value = 1.0});
  fill_->signalValueChanged().connect([this] { applyFill(); });
}

ChoiceSegment::~ChoiceSegment() = default;

// Applies the selection, the matching colours and the tap action together. The action is replaced
// on every call, because being selected clears it and a segment that loses the selection needs it
// back.
void ChoiceSegment::setSelected(bool selected, std::function<void()> tap) {
  const bool changed = selected != selected_;
  if (changed && lookKnown_) {
    // Must be read before selected_ changes, since currentFill() derives its target from
    // selected_. In mid-fade it yields the blended colour, so a quick reversal continues from what
    // is on screen instead of jumping.
    from_ = currentFill();
    selected_ = selected;
    if (animationsDisabled(*this)) {
      fill_->setValue(1.0);
    } else {
      fill_->forward(0.0);
    }
  } else {
    selected_ = selected;
  }
  PaletteTextStyle iconStyle = icon_.textStyle();
  iconStyle.colour = selected_ ? PaletteColour(&AppPalette::inverseFill) : PaletteColour(&AppPalette::textMuted);
  icon_.setStyle(iconStyle);
  label_.setStyle(segmentLabelStyle(selected_));
  // The selected option takes no taps at all: pressing it calls nothing.
  setAction(selected_ ? std::function<void()>() : std::move(tap));
  applyFill();
}

// At rest this is the target; during a fade it is a blend from from_. With from_ transparent and
// the controller at 0.25, a segment being selected is a quarter of the way to surfaceRaised.
Argb ChoiceSegment::currentFill() const {
  const Argb target = selected_ ? paletteOf(surface_).surfaceRaised : Argb{0x00000000u};
  if (!fill_->isAnimating()) return target;
  return lerpArgb(from_, target, fill_->value());
}

// Runs on each controller step and at the end of setSelected. A fade needs a fixed blended colour;
// at rest an unselected segment has no fill at all.
void ChoiceSegment::applyFill() {
  std::optional<PaletteColour> fill;
  if (fill_->isAnimating()) {
    fill = PaletteColour(currentFill());
  } else if (selected_) {
    fill = PaletteColour(&AppPalette::surfaceRaised);  // follows a theme change at rest
  }
  surface_.setLook({.fill = fill, .outline = std::nullopt, .radius = kPill});
  surface_.queue_draw();
}

void ChoiceSegment::refreshLook() {
  // The palette is known once the segment sits in its scope; the first look is not animated.
  lookKnown_ = get_toplevel() && get_toplevel()->get_is_toplevel();
}

// ---- SegmentedChoice ----

// The pill-shaped track: as wide as it may be up to 320 px, its options sharing it equally.
class SegmentedChoice::Track : public TintedSurface {
 public:
  Track() : TintedSurface({.fill = PaletteColour(&AppPalette::surfaceHigh), .outline = PaletteColour(&AppPalette::border), .outlineWidth = 1, .radius = kPill}) {
    setInsets(3, 3);
  }

 protected:
  // Asks for 320 px unless the content needs more: a minimum of 200 gives a natural width of 320,
  // a minimum of 350 gives 350. Being centred, the track does not stretch past that in a wider
  // parent, and it can shrink to its minimum.
  void get_preferred_width_vfunc(int& minimum, int& natural) const override {
    TintedSurface::get_preferred_width_vfunc(minimum, natural);
    natural = std::max(minimum, kSegmentedChoiceMaxWidth);
  }
};

SegmentedChoice::SegmentedChoice(std::array<SegmentOption, 2> options, int selected, std::function<void(int)> onChange)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL), selected_(selected == 1 ? 1 : 0), onChange_(std::move(onChange)) {
  track_ = Gtk::manage(new Track());
  track_->set_halign(Gtk::ALIGN_CENTER);
  track_->set_hexpand(true);
  auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL));
  // Gives both options the same width whatever the length of their labels.
  row->set_homogeneous(true);
  for (std::size_t i = 0; i < 2; ++i) {
    segments_[i] = Gtk::manage(new ChoiceSegment(std::move(options[i])));
    row->pack_start(*segments_[i], Gtk::PACK_EXPAND_WIDGET);
  }
  track_->add(*row);
  pack_start(*track_, Gtk::PACK_EXPAND_WIDGET);
  show_all_children();
  applySelection();
}

// An index other than 1 counts as 0. onChange_ is not called here, so an owner can report its
// value back without setting off another request.
void SegmentedChoice::setSelected(int index) {
  index = index == 1 ? 1 : 0;
  if (index == selected_) return;
  selected_ = index;
  applySelection();
}

// Both segments are updated, since one gains the selection as the other loses it. Each action
// captures its own i by value, as the loop variable is gone by the time of a tap.
void SegmentedChoice::applySelection() {
  for (int i = 0; i < 2; ++i) {
    segments_[static_cast<std::size_t>(i)]->setSelected(i == selected_, [this, i] {
      if (onChange_) onChange_(i);
    });
  }
}

}  // namespace qv
