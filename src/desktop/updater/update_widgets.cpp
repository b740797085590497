/*
 * Maps install states onto widgets and clicks back onto actions. The action area waits until it
 * sits in a window, then either offers the download page or listens to the install provider.
 * States from the provider go through showInstall, which rebuilds the area on a phase change and
 * otherwise hands the counters to the progress view and its bar. Button clicks pass through the
 * idle queue, since an action may lead to such a rebuild. Widget pointers held by the area last
 * until the next rebuild, so a caller must not keep them across phases.
 */
#include "desktop/updater/update_widgets.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <glibmm/main.h>

#include "shell/l10n/app_l.h"
#include "desktop/updater/updater_texts.h"
#include "ui/kit/app_palette.h"
#include "ui/kit/buttons.h"
#include "ui/kit/cairo_extras.h"
#include "ui/kit/links.h"
#include "ui/kit/motion.h"

namespace qv {

// ---- UpdateButton ----

UpdateButton::UpdateButton(std::string label, std::optional<std::string> icon, std::function<void()> action,
                           UpdateButtonStyle style)
    : action_(std::move(action)),
      style_(style),
      label_(std::move(label), {.size = style.labelSize, .weight = 700}) {
  clearButtonChrome(*this);
  set_name("UpdateButton");
  surface_.setInsets(20, 0);
  surface_.set_size_request(-1, style_.height);
  row_.set_halign(Gtk::ALIGN_CENTER);
  row_.set_valign(Gtk::ALIGN_CENTER);
  if (icon) {
    icon_ = std::make_unique<IconGlyph>(*icon, style_.iconSize);
    row_.pack_start(*icon_, Gtk::PACK_SHRINK);
  }
  spinner_ = std::make_unique<Spinner>(style_.spinnerSize, 2);
  // Shown only while busy, whatever show_all of a parent does.
  spinner_->set_no_show_all(true);
  // The icon has to stay hidden while busy in the same way. As show_all now passes over it, the
  // refreshLook at the end of the constructor is what first shows it.
  if (icon_) icon_->set_no_show_all(true);
  row_.pack_start(*spinner_, Gtk::PACK_SHRINK);
  row_.pack_start(label_, Gtk::PACK_SHRINK);
  surface_.add(row_);
  add(surface_);
  show_all();
  spinner_->hide();
  refreshLook();
}

void UpdateButton::setBusy(bool busy) {
  if (busy_ == busy) return;
  busy_ = busy;
  refreshLook();
}

// The idle callback holds its own copy of the action and not the button, so it still runs after
// the button is gone. An action that touches its owner must check for itself that the owner is
// alive.
void UpdateButton::on_clicked() {
  if (busy_ || !action_) return;
  // After the click's own handling: the action may replace this very button.
  Glib::signal_idle().connect_once([action = action_] { action(); });
}

// Derives the whole look from busy_, action_ and style_, so it has to run after a change to them.
// A primary button that turns busy is no longer enabled and so loses its fill as well: it gets
// surfaceHigh, a border and muted text until setBusy(false).
void UpdateButton::refreshLook() {
  const bool enabled = !busy_ && static_cast<bool>(action_);
  set_sensitive(enabled);
  if (icon_) icon_->set_visible(!busy_);
  spinner_->set_visible(busy_);
  const bool filled = style_.primary && enabled;
  const PaletteColour text = filled ? PaletteColour(&AppPalette::onInverse)
                             : enabled ? PaletteColour(&AppPalette::textPrimary)
                                       : PaletteColour(&AppPalette::textMuted);
  // Half the height as radius makes the ends half circles: 24 for the default height of 48.
  surface_.setLook({.fill = filled ? PaletteColour(&AppPalette::inverseFill) : PaletteColour(&AppPalette::surfaceHigh),
                    .outline = filled ? std::nullopt : std::optional<PaletteColour>(&AppPalette::border),
                    .radius = style_.height / 2.0});
  // Only the colour is replaced in the copied style, so the size and weight given to the
  // constructor stay.
  auto labelStyle = label_.textStyle();
  labelStyle.colour = text;
  label_.setStyle(labelStyle);
  if (icon_) {
    auto iconStyle = icon_->textStyle();
    iconStyle.colour = text;
    icon_->setStyle(iconStyle);
  }
  spinner_->setColour(text);
}

// ---- UpdateProgressBar ----

namespace {
// Both are in microseconds, the unit of the frame clock. kMoveMicros is the same 250 ms that
// setFraction passes to motionDuration, so the two change together.
constexpr double kMoveMicros = 250'000;
constexpr double kSweepMicros = 1'400'000;  // one pass of the unknown-progress segment
}  // namespace

UpdateProgressBar::UpdateProgressBar(int height) {
  set_size_request(-1, height);
  set_hexpand(true);
}

void UpdateProgressBar::setFraction(std::optional<double> fraction) {
  if (fraction) fraction = std::clamp(*fraction, 0.0, 1.0);
  // A set startedAt_ means a tick has run since the last reset, so repeating the target must not
  // restart the move. While it is empty, a first nullopt equals the initial target_ and still has
  // to get through to start the sweep.
  if (fraction == target_ && startedAt_) return;
  const bool wasKnown = target_.has_value();
  target_ = fraction;
  if (target_ && (!wasKnown || motionDuration(*this, std::chrono::milliseconds(250)).count() == 0)) {
    shown_ = *target_;  // a first known fraction, or no motion: at once
    startedAt_.reset();
  } else if (target_) {
    // The move begins at the place drawn now, so a new target in mid-move causes no jump. With
    // startedAt_ empty the next tick stamps the start with its own frame time; a callback that is
    // already running takes up the new move.
    from_ = shown_;
    startedAt_.reset();
    ensureTicking();
  }
  if (!target_) ensureTicking();
  queue_draw();
}

void UpdateProgressBar::ensureTicking() {
  // One callback at a time, and none while unmapped. A start refused here is made up for in
  // on_map.
  if (tickId_ != 0 || !get_mapped()) return;
  tickId_ = add_tick_callback(sigc::mem_fun(*this, &UpdateProgressBar::tick));
}

void UpdateProgressBar::on_map() {
  Gtk::DrawingArea::on_map();
  // A known fraction that is already reached needs no frames; a sweep does, and so does a target
  // that changed while the bar was unmapped.
  if (!target_ || shown_ != *target_) ensureTicking();
}

void UpdateProgressBar::on_unmap() {
  // Clearing the id lets the next on_map add a new callback. startedAt_ is kept, so a move under
  // way that stays hidden for longer than 250 ms lands on its target at the first frame back.
  if (tickId_ != 0) remove_tick_callback(tickId_);
  tickId_ = 0;
  Gtk::DrawingArea::on_unmap();
}

bool UpdateProgressBar::tick(const Glib::RefPtr<Gdk::FrameClock>& clock) {
  const gint64 now = clock->get_frame_time();
  if (!startedAt_) startedAt_ = now;
  if (target_) {
    // From 0.3 to 0.6, a frame 125,000 µs after the start has t = 0.5 and shows 0.45. The cap at 1
    // keeps a late frame from overshooting.
    const double t = std::min(1.0, static_cast<double>(now - *startedAt_) / kMoveMicros);
    shown_ = from_ + (*target_ - from_) * t;
    queue_draw();
    if (t >= 1.0) {
      // Returning false makes GTK drop the callback, so the id goes first. A stale one would keep
      // ensureTicking from adding another and have on_unmap remove a callback that no longer
      // exists.
      tickId_ = 0;
      return false;
    }
    return true;
  }
  // Unknown progress: the segment's place comes from the frame time alone.
  shown_ = std::fmod(static_cast<double>(now - *startedAt_), kSweepMicros) / kSweepMicros;
  queue_draw();
  return true;
}

bool UpdateProgressBar::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  drawGuarded(cr, [&] {
    const AppPalette& p = paletteOf(*this);
    const double w = get_allocated_width();
    const double h = get_allocated_height();
    roundedRectPath(cr, 0, 0, w, h, h / 2);
    setSourceArgb(cr, p.surfaceHigh);
    cr->fill();
    double from = 0;
    double to = 0;
    if (target_) {
      to = w * shown_;
    } else if (animationsDisabled(*this)) {
      from = w * 0.3;
      to = w * 0.6;
    } else {
      // A third of the bar travelling from beyond the start to beyond the end.
      const double span = w / 3;
      // On a bar 300 wide the span is 100: phase 0.1 gives 0 to 40, 0.5 gives 100 to 200 and 0.9
      // gives 260 to 300, both ends being cut to the bar.
      from = std::max(0.0, -span + (w + span) * shown_);
      to = std::min(w, (w + span) * shown_);
    }
    // Leaves the lambda alone; on_draw still returns true. A fraction of 0 and the very start of a
    // sweep end here, with just the track painted.
    if (to - from <= 0) return;
    // The clip to the track's shape keeps a fill narrower than the rounded end from showing
    // outside it. save and restore confine the clip to this fill.
    cr->save();
    roundedRectPath(cr, 0, 0, w, h, h / 2);
    cr->clip();
    roundedRectPath(cr, from, 0, to - from, h, h / 2);
    setSourceArgb(cr, p.inverseFill);
    cr->fill();
    cr->restore();
  });
  return true;
}

