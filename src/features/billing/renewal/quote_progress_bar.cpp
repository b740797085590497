/*
 * Draws an endless sweeping segment over a plain track. Mapping the widget starts a frame callback
 * that only asks for a redraw; on_draw works out the position from the time since mapping, so
 * speed does not depend on the frame rate.
 */
#include "features/billing/renewal/quote_progress_bar.h"

#include <cmath>

#include "ui/kit/app_palette.h"

namespace qv {

namespace {

constexpr double kSweepSeconds = 1.2;
constexpr double kSegmentShare = 0.35;

void setSource(const Cairo::RefPtr<Cairo::Context>& cr, Argb colour) {
  cr->set_source_rgba(colour.red() / 255.0, colour.green() / 255.0, colour.blue() / 255.0, colour.alpha() / 255.0);
}

}  // namespace

QuoteProgressBar::QuoteProgressBar() {
  set_name("QuoteProgressBar");
  set_size_request(-1, kHeight);
}

QuoteProgressBar::~QuoteProgressBar() {
  // Covers a bar destroyed without on_unmap having cleared the callback, which captures this.
  if (tick_ != 0) remove_tick_callback(tick_);
}

void QuoteProgressBar::on_map() {
  Gtk::DrawingArea::on_map();
  startedUs_ = g_get_monotonic_time();
  if (tick_ == 0) {
    tick_ = add_tick_callback([this](const Glib::RefPtr<Gdk::FrameClock>&) {
      queue_draw();
      // Returning true keeps the callback running for the next frame.
      return true;
    });
  }
}

void QuoteProgressBar::on_unmap() {
  if (tick_ != 0) remove_tick_callback(tick_);
  tick_ = 0;
  Gtk::DrawingArea::on_unmap();
}

bool QuoteProgressBar::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  const AppPalette& palette = paletteOf(*this);
  const double width = get_allocated_width();
  const double height = get_allocated_height();
  setSource(cr, palette.border);
  cr->rectangle(0, 0, width, height);
  cr->fill();
  const double seconds = static_cast<double>(g_get_monotonic_time() - startedUs_) / 1e6;
  const double phase = std::fmod(seconds / kSweepSeconds, 1.0);
  const double segment = width * kSegmentShare;
  // Starts fully off the left edge and ends fully off the right: at width 200 the segment is 70,
  // so x runs from -70 to 200 and is 65 at half phase.
  const double x = -segment + phase * (width + segment);
  setSource(cr, palette.textPrimary);
  cr->rectangle(x, 0, segment, height);
  cr->fill();
  return true;
}

}  // namespace qv
