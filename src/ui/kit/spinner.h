#pragma once
// The small circular progress indicator of busy buttons and loading rows: an arc that turns
// and breathes, in the given colour or the palette's textPrimary.

#include <memory>
#include <optional>

#include <gtkmm/drawingarea.h>

#include "platform/anim/animation_controller.h"
#include "ui/kit/app_palette.h"
#include "ui/kit/palette_text.h"

namespace qv {

class Spinner : public Gtk::DrawingArea {
 public:
  // One turn of the arc, and one breath of its length.
  static constexpr std::chrono::milliseconds kTurn{1000};
  static constexpr std::chrono::milliseconds kBreath{1333};

  explicit Spinner(double size = 20, double strokeWidth = 2, std::optional<PaletteColour> colour = std::nullopt);
  void setColour(std::optional<PaletteColour> colour);
  double size() const { return size_; }
  double strokeWidth() const { return stroke_; }
  // The colour it draws in now.
  Argb drawColour() const;
  bool spinning() const { return turn_->isAnimating(); }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
  void on_map() override;
  void on_unmap() override;

 private:
  double size_;
  double stroke_;
  std::optional<PaletteColour> colour_;
  std::unique_ptr<anim::AnimationController> turn_;
  std::unique_ptr<anim::AnimationController> breath_;
};

}  // namespace qv