// ---- UpdateProgressView ----

std::string progressLabel(const AppL& texts, UpdateInstallPhase phase) {
  const auto& t = updaterTexts.pick(texts);
  switch (phase) {
    case UpdateInstallPhase::downloading: return std::string(t.downloading);
    case UpdateInstallPhase::verifying: return std::string(t.verifying);
    case UpdateInstallPhase::launching: return std::string(t.launching);
    default: return std::string(t.preparing);
  }
}

UpdateProgressView::UpdateProgressView(bool tv)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, tv ? 12 : 8),
      tv_(tv),
      label_("", {.size = tv ? 20.0 : 14.0, .weight = 600}),
      percent_("", {.size = tv ? 20.0 : 14.0, .weight = 600, .colour = &AppPalette::textSecondary,
                    .family = std::string("JetBrainsMono"), .tabularFigures = true}),
      bar_(tv ? 10 : 8),
      details_("", {.size = tv ? 16.0 : 12.5, .colour = &AppPalette::textMuted, .family = std::string("JetBrainsMono")}) {
  set_name("UpdateProgressView");
  label_.set_xalign(0);
  label_.set_hexpand(true);
  row_.pack_start(label_, Gtk::PACK_EXPAND_WIDGET);
  row_.pack_end(percent_, Gtk::PACK_SHRINK);
  details_.set_xalign(0);
  // The action area calls show_all after filling the view, which would otherwise reveal these two
  // labels whatever the state says; show(state) decides on them.
  details_.set_no_show_all(true);
  percent_.set_no_show_all(true);
  pack_start(row_, Gtk::PACK_SHRINK);
  pack_start(bar_, Gtk::PACK_SHRINK);
  pack_start(details_, Gtk::PACK_SHRINK);
  show_all();
  details_.hide();
}

