#pragma once
// The thin bar along a price card's foot while its quote is on its way: a segment that sweeps
// across a faint track, moving only while the bar is on screen.

#include <gtkmm/drawingarea.h>

namespace qv {

class QuoteProgressBar : public Gtk::DrawingArea {
 public:
  static constexpr int kHeight = 2;
  QuoteProgressBar();
  ~QuoteProgressBar() override;

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
  void on_map() override;
  void on_unmap() override;

 private:
  guint tick_ = 0;
  gint64 startedUs_ = 0;
};

}  // namespace qv
