#pragma once
// Surfaces tinted with a tone colour: the rounded box they are drawn on, the message box of
// error and success lines, and the notice card that carries banners and warnings.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtkmm/bin.h>
#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/eventbox.h>

#include "ui/kit/cairo_extras.h"
#include "ui/kit/palette_text.h"

namespace qv {

// A box drawn under its child: a rounded rectangle filled and outlined in palette colours, with
// inner insets around the child.
class TintedSurface : public Gtk::Bin {
 public:
  struct Look {
    std::optional<PaletteColour> fill;
    std::optional<PaletteColour> outline;
    double outlineWidth = 1.0;
    double radius = 14.0;
  };
  TintedSurface();
  explicit TintedSurface(Look look);
  void setLook(Look look);
  const Look& look() const { return look_; }
  // Inner insets (horizontal, vertical) around the child.
  void setInsets(int horizontal, int vertical);
  void setInsets(int start, int top, int end, int bottom);

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
  void on_size_allocate(Gtk::Allocation& allocation) override;
  void get_preferred_width_vfunc(int& minimum, int& natural) const override;
  void get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const override;
  void get_preferred_height_vfunc(int& minimum, int& natural) const override;
  void get_preferred_width_for_height_vfunc(int height, int& minimum, int& natural) const override;
  Gtk::SizeRequestMode get_request_mode_vfunc() const override { return Gtk::SIZE_REQUEST_HEIGHT_FOR_WIDTH; }

 private:
  Look look_;
  int start_ = 0, top_ = 0, end_ = 0, bottom_ = 0;
};

// Tone fill at 8 %, a 1 px tone outline at 40 %, radius 14, insets 14 × 12; an 18 px icon in the
// tone colour, 8 px, and the text (12.5 px, line height 1.35) in the text colour or the tone.
class TintedMessageBox : public TintedSurface {
 public:
  TintedMessageBox(PaletteColour tone, std::string text, std::string icon,
                   std::optional<PaletteColour> textColour = std::nullopt);
  void setText(const std::string& text) { text_.setText(text); }
  const std::string& text() const { return text_.plainText(); }
  PaletteLabel& textLabel() { return text_; }
  IconGlyph& icon() { return icon_; }

 private:
  Gtk::Box row_{Gtk::ORIENTATION_HORIZONTAL, 8};
  IconGlyph icon_;
  PaletteLabel text_;
};

struct NoticeCardOptions {
  std::optional<std::string> title;  // required for the prominent form
  std::optional<PaletteColour> messageColour;
  std::optional<std::string> actionLabel;
  std::function<void()> action;  // none: the action button is disabled
  std::optional<std::string> actionIcon;      // prominent form
  std::vector<Gtk::Widget*> extraChildren;    // prominent form; managed widgets
  std::function<void()> onTap;
  Gtk::Widget* trailing = nullptr;            // standard form; a managed widget
  int marginStart = 0, marginTop = 0, marginEnd = 0, marginBottom = 0;
  bool prominent = false;
};

// Standard: tone fill 12 %, outline 50 %, insets 14 × 12, a 20 px icon, then the title, message
// and a compact action. Prominent: fill 8 %, outline 35 %, insets 16, the icon and title in a
// row, the message in textSecondary, extra children and an elevated action at the end.
class NoticeCard : public Gtk::EventBox {
 public:
  NoticeCard(PaletteColour tone, std::string icon, std::string message, NoticeCardOptions options = {});
  PaletteLabel* title() { return title_.get(); }
  PaletteLabel& message() { return message_; }
  Gtk::Button* actionButton() { return actionButton_.get(); }
  TintedSurface& surface() { return surface_; }
  bool prominent() const { return options_.prominent; }
  // What a tap on the card runs (nothing without a tap action).
  void tap();

 protected:
  bool on_button_release_event(GdkEventButton* event) override;

 private:
  NoticeCardOptions options_;
  TintedSurface surface_;
  Gtk::Box column_{Gtk::ORIENTATION_VERTICAL};
  Gtk::Box row_{Gtk::ORIENTATION_HORIZONTAL};
  IconGlyph icon_;
  std::unique_ptr<PaletteLabel> title_;
  PaletteLabel message_;
  std::unique_ptr<Gtk::Button> actionButton_;
  std::unique_ptr<PaletteLabel> actionLabel_;
};

}  // namespace qv
