#pragma once
// Small controls that show one value: the info tooltip, the copyable value field, the ticking
// elapsed-time text, SVG asset icons and QR images.
//
//   auto* key = Gtk::manage(new CopyableValueField({.value = link, .copiedToast = texts.copied}));
//   auto* clock = Gtk::manage(new ElapsedTimeText(connectedSince));   // 00:12:07, once a second

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/drawingarea.h>
#include <gtkmm/popover.h>

#include "platform/anim/animation_controller.h"
#include "platform/async/alive_token.h"
#include "platform/async/clock.h"
#include "platform/async/timer.h"
#include "ui/kit/elapsed_time_ticker.h"
#include "ui/kit/notice_card.h"
#include "ui/kit/palette_text.h"
#include "ui/kit/qr_path.h"

struct _RsvgHandle;

namespace qv {

// HH:MM:SS; negative durations count as zero and the hours are never capped (100:00:05).
std::string formatElapsedClock(std::chrono::nanoseconds duration);

// A 36 px circular "?" anchor; a tap opens a panel with the title and the body (at most
// min(screen width − 32, 300) wide), a second tap or a click outside closes it.
class InfoTooltip : public Gtk::Button {
 public:
  InfoTooltip(std::string title, std::string body);
  bool isOpen() const { return popover_.get_visible(); }
  Gtk::Popover& panel() { return popover_; }
  // The panel's width limit for a screen of this width.
  static int panelWidthFor(int screenWidth);

 private:
  Gtk::Popover popover_;
  PaletteLabel title_;
  PaletteLabel body_;
};

struct CopyableValueContent {
  std::string value;                      // what is copied
  std::optional<std::string> display;     // what is shown (the value when none)
  std::string copiedToast;
  bool monospace = false;
  std::optional<std::string> copyLabel;   // "Copy" when none
  std::string shareLabel;
  std::function<void()> share;            // no share button without one
  Gtk::Widget* extra = nullptr;           // a managed widget before the copy button
};

// A value in a rounded box with copy (and share) buttons. A successful copy shows the copied
// look (success outline, a check) for 1800 ms after the last copy.
class CopyableValueField : public TintedSurface {
 public:
  static constexpr std::chrono::milliseconds kCopiedFor{1800};
  static constexpr std::chrono::milliseconds kOutlineFade{160};
  explicit CopyableValueField(CopyableValueContent content);
  ~CopyableValueField() override;
  bool copied() const { return copied_; }
  Gtk::Button& copyButton() { return copy_; }
  Gtk::Button* shareButton() { return share_; }
  const std::string& shownText() const { return text_.plainText(); }

 // The outline now: border, blending into success while copied.
  Argb outlineColour() const;

 protected:
  void on_unmap() override;
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  void copy();
  void setCopied(bool copied);
  CopyableValueContent content_;
  Gtk::Box row_{Gtk::ORIENTATION_HORIZONTAL, 0};
  IconGlyph linkIcon_;
  PaletteLabel text_;
  Gtk::Button copy_;
  IconGlyph copyIcon_;
  Gtk::Button* share_ = nullptr;
  bool copied_ = false;
  async::Timer reset_;
  std::unique_ptr<anim::AnimationController> outline_;
  async::AliveToken alive_;
};

// The time since a start moment as HH:MM:SS, refreshed once a second while the application is
// in front; measured on one line and never cut.
class ElapsedTimeText : public PaletteLabel {
 public:
  explicit ElapsedTimeText(std::optional<async::WallTime> start, PaletteTextStyle style = {.tabularFigures = true},
                           ElapsedTimeTicker::Options options = {});
  void setStart(std::optional<async::WallTime> start);
  ElapsedTimeTicker& ticker() { return *ticker_; }

 private:
  void show();
  std::unique_ptr<ElapsedTimeTicker> ticker_;
};

// An SVG asset scaled to fit a size × size square, centred and clipped to it; nothing when the
// file cannot be read.
class SvgAssetIcon : public Gtk::DrawingArea {
 public:
  SvgAssetIcon(const std::string& path, double size);
  ~SvgAssetIcon() override;
  bool loaded() const { return handle_ != nullptr; }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  double size_;
  ::_RsvgHandle* handle_ = nullptr;
};

// The QR code of a text in opaque black on a size × size square; an empty 0 × 0 box when the
// text cannot be encoded. The path is built again only when the text changes.
class QrCodeImage : public Gtk::DrawingArea {
 public:
  QrCodeImage(std::string text, double size, std::optional<std::string> label = std::nullopt);
  void setText(std::string text);
  bool hasPath() const { return path_.has_value(); }
  int pathBuilds() const { return builds_; }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  void rebuild();
  std::string text_;
  double size_;
  std::optional<QrPath> path_;
  int builds_ = 0;
};

}  // namespace qv
