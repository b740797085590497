#pragma once
// Badges, pills, flags and the caption and figure texts of the kit.
//
//   row.pack_start(*Gtk::manage(new CounterBadge(unread)));          // "99+" from 100 on
//   row.pack_start(*Gtk::manage(new StatusPill({.text = t, .colour = &AppPalette::success, .dot = true})));

#include <memory>
#include <optional>
#include <string>

#include <gtkmm/box.h>
#include <gtkmm/drawingarea.h>

#include "ui/kit/mono_caption.h"
#include "ui/kit/notice_card.h"
#include "ui/kit/palette_text.h"
#include "ui/kit/spinner.h"

namespace qv {

class RollingText;

// The count in decimal up to 99, "99+" from 100 on.
std::string counterBadgeText(long long count);

// A stadium in inverseFill with the count's text (11.5 px, weight 700, onInverse).
class CounterBadge : public TintedSurface {
 public:
  explicit CounterBadge(long long count);
  void setCount(long long count);
  const std::string& text() const { return label_.plainText(); }

 private:
  PaletteLabel label_;
};

struct StatusPillContent {
  std::string text;
  PaletteColour colour = &AppPalette::textSecondary;
  std::optional<std::string> icon;
  bool dot = false;      // a leading 6 px disc; wins over the icon
  bool neutral = false;  // surfaceHigh with a border outline instead of the colour's tint
};

// A small stadium: a leading dot or icon, then the text, all in the colour.
class StatusPill : public TintedSurface {
 public:
  explicit StatusPill(StatusPillContent content);
  bool showsDot() const { return dot_ != nullptr; }
  bool showsIcon() const { return icon_ != nullptr; }
  const std::string& text() const { return text_.plainText(); }

 private:
  StatusPillContent content_;
  Gtk::Box row_{Gtk::ORIENTATION_HORIZONTAL, 0};
  Gtk::DrawingArea* dot_ = nullptr;
  IconGlyph* icon_ = nullptr;
  PaletteLabel text_;
};

struct IconBadgeOptions {
  std::optional<PaletteColour> colour;
  double size = 40;
  std::optional<double> iconSize;  // 0.47 × size when none
  bool busy = false;
};

// A rounded square (radius 0.3 × size) with an icon, or a spinner while busy; tinted by the
// colour (13 % over surface), or surfaceHigh with a border outline without one.
class IconBadge : public TintedSurface {
 public:
  IconBadge(std::string icon, IconBadgeOptions options);
  bool busy() const { return options_.busy; }
  // The badge's fill on the widget's palette.
  Argb fillColour() const;

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  IconBadgeOptions options_;
};

// A circle (surfaceHigh, 1 px border) holding the emoji flag at 0.55 × size.
class FlagEmoji : public Gtk::DrawingArea {
 public:
  FlagEmoji(std::string emoji, double size);
  const std::string& emoji() const { return emoji_; }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  std::string emoji_;
  double size_;
};

// A mono caption of 11.5 px with 4 px at the sides.
class SectionCaption : public MonoCaption {
 public:
  explicit SectionCaption(std::string text);
};

// A row of one full-width mono caption, 4 px at the sides and 8 px below.
class SectionHeader : public Gtk::Box {
 public:
  explicit SectionHeader(std::string text);
  MonoCaption& caption() { return caption_; }

 private:
  MonoCaption caption_;
};

struct MonoFigureStyle {
  std::optional<PaletteColour> colour;  // textPrimary when none
  double size = 14;
  int weight = 500;
  double letterSpacing = -0.02;  // em
  bool rolling = false;          // changed characters roll
};

// A figure in the kit's monospace style; with the rolling flag shown through RollingText.
class MonoFigure : public Gtk::Box {
 public:
  MonoFigure(std::string text, MonoFigureStyle style = {});
  void setText(const std::string& text);
  const std::string& text() const { return text_; }
  RollingText* rolling() const { return rolling_; }

 private:
  PaletteTextStyle textStyle() const;
  std::string text_;
  MonoFigureStyle style_;
  PaletteLabel* label_ = nullptr;
  RollingText* rolling_ = nullptr;
};

}  // namespace qv
