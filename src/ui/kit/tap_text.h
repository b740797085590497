#pragma once
// A wrapped text of styled runs, some of which can be tapped (links, hidden-text spans), drawn
// by a GTK label. Styles become Pango attributes, never markup, so a text from the service
// can hold any character and still shows exactly as written.
//
//   StyledText t;
//   t.append("Read ", base);
//   t.append("the notes", linkStyle, [] { openRichTextLink(href); });
//   auto* view = Gtk::manage(new TapText());
//   view->setStyledText(std::move(t));

#include <gtkmm/eventbox.h>
#include <gtkmm/label.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ui/kit/app_palette.h"

namespace qv {

struct TextRunStyle {
  std::string family;             // empty: the label's own
  std::vector<std::string> fallbackFamilies;
  double size = 0;                // logical pixels; 0: the label's own
  int weight = 0;                 // 0: the label's own
  bool italic = false;
  bool underline = false;
  std::optional<Argb> underlineColour;  // opaque (Pango has no alpha for it)
  bool strikethrough = false;
  std::optional<Argb> colour;
  std::optional<Argb> background;
  double lineHeight = 0;          // a factor of the size; 0: the font's own
  double letterSpacing = 0;       // logical pixels
  bool transparent = false;       // the glyphs take their room but are not drawn
  bool operator==(const TextRunStyle&) const = default;
};

// A blurred smudge drawn where a run's glyphs are (hidden text).
struct TextGlow {
  Argb colour;
  double blurRadius = 7;
  bool operator==(const TextGlow&) const = default;
};

struct StyledText {
  struct Span {
    std::size_t start = 0, end = 0;  // byte offsets
    TextRunStyle style;
  };
  struct Tap {
    std::size_t start = 0, end = 0;
    std::function<void()> onTap;
    std::string accessibleLabel;  // "Reveal hidden text" for a hidden span
  };
  struct Glow {
    std::size_t start = 0, end = 0;
    TextGlow glow;
  };

  std::string text;
  std::vector<Span> spans;
  std::vector<Tap> taps;
  std::vector<Glow> glows;

  // Appends a run; a tap handler makes it tappable (the pointer cursor over it).
  void append(const std::string& run, const TextRunStyle& style, std::function<void()> onTap = {},
              std::string accessibleLabel = {});
  void appendGlowing(const std::string& run, const TextRunStyle& style, TextGlow glow, std::function<void()> onTap,
                     std::string accessibleLabel);
  bool empty() const { return text.empty(); }
};

// The label that draws a StyledText, with its glows and an optional fade of its last line.
class TapLabel : public Gtk::Label {
 public:
  TapLabel();
  void setGlows(std::vector<StyledText::Glow> glows);
  // At most `lines` lines shown (line breaks in the text count too), the last fading out when
  // more follow; 0 for no limit.
  void setFadeAfterLines(int lines);
  int fadeAfterLines() const { return fadeLines_; }
  // Whether lines are hidden below the limit at the current width.
  bool cutOff() const;
  // How many lines are visible at the current width.
  int visibleLineCount() const;

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
  void get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const override;

 private:
  std::vector<StyledText::Glow> glows_;
  int fadeLines_ = 0;
};

class TapText : public Gtk::EventBox {
 public:
  TapText();

  void setStyledText(StyledText text);
  const StyledText& styledText() const { return text_; }
  TapLabel& label() { return label_; }
  // Selectable text keeps its own pointer handling; taps still work.
  void setSelectable(bool selectable);

  // Where the tap target `index` starts on screen, in this widget's coordinates: the middle
  // of its first glyph's line box. None while unrealized or for an index out of range.
  std::optional<std::pair<int, int>> tapPoint(std::size_t index) const;
  // The tap target under a point of this widget, if any.
  std::optional<std::size_t> tapAt(double x, double y) const;
  // Runs the tap target (what a click on it does).
  void tap(std::size_t index);

 private:
  bool onPress(GdkEventButton* event, Gtk::Widget& source);
  bool onRelease(GdkEventButton* event, Gtk::Widget& source);
  bool onMotion(GdkEventMotion* event, Gtk::Widget& source);
  bool onLeave(GdkEventCrossing* event, Gtk::Widget& source);
  void updateCursor(Gtk::Widget& source, bool overTap);
  void updateAccessible();

  StyledText text_;
  TapLabel label_;
  std::optional<std::size_t> pressed_;
  double pressX_ = 0, pressY_ = 0;
  bool pointerShown_ = false;
};

}  // namespace qv
