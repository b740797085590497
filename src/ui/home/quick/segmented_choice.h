#pragma once
// Two options side by side in a pill-shaped track, one of them selected: the home's quick
// switches between the transport modes and between the routing modes. A tap on the other
// option calls the change action with its index; the selected one takes no taps.
//
//   SegmentedChoice choice({{"cable", "TUN"}, {"swap_horiz", "System proxy"}}, 0,
//                          [](int index) { ... });
//   choice.setSelected(1);   // its fill moves over 200 ms

#include <array>
#include <functional>
#include <memory>
#include <string>

#include <gtkmm/box.h>

#include "platform/anim/animation_controller.h"
#include "ui/kit/buttons.h"
#include "ui/kit/palette_text.h"

namespace qv {

struct SegmentOption {
  std::string icon;
  std::string label;
};

inline constexpr int kSegmentedChoiceMaxWidth = 320;

// One option: a fully rounded pill holding its icon and label, filled while selected.
class ChoiceSegment : public KitButton {
 public:
  explicit ChoiceSegment(SegmentOption option);
  ~ChoiceSegment() override;
  void setSelected(bool selected, std::function<void()> tap);
  bool selected() const { return selected_; }
  const std::string& labelText() const { return label_.plainText(); }
  // The fill drawn now (it moves while a change animates).
  Argb currentFill() const;

 protected:
  void refreshLook() override;

 private:
  void applyFill();

  SegmentOption option_;
  bool selected_ = false;
  bool lookKnown_ = false;
  Gtk::Box content_{Gtk::ORIENTATION_HORIZONTAL, 6};
  IconGlyph icon_;
  PaletteLabel label_;
  Argb from_{0x00000000u};
  std::unique_ptr<anim::AnimationController> fill_;
};

class SegmentedChoice : public Gtk::Box {
 public:
  SegmentedChoice(std::array<SegmentOption, 2> options, int selected, std::function<void(int)> onChange);
  void setSelected(int index);
  int selected() const { return selected_; }
  ChoiceSegment& segment(int index) { return *segments_[static_cast<std::size_t>(index)]; }

 private:
  class Track;
  void applySelection();

  int selected_ = 0;
  std::function<void(int)> onChange_;
  Track* track_ = nullptr;
  std::array<ChoiceSegment*, 2> segments_{};
};

}  // namespace qv
