#include "ui/home/quick/traffic_card.h"

#include <gtkmm/window.h>

#include <algorithm>
#include <limits>

#include "connection/controller/connection_controller.h"
#include "core/runner/core_runner_providers.h"
#include "shell/l10n/app_l.h"
#include "shell/l10n/formatters.h"
#include "ui/home/quick/quick_texts.h"

namespace qv {

std::string formatPerSecond(std::int64_t bytes) { return formatPerSecond(bytes, uiIsEnglish() ? *appLEn() : *appLRu()); }

std::string formatPerSecond(std::int64_t bytes, const AppL& texts) {
  return formatByteSize(bytes, texts) + std::string(quickTexts.pick(texts).perSecondSuffix);
}

TrafficReadings zeroTrafficReadings() { return {formatPerSecond(0), formatPerSecond(0), formatByteSize(0)}; }

TrafficReadings trafficReadingsOf(const TrafficSample& sample) {
  if (!sample.valid) {
    const std::string dash(kUnreadableFigure);
    return {dash, dash, dash};
  }
  // Counters of a long session near the top of the range must not wrap into a negative sum.
  std::int64_t total = 0;
  if (__builtin_add_overflow(std::max<std::int64_t>(sample.downTotal, 0), std::max<std::int64_t>(sample.upTotal, 0), &total)) {
    total = std::numeric_limits<std::int64_t>::max();
  }
  return {formatPerSecond(sample.downRate), formatPerSecond(sample.upRate), formatByteSize(total)};
}

bool readingsUnavailable(const TrafficReadings& readings) {
  return readings.download == kUnreadableFigure && readings.upload == kUnreadableFigure &&
         readings.total == kUnreadableFigure;
}

// ---- TrafficCardModel ----

bool TrafficCardModel::onPhase(ConnectionStatus phase) {
  phase_ = phase;
  const bool live = phase == ConnectionStatus::connected || phase == ConnectionStatus::reconnecting;
  const bool changed = live != live_ || (!live && last_);
  live_ = live;
  // A session that ended takes its readings with it: the next one starts from zero.
  if (!live) last_.reset();
  return changed;
}

bool TrafficCardModel::onSample(const TrafficSample& sample) {
  // While reconnecting the readings of the session that is coming back stay as they were.
  if (phase_ != ConnectionStatus::connected) return false;
  auto next = trafficReadingsOf(sample);
  if (last_ == next) return false;
  last_ = std::move(next);
  return true;
}

TrafficReadings TrafficCardModel::shown() const {
  return last_ ? *last_ : zeroTrafficReadings();
}

// ---- TrafficTile ----

TrafficTile::TrafficTile(std::string icon, std::string value, std::string label, PaletteColour colour)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL),
      icon_(std::move(icon), 13, colour),
      value_(std::move(value), MonoFigureStyle{.colour = PaletteColour(&AppPalette::textPrimary), .size = 12.5, .weight = 600}),
      label_(std::move(label), &AppPalette::textMuted, 10) {
  // Tops aligned: a figure whose glyphs come from a taller fallback font must not shift the
  // icons of its neighbours.
  set_halign(Gtk::ALIGN_CENTER);
  set_valign(Gtk::ALIGN_START);
  icon_.set_halign(Gtk::ALIGN_CENTER);
  value_.set_halign(Gtk::ALIGN_CENTER);
  label_.set_halign(Gtk::ALIGN_CENTER);
  value_.set_margin_top(4);
  label_.set_margin_top(3);
  pack_start(icon_, Gtk::PACK_SHRINK);
  pack_start(value_, Gtk::PACK_SHRINK);
  pack_start(label_, Gtk::PACK_SHRINK);
  show_all_children();
}

namespace {

// The 1 px × 26 px line between two tiles, in the border colour.
class TileDivider : public Gtk::DrawingArea {
 public:
  TileDivider() {
    set_size_request(1, 26);
    set_valign(Gtk::ALIGN_CENTER);
    set_margin_start(14);
    set_margin_end(14);
  }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
    setSourceArgb(cr, paletteOf(*this).border);
    cr->paint();
    return true;
  }
};

}  // namespace