// Reads the texts through the widgets above, so the view has to be placed before the call. This
// overload hides Gtk::Widget::show(), which can be reached on this type only by naming the base
// class.
void UpdateProgressView::show(const UpdateInstallState& state) {
  const AppL& texts = appLOf(*this);
  label_.setText(progressLabel(texts, state.phase));
  const auto fraction = downloadFraction(state);
  // Rounded down, so 0.999 reads 99% and 100% waits until the fraction is 1. Without a fraction
  // the label is hidden and the bar sweeps.
  percent_.setText(fraction ? fmt::format("{}%", static_cast<int>(std::floor(*fraction * 100))) : "");
  percent_.set_visible(fraction.has_value());
  bar_.setFraction(fraction);
  // One of the two counters is enough, so bytes received show even while the total is 0. A hidden
  // line keeps its last text, so detailsText() means something only together with showsDetails().
  const bool details = state.phase == UpdateInstallPhase::downloading && (state.received > 0 || state.total > 0);
  if (details) details_.setText(downloadDetailsLine(texts, state));
  details_.set_visible(details);
}

// ---- the download page ----

async::Future<bool> openDownloadPage(const std::optional<std::string>& installerUrl, const Gtk::Widget* where) {
  if (!installerUrl || installerUrl->empty()) co_return false;
  const auto uri = parseLinkUri(*installerUrl);
  if (!uri || uri->scheme != "https") co_return false;
  bool opened = false;
  try {
    auto opening = openExternalLink(*uri, LinkSchemes{"https"}, where);
    opened = co_await opening;
  } catch (...) {
    opened = false;  // a launcher failure is only "not opened"
  }
  co_return opened;
}

// ---- UpdateActionArea ----

UpdateActionArea::UpdateActionArea(state::ProviderContainer& container, AppRelease release)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 10), container_(container), release_(std::move(release)) {
  set_name("UpdateActionArea");
}

