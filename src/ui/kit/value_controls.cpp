/*
 * Builds and paints small widgets that show a value: constructors assemble the GTK children, and
 * later events refresh only what changed. In the copyable field a click starts an asynchronous
 * copy; success sets the copied state, which swaps the icon, drives the animation value that
 * on_draw turns into an outline colour, and arms a timer to undo it. The clock label takes its
 * time from a ticker whose callback refreshes the text. The SVG and QR widgets prepare a handle or
 * path before drawing, so on_draw only centres and paints it, or draws nothing when there is none.
 */
#include "ui/kit/value_controls.h"

#include <fmt/format.h>
#include <gdkmm/screen.h>

#include <algorithm>

#include "platform/anim/animation_controller.h"
#include "platform/async/launch.h"
#include "ui/kit/buttons.h"
#include "ui/kit/cairo_extras.h"
#include "ui/kit/fonts.h"
#include "ui/kit/kit_texts.h"
#include "ui/kit/links.h"
#include "ui/kit/motion.h"
#include "ui/kit/painters.h"
#include "ui/kit/svg_renderer.h"
#include "ui/kit/widget_ref.h"

namespace qv {

// The cast drops fractions, so 59.9 s still reads 00:00:59. For 3725 s: 3725 / 3600 = 1, 62 % 60 =
// 2 and 3725 % 60 = 5 give 01:02:05. The width of 2 is a minimum, so longer hours widen the text.
std::string formatElapsedClock(std::chrono::nanoseconds duration) {
  const long long total = std::max<long long>(0, std::chrono::duration_cast<std::chrono::seconds>(duration).count());
  return fmt::format("{:02}:{:02}:{:02}", total / 3600, (total / 60) % 60, total % 60);
}

// ---- InfoTooltip ----

int InfoTooltip::panelWidthFor(int screenWidth) { return std::max(0, std::min(screenWidth - 32, 300)); }

// The title is copied into its label, not moved, because the accessible name below still reads the
// parameter.
InfoTooltip::InfoTooltip(std::string title, std::string body)
    : title_(title, {.size = 12.5, .weight = 700, .lineHeight = 1.3}),
      body_(std::move(body), {.size = 12.5, .lineHeight = 1.45, .colour = &AppPalette::textSecondary}) {
  set_name("InfoTooltip");
  clearButtonChrome(*this, true);
  set_size_request(36, 36);
  set_halign(Gtk::ALIGN_CENTER);
  set_valign(Gtk::ALIGN_CENTER);
  auto* icon = Gtk::manage(new IconGlyph("help_outline", 16, &AppPalette::textMuted));
  icon->set_halign(Gtk::ALIGN_CENTER);
  add(*icon);
  if (auto accessible = get_accessible()) accessible->set_name(title);

  auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 6));
  column->set_margin_start(14);
  column->set_margin_top(12);
  column->set_margin_end(14);
  column->set_margin_bottom(13);
  for (PaletteLabel* label : {&title_, &body_}) {
    label->set_xalign(0);
    label->set_line_wrap(true);
    label->set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
    column->pack_start(*label, Gtk::PACK_SHRINK);
  }
  column->show_all();
  popover_.add(*column);
  popover_.get_style_context()->add_class("qv-info-panel");
  popover_.set_relative_to(*this);
  popover_.set_position(Gtk::POS_BOTTOM);
  // Modal: a click anywhere outside the panel closes it.
  popover_.set_modal(true);
  popover_.set_constrain_to(Gtk::POPOVER_CONSTRAINT_WINDOW);
  signal_clicked().connect([this] {
    if (popover_.get_visible()) {
      popover_.popdown();
      return;
    }
    // The limit follows the window the anchor is in: the desktop's "screen".
    int screenWidth = 480;
    // Read on each opening, so a resized window counts the next time. A 320 px window gives 288;
    // without a toplevel the fallback of 480 gives the full 300.
    if (auto* top = get_toplevel(); top && top->get_is_toplevel()) screenWidth = top->get_allocated_width();
    const int width = panelWidthFor(screenWidth);
    // A tiny natural width stops long text from widening the panel; the labels wrap at the width
    // requested on their column instead.
    title_.set_max_width_chars(1);
    body_.set_max_width_chars(1);
    title_.get_parent()->set_size_request(width, -1);
    popover_.popup();
  });
  show_all_children();
}

// ---- CopyableValueField ----

