#pragma once
// A multi-line text field with a limit counted as the service counts it (UTF-16 units).

#include <cstddef>
#include <functional>
#include <string>

#include <gtkmm/cssprovider.h>
#include <gtkmm/overlay.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/textview.h>

#include "ui/kit/palette_text.h"

namespace qv {

// A multi-line text field that takes at most `maxUnits` UTF-16 units, never half a character.
class LimitedTextField : public Gtk::Overlay {
 public:
  LimitedTextField(std::size_t maxUnits, int minLines, int maxLines, const std::string& hint, bool capitalise);
  Gtk::TextView& view() { return view_; }
  std::string text() const;
  void setText(const std::string& text);
  std::size_t units() const;
  // Runs after every change of the text.
  void onChanged(std::function<void()> fn) { changed_ = std::move(fn); }
  void setEnabled(bool enabled);
  void setHint(const std::string& hint);

 private:
  void showHint();
  Glib::RefPtr<Gtk::CssProvider> css_;
  std::size_t maxUnits_;
  Gtk::ScrolledWindow scroller_;
  Gtk::TextView view_;
  PaletteLabel hint_;
  std::function<void()> changed_;
  bool inserting_ = false;
};

}  // namespace qv