UpdateActionArea::~UpdateActionArea() {
  // The listener captures a bare this, so the subscription is let go before the members are
  // destroyed. Invalidating the token then turns away a click still queued in idle and a page
  // opening still in flight.
  watch_ = {};
  alive_.invalidate();
}

void UpdateActionArea::on_hierarchy_changed(Gtk::Widget* previous) {
  Gtk::Box::on_hierarchy_changed(previous);
  // The texts need the localization scope above: built once the area is placed.
  if (built_ || !get_toplevel() || !get_toplevel()->get_is_toplevel()) return;
  built_ = true;
  if (release_.installMode == kInstallModeNotify) {
    buildNotify();
    return;
  }
  // Firing at once fills the area from the current state; otherwise it would stay empty until the
  // next change.
  watch_ = container_.listen(updateInstallProvider, [this](const UpdateInstallState& s) { showInstall(s); },
                             {.fireImmediately = true});
}

void UpdateActionArea::clear() {
  // get_children() returns a list of its own, so removing while looping is fine. The children are
  // managed and go away with their removal, which is why the pointers are cleared right after.
  for (auto* child : get_children()) remove(*child);
  failedLine_ = nullptr;
  button_ = nullptr;
  progress_ = nullptr;
  notice_ = nullptr;
}

void UpdateActionArea::buildNotify() {
  const auto& t = updaterTexts.pick(appLOf(*this));
  auto* hint = Gtk::manage(new PaletteLabel(std::string(t.notifyHint), {.size = 13, .colour = &AppPalette::textMuted}));
  hint->set_xalign(0);
  hint->set_line_wrap(true);
  pack_start(*hint, Gtk::PACK_SHRINK);
  failedLine_ = Gtk::manage(new PaletteLabel(std::string(t.openFailed), {.size = 13, .weight = 600,
                                                                          .colour = &AppPalette::danger}));
  failedLine_->set_xalign(0);
  failedLine_->set_line_wrap(true);
  failedLine_->set_no_show_all(true);
  pack_start(*failedLine_, Gtk::PACK_SHRINK);
  // The button runs its action from idle, by which time the area may be destroyed; the handle is
  // tested before this is used.
  button_ = Gtk::manage(new UpdateButton(std::string(t.openDownloadPage), std::string("open_in_new"),
                                         [this, alive = alive_.handle()] {
                                           if (alive) openDownloadPage();
                                         }));
  pack_start(*button_, Gtk::PACK_SHRINK);
  show_all();
  failedLine_->hide();
}

void UpdateActionArea::openDownloadPage() {
  auto alive = alive_.handle();
  // The qualified name is needed because the member function of the same name hides the free one.
  auto opening = qv::openDownloadPage(release_.installerUrl, this);
  opening.then([this, alive](bool opened) {
    if (!alive) return;
    // A later success hides the line of an earlier failure. Where the area was not built for the
    // download page there is no line, and the outcome is just recorded.
    openFailed_ = !opened;
    if (failedLine_) failedLine_->set_visible(openFailed_);
  }).detach();
}