// ---- TrafficCard ----

TrafficCard::TrafficCard(state::ProviderContainer& container)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL), container_(container) {
  set_no_show_all(true);
  set_margin_bottom(18);
  row_.set_halign(Gtk::ALIGN_CENTER);
  row_.set_no_show_all(true);
  pack_start(row_, Gtk::PACK_SHRINK);
  unavailable_.setStyle(PaletteTextStyle{.size = 10, .colour = &AppPalette::textMuted});
  unavailable_.set_justify(Gtk::JUSTIFY_CENTER);
  unavailable_.set_line_wrap(true);
  unavailable_.set_margin_top(6);
  unavailable_.set_no_show_all(true);
  pack_start(unavailable_, Gtk::PACK_SHRINK);
  hide();
}

TrafficCard::~TrafficCard() {
  // The listeners go before the widgets they write to.
  sampleWatch_.cancel();
  phaseWatch_.cancel();
}

const QuickTexts& TrafficCard::texts() const { return quickTexts.pick(appLOf(*this)); }

void TrafficCard::on_hierarchy_changed(Gtk::Widget* previousToplevel) {
  Gtk::Box::on_hierarchy_changed(previousToplevel);
  // The texts come from the localization scope, known once the card sits in its window.
  if (!started_ && dynamic_cast<Gtk::Window*>(get_toplevel())) start();
}

void TrafficCard::on_style_updated() {
  Gtk::Box::on_style_updated();
  fixHeight();
}

void TrafficCard::start() {
  started_ = true;
  const QuickTexts& t = texts();
  const auto zero = zeroTrafficReadings();
  download_ = Gtk::manage(new TrafficTile("arrow_downward", zero.download, std::string(t.download), &AppPalette::success));
  upload_ = Gtk::manage(new TrafficTile("arrow_upward", zero.upload, std::string(t.upload), &AppPalette::inverseFill));
  session_ = Gtk::manage(new TrafficTile("swap_vert", zero.total, std::string(t.session), &AppPalette::textSecondary));
  row_.pack_start(*download_, Gtk::PACK_SHRINK);
  row_.pack_start(*Gtk::manage(new TileDivider()), Gtk::PACK_SHRINK);
  row_.pack_start(*upload_, Gtk::PACK_SHRINK);
  row_.pack_start(*Gtk::manage(new TileDivider()), Gtk::PACK_SHRINK);
  row_.pack_start(*session_, Gtk::PACK_SHRINK);
  row_.show_all_children();
  unavailable_.setText(std::string(t.readingsUnavailable));
  sizer_ = std::make_unique<TrafficTile>("arrow_downward", zero.download, std::string(t.download), &AppPalette::success);
  fixHeight();

  // Only the phase is followed of the status, so the card does not rebuild on other changes.
  phaseWatch_ = container_.listen(
      connectionControllerProvider.select([](const VpnStatus& s) { return s.status; }),
      [this](const ConnectionStatus& phase) {
        if (model_.onPhase(phase)) refresh();
      },
      {.fireImmediately = true});
  sampleWatch_ = container_.listen(trafficSamplesProvider, [this](const state::AsyncValue<TrafficSample>& value) {
    // A sample that has not arrived yet (a stream being replaced) changes nothing.
    if (!value.hasData()) return;
    if (model_.onSample(value.value())) refresh();
  });
  refresh();
}

void TrafficCard::fixHeight() {
  if (!sizer_) return;
  int minimum = 0, natural = 0;
  sizer_->get_preferred_height(minimum, natural);
  row_.set_size_request(-1, natural);
}

void TrafficCard::refresh() {
  if (!started_) return;
  if (!model_.live()) {
    hide();
    row_.hide();
    unavailable_.hide();
    return;
  }
  // Each label redraws only its own area when its text changes, so a new sample repaints the
  // three figures and nothing around the card.
  const auto readings = model_.shown();
  download_->setValue(readings.download);
  upload_->setValue(readings.upload);
  session_->setValue(readings.total);
  unavailable_.set_visible(readingsUnavailable(readings));
  row_.show();
  show();
}

}  // namespace qv
