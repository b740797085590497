#pragma once
// The recurring elements of the routing screens: the notice banner (and the global-mode one),
// the title with its count, the count pill, the small tag, and a category's one-line summary.
// They hold no state and edit nothing.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include <gtkmm/box.h>

#include "features/routing/profile/routing_category.h"
#include "ui/kit/notice_card.h"
#include "ui/kit/palette_text.h"

namespace qv {

class AppL;
class MonoCaption;

// A card with an icon and the text: the amber warning on a warning tint, or an information icon
// in neutral colours with the ordinary border.
class NoticeBanner : public TintedSurface {
 public:
  NoticeBanner(std::string text, bool warning = false);
  bool warning() const { return warning_; }
  const std::string& text() const { return text_.plainText(); }
  PaletteLabel& textLabel() { return text_; }

 private:
  bool warning_;
  Gtk::Box row_{Gtk::ORIENTATION_HORIZONTAL, 10};
  IconGlyph icon_;
  PaletteLabel text_;
};

// The warning banner the routing screens show while the profile's global switch is on.
class GlobalModeBanner : public NoticeBanner {
 public:
  explicit GlobalModeBanner(const AppL& texts);
};

// The number in small medium-weight type in a bordered stadium.
class CountPill : public TintedSurface {
 public:
  explicit CountPill(long long number);
  const std::string& text() const { return label_.plainText(); }

 private:
  PaletteLabel label_;
};

// The title in large bold type, a CountPill beside it for a count of 1 or more, the subtitle
// under it.
class TitleWithCount : public Gtk::Box {
 public:
  TitleWithCount(std::string title, std::optional<std::string> subtitle = std::nullopt,
                 std::optional<long long> count = std::nullopt);
  PaletteLabel& title() { return title_; }
  CountPill* pill() const { return pill_; }
  PaletteLabel* subtitle() const { return subtitle_; }

 private:
  Gtk::Box row_{Gtk::ORIENTATION_HORIZONTAL, 8};
  PaletteLabel title_;
  CountPill* pill_ = nullptr;
  PaletteLabel* subtitle_ = nullptr;
};

// The text as a size-10 mono caption in a muted colour on a 12 % tint of it ("From a set").
class SmallTag : public TintedSurface {
 public:
  explicit SmallTag(std::string text);
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// How a routing screen leaves: back, or on to another route.
struct RoutingScreenNavigation {
  std::function<void()> back;
  std::function<void(const std::string&)> push;
};

// Apps plus domain-list entries.
std::size_t categoryEntryCount(const RoutingCategory& category);
// "Empty", or the apps and the addresses joined by " · ", in the table's plural forms.
std::string categorySummary(const AppL& texts, const RoutingCategory& category);

}  // namespace qv
