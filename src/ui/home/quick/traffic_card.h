#pragma once
// The live traffic readings of the session under the home's connect card: download and upload
// rates and the session's total, as three tiles. The card is there only while the session is
// live (connected or reconnecting); while reconnecting it keeps the last readings, and a new
// session starts again from zero.
//
//   auto* card = Gtk::manage(new TrafficCard(container));
//   column.pack_start(*card, Gtk::PACK_SHRINK);

#include <cstdint>
#include <optional>
#include <string>

#include <gtkmm/box.h>
#include <gtkmm/drawingarea.h>

#include "connection/errors/connection_status.h"
#include "core/runner/traffic/traffic_sample.h"
#include "platform/async/subscription.h"
#include "platform/state/state.h"
#include "ui/kit/badges.h"
#include "ui/kit/mono_caption.h"
#include "ui/kit/palette_text.h"

namespace qv {

struct QuickTexts;
class AppL;

// formatByteSize of the count followed by "/s" while the interface is English, else "/с" (the
// language formatByteSize itself follows); with a table, in the table's language.
std::string formatPerSecond(std::int64_t bytes);
std::string formatPerSecond(std::int64_t bytes, const AppL& texts);

// What the three tiles show: download rate, upload rate, session total.
struct TrafficReadings {
  std::string download;
  std::string upload;
  std::string total;
  bool operator==(const TrafficReadings&) const = default;
};

inline constexpr std::string_view kUnreadableFigure = "—";

// The zero rate twice and the zero size: what a session shows before its first sample.
TrafficReadings zeroTrafficReadings();
// The sample's rates and its download plus upload total; "—" three times when its counters
// could not be read.
TrafficReadings trafficReadingsOf(const TrafficSample& sample);
bool readingsUnavailable(const TrafficReadings& readings);

// What the card remembers: it follows the phase and, while connected, the samples.
class TrafficCardModel {
 public:
  // Returns whether what the card shows changed.
  bool onPhase(ConnectionStatus phase);
  bool onSample(const TrafficSample& sample);

  bool live() const { return live_; }
  ConnectionStatus phase() const { return phase_; }
  // The readings to show while live: the remembered ones, else the zero readings.
  TrafficReadings shown() const;
  const std::optional<TrafficReadings>& remembered() const { return last_; }

 private:
  ConnectionStatus phase_ = ConnectionStatus::disconnected;
  bool live_ = false;
  std::optional<TrafficReadings> last_;
};

// A 13 px icon in the tile colour, the value as a figure and the label as a caption under it.
class TrafficTile : public Gtk::Box {
 public:
  TrafficTile(std::string icon, std::string value, std::string label, PaletteColour colour);
  void setValue(const std::string& value) { value_.setText(value); }
  const std::string& value() const { return value_.text(); }
  const std::string& label() const { return label_.plainText(); }

 private:
  IconGlyph icon_;
  MonoFigure value_;
  MonoCaption label_;
};

class TrafficCard : public Gtk::Box {
 public:
  explicit TrafficCard(state::ProviderContainer& container);
  ~TrafficCard() override;

  const TrafficCardModel& model() const { return model_; }
  // Whether the readings and, for unreadable counters, the notice line are on screen.
  bool showsReadings() const { return row_.get_visible(); }
  bool showsUnavailableLine() const { return unavailable_.get_visible(); }
  TrafficTile& downloadTile() { return *download_; }
  TrafficTile& uploadTile() { return *upload_; }
  TrafficTile& sessionTile() { return *session_; }

 protected:
  void on_hierarchy_changed(Gtk::Widget* previousToplevel) override;
  void on_style_updated() override;

 private:
  void start();
  void refresh();
  void fixHeight();
  const QuickTexts& texts() const;

  state::ProviderContainer& container_;
  TrafficCardModel model_;
  bool started_ = false;
  async::Subscription phaseWatch_;
  async::Subscription sampleWatch_;
  Gtk::Box row_{Gtk::ORIENTATION_HORIZONTAL};
  TrafficTile* download_ = nullptr;
  TrafficTile* upload_ = nullptr;
  TrafficTile* session_ = nullptr;
  PaletteLabel unavailable_;
  // Never shown: the Download tile with the zero rate, whose height the row keeps.
  std::unique_ptr<TrafficTile> sizer_;
};

}  // namespace qv