CopyableValueField::CopyableValueField(CopyableValueContent content)
    : content_(std::move(content)),
      linkIcon_("link", 16, &AppPalette::textMuted),
      text_(content_.display.value_or(content_.value),
            content_.monospace ? PaletteTextStyle{.size = 11.5, .colour = &AppPalette::textSecondary,
                                                  .family = std::string(kMonoFontFamily)}
                               : PaletteTextStyle{.size = 12.5}),
      copyIcon_("content_copy", 17, &AppPalette::textSecondary) {
  set_name("CopyableValueField");
  set_hexpand(true);
  setLook({.fill = PaletteColour(&AppPalette::surfaceHigh), .radius = 14});
  setInsets(12, 4, 4, 4);
  // Must exist before setCopied() runs at the end of this constructor, since that call
  // dereferences it.
  outline_ = std::make_unique<anim::AnimationController>(*this, anim::AnimationController::Options{.duration = kOutlineFade});
  outline_->signalValueChanged().connect([this] { queue_draw(); });
  linkIcon_.set_margin_end(8);
  // Only the shown text is shortened; copy() takes content_.value, so the whole value is copied.
  text_.set_ellipsize(Pango::ELLIPSIZE_END);
  text_.set_single_line_mode(true);
  text_.set_xalign(0);
  row_.pack_start(linkIcon_, Gtk::PACK_SHRINK);
  row_.pack_start(text_, Gtk::PACK_EXPAND_WIDGET);
  if (content_.extra) row_.pack_start(*content_.extra, Gtk::PACK_SHRINK);
  copy_.set_name("qv-copy-value");
  clearButtonChrome(copy_, true);
  copy_.add(copyIcon_);
  const std::string copyLabel = content_.copyLabel.value_or(std::string(kitTextsOf(*this).copy));
  copy_.set_tooltip_text(copyLabel);
  if (auto accessible = copy_.get_accessible()) accessible->set_name(copyLabel);
  copy_.signal_clicked().connect([this] { copy(); });
  row_.pack_start(copy_, Gtk::PACK_SHRINK);
  if (content_.share) {
    share_ = Gtk::manage(new Gtk::Button());
    share_->set_name("qv-share-value");
    clearButtonChrome(*share_, true);
    share_->add(*Gtk::manage(new IconGlyph("ios_share", 17, &AppPalette::inverseFill)));
    share_->set_tooltip_text(content_.shareLabel);
    share_->signal_clicked().connect([this] {
      // The local copy keeps the callable alive while it runs, even if it destroys this field and
      // content_ with it.
      auto share = content_.share;
      share();
    });
    row_.pack_start(*share_, Gtk::PACK_SHRINK);
  }
  add(row_);
  show_all_children();
  setCopied(false);
}

// A copy still awaiting its result then finds its handle false and returns without touching the
// destroyed field.
CopyableValueField::~CopyableValueField() { alive_.invalidate(); }

void CopyableValueField::on_unmap() {
  // Off screen: no reset is owed any more.
  reset_.cancel();
  TintedSurface::on_unmap();
}

void CopyableValueField::copy() {
  const WidgetRef self(*this);
  auto handle = alive_.handle();
  async::spawn([this, self, handle]() -> async::Future<void> {
    auto copying = copyWithToast(*this, content_.value, content_.copiedToast);
    const bool done = co_await copying;
    // The field may have gone during the await, so the handle is tested before any member is used.
    // A failed copy leaves the look unchanged.
    if (!handle || !done || !self.shown()) co_return;
    setCopied(true);
    // Restarts the countdown: a second copy 1000 ms after the first keeps the check until 2800 ms.
    reset_.cancel();
    reset_ = async::Timer::oneShot(kCopiedFor, [this, self] {
      if (self.shown()) setCopied(false);
    });
  });
}

void CopyableValueField::setCopied(bool copied) {
  copied_ = copied;
  copyIcon_.setText(copied ? "check" : "content_copy");
  // This replaces the whole style, so the size is given again and the icon's current family is
  // carried over.
  copyIcon_.setStyle({.size = 17,
                      .colour = copied ? PaletteColour(&AppPalette::success) : PaletteColour(&AppPalette::textSecondary),
                      .family = copyIcon_.textStyle().family});
  const auto d = std::chrono::duration_cast<std::chrono::milliseconds>(motionDuration(*this, kOutlineFade));
  // With no motion the outline jumps to its end value; otherwise it runs towards 1 for copied and
  // back to 0 after.
  if (d.count() == 0) {
    outline_->setValue(copied ? 1 : 0);
  } else if (copied) {
    outline_->animateTo(1, d);
  } else {
    outline_->animateBack(0, d);
  }
  queue_draw();
}

