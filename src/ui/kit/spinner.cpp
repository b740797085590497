/*
 * Draws a progress arc from two endless animations, one for its rotation and one for its length.
 * Mapping the widget starts both and unmapping stops them, so they do not run while it is off
 * screen. Only the rotation asks for redraws; each draw then reads both values.
 */
#include "ui/kit/spinner.h"

#include <cmath>

#include "platform/anim/repeat_simulation.h"

namespace qv {

Spinner::Spinner(double size, double strokeWidth, std::optional<PaletteColour> colour)
    : size_(size), stroke_(strokeWidth), colour_(colour) {
  const int px = static_cast<int>(std::ceil(size));
  set_size_request(px, px);
  set_halign(Gtk::ALIGN_CENTER);
  set_valign(Gtk::ALIGN_CENTER);
  turn_ = std::make_unique<anim::AnimationController>(*this, anim::AnimationController::Options{});
  breath_ = std::make_unique<anim::AnimationController>(*this, anim::AnimationController::Options{});
  turn_->signalValueChanged().connect([this] { queue_draw(); });
}

Argb Spinner::drawColour() const { return colour_ ? colour_->resolve(*this) : paletteOf(*this).textPrimary; }

void Spinner::setColour(std::optional<PaletteColour> colour) {
  colour_ = colour;
  queue_draw();
}

void Spinner::on_map() {
  Gtk::DrawingArea::on_map();
  // Starting from the present value lets the arc go on from where unmapping stopped it.
  turn_->animateWith(std::make_unique<anim::RepeatSimulation>(0.0, 1.0, kTurn, false, turn_->value()));
  breath_->animateWith(std::make_unique<anim::RepeatSimulation>(0.0, 1.0, kBreath, true, breath_->value()));
}

void Spinner::on_unmap() {
  turn_->stop();
  breath_->stop();
  Gtk::DrawingArea::on_unmap();
}

bool Spinner::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  const double w = get_allocated_width();
  const double h = get_allocated_height();
  // Half the stroke lies outside the path: size 20 and stroke 2 give radius 9, so the edge stays
  // within 10.
  const double radius = (std::min({w, h, size_}) - stroke_) / 2.0;
  if (radius <= 0) return true;
  // The arc runs between a quarter and three quarters of the circle as it breathes.
  const double sweep = 2 * M_PI * (0.25 + 0.5 * breath_->value());
  // Cairo's zero angle points right; a quarter turn back starts the arc at the top.
  const double start = 2 * M_PI * turn_->value() - M_PI / 2;
  setSourceArgb(cr, drawColour());
  cr->set_line_width(stroke_);
  cr->set_line_cap(Cairo::LINE_CAP_ROUND);
  cr->arc(w / 2, h / 2, radius, start, start + sweep);
  cr->stroke();
  return true;
}

}  // namespace qv