void UpdateActionArea::showInstall(const UpdateInstallState& state) {
  const auto& texts = appLOf(*this);
  const auto& t = updaterTexts.pick(texts);
  using P = UpdateInstallPhase;
  const bool progress = state.phase == P::preparing || state.phase == P::downloading || state.phase == P::verifying ||
                        state.phase == P::launching;
  // A repeated failure is rebuilt since its reason, and so its text, may differ. For other phases
  // the widgets stay, which keeps the bar's movement going and the cancel button in place while
  // bytes arrive. The empty shownPhase_ of a new area equals no phase, so the first state builds.
  if (shownPhase_ == state.phase && state.phase != P::failed) {
    if (progress_) progress_->show(state);  // the same phase: only the counters moved
    return;
  }
  shownPhase_ = state.phase;
  clear();
  if (progress) {
    progress_ = Gtk::manage(new UpdateProgressView());
    // Packed before show(state), which needs the localization scope above the view.
    pack_start(*progress_, Gtk::PACK_SHRINK);
    progress_->show(state);
  }
  std::optional<std::pair<std::string, PaletteColour>> notice;
  // The button actions capture this notifier and not the area, so a click run from idle after a
  // rebuild touches none of the removed widgets.
  auto install = container_.read(updateInstallProvider.notifier());
  const auto start = [install] { install->startInstall().detach(); };
  switch (state.phase) {
    case P::downloading:
      button_ = Gtk::manage(new UpdateButton(std::string(t.cancelDownload), std::string("close"),
                                             [install] { install->cancelUpdateDownload(); }, {.primary = false}));
      break;
    case P::preparing:
    case P::verifying:
    case P::launching:
    case P::installerOpen:
      if (state.phase == P::installerOpen) notice.emplace(std::string(t.installerOpenNotice), &AppPalette::textSecondary);
      // No label and no action: there is nothing to press in these phases, and the spinner stands
      // for the button's content.
      button_ = Gtk::manage(new UpdateButton("", std::nullopt, {}, {.spinnerSize = 18}));
      button_->setBusy(true);
      break;
    case P::handedOff:
    case P::installerClosed:
      if (state.phase == P::handedOff) {
        notice.emplace(std::string(t.handedOffNotice), &AppPalette::success);
      } else {
        notice.emplace(std::string(t.installerClosedNotice), &AppPalette::warning);
      }
      button_ = Gtk::manage(new UpdateButton(std::string(t.installAgain), std::string("refresh"), start));
      break;
    // These phases share one button and differ in the notice: idle has none, the other two say why
    // nothing is being installed.
    case P::idle:
    case P::permissionNeeded:
    case P::failed:
      if (state.phase == P::permissionNeeded) notice.emplace(std::string(t.permissionNotice), &AppPalette::warning);
      if (state.phase == P::failed) notice.emplace(updateFailureText(texts, state.failure), &AppPalette::danger);
      button_ = Gtk::manage(new UpdateButton(std::string(t.downloadAndInstall), std::string("download"), start));
      break;
  }
  if (notice) {
    notice_ = Gtk::manage(new PaletteLabel(notice->first, {.size = 13, .colour = notice->second}));
    notice_->set_xalign(0);
    notice_->set_line_wrap(true);
    pack_start(*notice_, Gtk::PACK_SHRINK);
  }
  if (button_) pack_start(*button_, Gtk::PACK_SHRINK);
  show_all();
  if (progress_) progress_->show(state);
}

// ---- MaxWidthBin ----

MaxWidthBin::MaxWidthBin(int maxWidth, int minMargin) : maxWidth_(maxWidth), minMargin_(minMargin) {
  set_has_window(false);
}

// With maxWidth 480 and minMargin 16, a width of 1000 gives 480, 300 gives 268, and 20 gives 0
// instead of -12. Measuring and allocating both go through here, so they agree on the width.
int MaxWidthBin::childWidth(int width) const { return std::max(0, std::min(maxWidth_, width - 2 * minMargin_)); }

void MaxWidthBin::on_size_allocate(Gtk::Allocation& allocation) {
  set_allocation(allocation);
  auto* child = get_child();
  if (!child || !child->get_visible()) return;
  Gtk::Allocation box = allocation;
  const int w = childWidth(allocation.get_width());
  // A bin without its own window places its child in the parent's coordinates, so the offset is
  // added to the allocation's x: 260 for a child of 480 in 1000.
  box.set_x(allocation.get_x() + (allocation.get_width() - w) / 2);
  box.set_width(w);
  child->size_allocate(box);
}

void MaxWidthBin::get_preferred_width_vfunc(int& minimum, int& natural) const {
  minimum = natural = 2 * minMargin_;
  if (const auto* child = get_child(); child && child->get_visible()) {
    int m = 0, n = 0;
    child->get_preferred_width(m, n);
    // The child's wishes are capped, so the request stays within maxWidth plus both margins: a
    // natural width of 900 with 480 and 16 asks for 512.
    minimum += std::min(m, maxWidth_);
    natural += std::min(n, maxWidth_);
  }
}

void MaxWidthBin::get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const {
  minimum = natural = 0;
  if (const auto* child = get_child(); child && child->get_visible()) {
    // Measured at the narrowed width the child will really get; at the full width, wrapped text
    // would report too few lines and too little height.
    child->get_preferred_height_for_width(childWidth(width), minimum, natural);
  }
}

void MaxWidthBin::get_preferred_height_vfunc(int& minimum, int& natural) const {
  // Without a given width, the one that leaves the child exactly maxWidth is assumed: 480 + 2 * 16
  // = 512 narrows back to 480.
  get_preferred_height_for_width_vfunc(maxWidth_ + 2 * minMargin_, minimum, natural);
}

}  // namespace qv
