#include "ui/kit/transform_bin.h"

#include "ui/kit/cairo_extras.h"

#include <algorithm>

namespace qv {

TransformBin::TransformBin() { set_has_window(false); }

void TransformBin::setScale(double scale) {
  if (scale == scale_) return;
  scale_ = scale;
  queue_draw();
}

void TransformBin::setTranslation(double dx, double dy) {
  if (dx == dx_ && dy == dy_) return;
  dx_ = dx;
  dy_ = dy;
  queue_draw();
}

void TransformBin::setRotation(double radians) {
  if (radians == rotation_) return;
  rotation_ = radians;
  queue_draw();
}

void TransformBin::setOpacity(double opacity) {
  opacity = std::clamp(opacity, 0.0, 1.0);
  if (opacity == opacity_) return;
  const bool wasHidden = opacity_ <= 0.0;
  opacity_ = opacity;
  if (wasHidden != (opacity_ <= 0.0)) updateChildVisibility();
  queue_draw();
}

bool TransformBin::isIdentity() const {
  return scale_ == 1.0 && dx_ == 0.0 && dy_ == 0.0 && rotation_ == 0.0 && opacity_ >= 1.0;
}

void TransformBin::on_add(Gtk::Widget* child) {
  Gtk::Bin::on_add(child);
  updateChildVisibility();
}

void TransformBin::updateChildVisibility() {
  // An invisible child is unmapped, so assistive technology does not read it and its own
  // animations do not tick; its allocation stays, so nothing moves when it comes back.
  if (auto* child = get_child()) child->set_child_visible(opacity_ > 0.0);
}

bool TransformBin::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  ++draws_;
  auto* child = get_child();
  if (!child || opacity_ <= 0.0) return false;
  if (isIdentity()) return Gtk::Bin::on_draw(cr);
  // A target that has already failed (a window whose display is going away, a finished
  // surface) makes cairomm throw; the frame is dropped rather than let it reach GTK's C code.
  return drawGuarded(cr, [&] {
    const double w = get_allocated_width();
    const double h = get_allocated_height();
    cr->save();
    const bool layer = opacity_ < 1.0;
    if (layer) cr->push_group();
    cr->translate(w / 2.0 + dx_, h / 2.0 + dy_);
    if (rotation_ != 0.0) cr->rotate(rotation_);
    if (scale_ != 1.0) cr->scale(scale_, scale_);
    cr->translate(-w / 2.0, -h / 2.0);
    propagate_draw(*child, cr);
    if (layer) {
      cr->pop_group_to_source();
      cr->paint_with_alpha(opacity_);
    }
    cr->restore();
  });
}

}  // namespace qv
