#pragma once
// A container that paints its one child through a Cairo matrix and an opacity: the scale,
// shift and turn of transient effects (press scale, dialog and page transitions), which GTK 3
// widgets cannot do themselves. Only painting changes: the child keeps its allocation and
// receives input where it is laid out. A change repaints and never lays out again. Children
// with windows of their own are drawn by the windowing system and do not follow the matrix.

#include <gtkmm/bin.h>

namespace qv {

class TransformBin : public Gtk::Bin {
 public:
  TransformBin();

  // About the centre of the allocation.
  void setScale(double scale);
  double scale() const { return scale_; }
  void setTranslation(double dx, double dy);
  double translationX() const { return dx_; }
  double translationY() const { return dy_; }
  // Radians, about the centre.
  void setRotation(double radians);
  double rotation() const { return rotation_; }
  // 0…1; at 0 the child is left out (not drawn, not mapped, not announced).
  void setOpacity(double opacity);
  double opacity() const { return opacity_; }

  bool isIdentity() const;
  // Drawn passes since creation: tests see that a change repaints.
  int drawCount() const { return draws_; }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
  void on_add(Gtk::Widget* child) override;

 private:
  void updateChildVisibility();

  double scale_ = 1.0;
  double dx_ = 0.0;
  double dy_ = 0.0;
  double rotation_ = 0.0;
  double opacity_ = 1.0;
  int draws_ = 0;
};

}  // namespace qv
