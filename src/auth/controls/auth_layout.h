#pragma once
// The frame and headings of the sign-in screens: the page, the brand header, the rounded
// tiles with their glow, titles and subtitles.

#include <optional>
#include <string>

#include <gtkmm/bin.h>
#include <gtkmm/box.h>
#include <gtkmm/drawingarea.h>
#include <gtkmm/scrolledwindow.h>

#include "auth/controls/auth_buttons.h"
#include "ui/kit/mono_caption.h"
#include "ui/kit/palette_text.h"

namespace qv {

// Centres its child in a column at most `maxWidth` wide.
class ClampColumn : public Gtk::Bin {
 public:
  explicit ClampColumn(int maxWidth);

 protected:
  void on_size_allocate(Gtk::Allocation& allocation) override;
  void get_preferred_width_vfunc(int& minimum, int& natural) const override;
  void get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const override;
  void get_preferred_height_vfunc(int& minimum, int& natural) const override;
  Gtk::SizeRequestMode get_request_mode_vfunc() const override { return Gtk::SIZE_REQUEST_HEIGHT_FOR_WIDTH; }

 private:
  int maxWidth_;
};

// A page on the palette background: a top bar without title, and a centred, scrolling column
// of limited width holding the child.
class AuthScaffold : public Gtk::Box {
 public:
  static constexpr int kMaxColumnWidth = 440;
  explicit AuthScaffold(Gtk::Widget& child);
  // Where a screen puts its back button.
  Gtk::Box& topBar() { return topBar_; }
  Gtk::ScrolledWindow& scroller() { return scroller_; }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  Gtk::Box topBar_{Gtk::ORIENTATION_HORIZONTAL};
  Gtk::ScrolledWindow scroller_;
  ClampColumn column_{kMaxColumnWidth};
  Gtk::Box padding_{Gtk::ORIENTATION_VERTICAL};
};

// A square tile with rounded corners and a soft glow, holding a letter, an icon or an SVG.
class AuthTile : public Gtk::DrawingArea {
 public:
  struct Look {
    PaletteColour fill = &AppPalette::inverseFill;
    std::optional<PaletteColour> outline;
    PaletteColour content = &AppPalette::onInverse;
    double glow = 0.12;  // strength of the glow, 0 for none
    bool badge = false;  // a check mark badge over the lower right corner
  };
  static constexpr double kTileSize = 64;
  static constexpr double kGlowPad = 14;

  AuthTile(Look look, std::string letter, std::string icon, std::string svgPath);
  ~AuthTile() override;
  const Look& look() const { return look_; }
  bool svgLoaded() const { return svg_ != nullptr; }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  Look look_;
  std::string letter_;
  std::string icon_;
  ::_RsvgHandle* svg_ = nullptr;
};

// The tile with the first letter of the product name.
class BrandMarkTile : public AuthTile {
 public:
  BrandMarkTile();
};

// The product's logo mark, as the kit's splash page names it.
using BrandMark = BrandMarkTile;

// The tile with an icon; a highlighted card is filled with the inverse colour and glows more.
class GlowCard : public AuthTile {
 public:
  GlowCard(const std::string& icon, bool highlighted);
};

enum class BrandIcon { google, telegram };
// The bundled files of a brand icon (icons/brand/ in the assets): its SVG, and the 20 px PNG
// (with its "@2x" beside it) that the sign-in screen's buttons draw, so that the first screen
// of a new user opens no SVG renderer.
std::string brandIconPath(BrandIcon icon);
std::string brandIconPngPath(BrandIcon icon);

// The outlined tile with a brand icon and a check-mark badge over its lower right corner.
class ProviderBadgeTile : public AuthTile {
 public:
  explicit ProviderBadgeTile(const std::string& brandIconFile);
};

// A centred headline.
class AuthTitle : public PaletteLabel {
 public:
  explicit AuthTitle(const std::string& text);
};

// Centred secondary body text; compact makes it smaller.
class AuthSubtitle : public PaletteLabel {
 public:
  explicit AuthSubtitle(const std::string& text, bool compact = false);
};

// The tile, "Quorvane", the headline when given, and the tagline in the mono caption.
class AuthBrandHeader : public Gtk::Box {
 public:
  explicit AuthBrandHeader(std::optional<std::string> headline = std::nullopt);
  const std::string& taglineText() const { return tagline_.plainText(); }

 private:
  BrandMarkTile tile_;
  PaletteLabel product_;
  std::unique_ptr<PaletteLabel> headline_;
  MonoCaption tagline_;
};

}  // namespace qv