bool CopyableValueField::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  TintedSurface::on_draw(cr);
  // The outline blends border into success, resolved on each draw so a theme change follows.
  drawGuarded(cr, [&] {
    // The half-pixel inset keeps the 1 px stroke inside the widget and on whole pixels: at width
    // 200 the path runs from 0.5 to 199.5 and the stroke covers 0 to 200. The radius matches the
    // fill's 14.
    roundedRectPath(cr, 0.5, 0.5, get_allocated_width() - 1.0, get_allocated_height() - 1.0, 14);
    setSourceArgb(cr, outlineColour());
    cr->set_line_width(1);
    cr->stroke();
  });
  return false;
}

Argb CopyableValueField::outlineColour() const {
  const AppPalette& p = paletteOf(*this);
  return lerpArgb(p.border, p.success, std::clamp(outline_->value(), 0.0, 1.0));
}

// ---- ElapsedTimeText ----

ElapsedTimeText::ElapsedTimeText(std::optional<async::WallTime> start, PaletteTextStyle style,
                                 ElapsedTimeTicker::Options options)
    : PaletteLabel(formatElapsedClock({}), std::move(style)) {
  set_name("ElapsedTimeText");
  set_single_line_mode(true);
  set_ellipsize(Pango::ELLIPSIZE_NONE);
  set_line_wrap(false);
  ticker_ = std::make_unique<ElapsedTimeTicker>(*this, start, [this] { show(); }, options);
  show();
}

// Refreshes at once, so the new start shows without waiting for the next tick.
void ElapsedTimeText::setStart(std::optional<async::WallTime> start) {
  ticker_->setStart(start);
  show();
}

// Updates the text, not the visibility: within this class the name hides Gtk::Widget::show().
// Equal text is skipped, as when 5.2 s and 5.9 s both read 00:00:05.
void ElapsedTimeText::show() {
  const std::string text = formatElapsedClock(ticker_->elapsed());
  if (text != plainText()) setText(text);
}

// ---- SvgAssetIcon ----

SvgAssetIcon::SvgAssetIcon(const std::string& path, double size) : size_(size) {
  handle_ = svgHandleFromFile(path);
  const int px = static_cast<int>(size);
  set_size_request(px, px);
  set_halign(Gtk::ALIGN_CENTER);
  set_valign(Gtk::ALIGN_CENTER);
}

// The icon owns one reference to the handle and releases it here; a failed load leaves null, which
// g_object_unref does not accept.
SvgAssetIcon::~SvgAssetIcon() {
  if (handle_) g_object_unref(handle_);
}

bool SvgAssetIcon::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  if (!handle_) return false;
  return drawGuarded(cr, [&] {
    const double x = (get_allocated_width() - size_) / 2;
    const double y = (get_allocated_height() - size_) / 2;
    cr->rectangle(x, y, size_, size_);
    cr->clip();
    // The document's own aspect is kept: contained and centred in the square.
    renderSvgDocument(handle_, cr->cobj(), x, y, size_, size_);
  });
}

// ---- QrCodeImage ----

QrCodeImage::QrCodeImage(std::string text, double size, std::optional<std::string> label)
    : text_(std::move(text)), size_(size) {
  set_name("QrCodeImage");
  set_halign(Gtk::ALIGN_CENTER);
  set_valign(Gtk::ALIGN_CENTER);
  if (auto accessible = get_accessible()) {
    if (label) {
      accessible->set_name(*label);
    } else {
      // Without a label the image is marked redundant for assistive technology.
      accessible->set_role(Atk::ROLE_REDUNDANT_OBJECT);
    }
  }
  rebuild();
}

void QrCodeImage::setText(std::string text) {
  if (text == text_) return;
  text_ = std::move(text);
  rebuild();
}

// Runs once from the constructor and again for each different text. builds_ also counts attempts
// that yield no path.
void QrCodeImage::rebuild() {
  ++builds_;
  path_ = buildQrPath(text_);
  // The requested size can switch between 0 and size_ as texts change, hence a new layout as well
  // as a redraw.
  const int px = path_ ? static_cast<int>(size_) : 0;
  set_size_request(px, px);
  queue_resize();
  queue_draw();
}

bool QrCodeImage::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  if (!path_) return false;
  return drawGuarded(cr, [&] {
    // Centres the square in a larger allocation: size 200 in a width of 260 starts at x = 30.
    const double x = (get_allocated_width() - size_) / 2;
    const double y = (get_allocated_height() - size_) / 2;
    cr->translate(x, y);
    QrPathPainter{&*path_}.paint(cr, size_, size_);
  });
}

}  // namespace qv
