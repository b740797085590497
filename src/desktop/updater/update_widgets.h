#pragma once
// The parts the update screens are built from: the stadium button with an icon that turns
// into a spinner while busy, the progress bar and view of a running install, the action area
// under the update content, and the way to the download page.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <gtkmm/bin.h>
#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/drawingarea.h>
#include <gtkmm/stack.h>

#include "desktop/updater/release/app_release.h"
#include "desktop/updater/update_install.h"
#include "platform/async/alive_token.h"
#include "platform/async/subscription.h"
#include "platform/state/state.h"
#include "ui/kit/notice_card.h"
#include "ui/kit/palette_text.h"
#include "ui/kit/spinner.h"

namespace qv {

struct UpdateButtonStyle {
  bool primary = true;     // inverseFill under onInverse; else surfaceHigh under textPrimary
  double iconSize = 18;
  double spinnerSize = 16;
  double labelSize = 14;
  int height = 48;
};

// A stadium button: an icon (or, while busy, a spinner in its place) and a bold label. Busy
// or without an action it is disabled.
class UpdateButton : public Gtk::Button {
 public:
  UpdateButton(std::string label, std::optional<std::string> icon, std::function<void()> action,
               UpdateButtonStyle style = {});
  void setBusy(bool busy);
  bool busy() const { return busy_; }
  const std::string& labelText() const { return label_.plainText(); }
  bool showingSpinner() const { return busy_ && spinner_ != nullptr; }

 protected:
  void on_clicked() override;

 private:
  void refreshLook();
  std::function<void()> action_;
  UpdateButtonStyle style_;
  TintedSurface surface_;
  Gtk::Box row_{Gtk::ORIENTATION_HORIZONTAL, 8};
  std::unique_ptr<IconGlyph> icon_;
  std::unique_ptr<Spinner> spinner_;
  PaletteLabel label_;
  bool busy_ = false;
};

// A fully rounded bar in inverseFill on surfaceHigh: a travelling segment while the fraction
// is unknown, else the fraction, reached over 250 ms on a linear curve.
class UpdateProgressBar : public Gtk::DrawingArea {
 public:
  explicit UpdateProgressBar(int height);
  void setFraction(std::optional<double> fraction);
  std::optional<double> target() const { return target_; }
  double shown() const { return shown_; }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
  void on_map() override;
  void on_unmap() override;

 private:
  bool tick(const Glib::RefPtr<Gdk::FrameClock>& clock);
  void ensureTicking();
  std::optional<double> target_;
  double shown_ = 0;
  double from_ = 0;
  std::optional<gint64> startedAt_;  // frame time of the current move, µs
  guint tickId_ = 0;
};

// The label of the phase with the percent, the bar, and the details line while downloading.
class UpdateProgressView : public Gtk::Box {
 public:
  explicit UpdateProgressView(bool tv = false);
  void show(const UpdateInstallState& state);
  const std::string& labelText() const { return label_.plainText(); }
  const std::string& percentText() const { return percent_.plainText(); }
  const std::string& detailsText() const { return details_.plainText(); }
  bool showsDetails() const { return details_.get_visible(); }
  UpdateProgressBar& bar() { return bar_; }

 private:
  bool tv_;
  Gtk::Box row_{Gtk::ORIENTATION_HORIZONTAL, 8};
  PaletteLabel label_;
  PaletteLabel percent_;
  UpdateProgressBar bar_;
  PaletteLabel details_;
};

// The phase's label: "Downloading…", "Verifying integrity…", "Launching the installer…",
// else "Preparing…".
std::string progressLabel(const AppL& texts, UpdateInstallPhase phase);

// Opens the release's download address in the desktop's browser when it is an https address;
// answers whether a handler took it (any failure counts as not opened).
async::Future<bool> openDownloadPage(const std::optional<std::string>& installerUrl, const Gtk::Widget* where);

// The bottom of the update content: for a release to fetch by hand the hint and the button to
// the download page; for a self-installing release the progress, the phase's notice and its
// button.
class UpdateActionArea : public Gtk::Box {
 public:
  UpdateActionArea(state::ProviderContainer& container, AppRelease release);
  ~UpdateActionArea() override;
  bool openFailed() const { return openFailed_; }
  UpdateButton* button() const { return button_; }
  UpdateProgressView* progress() const { return progress_; }
  PaletteLabel* notice() const { return notice_; }
  // Runs openDownloadPage and shows its outcome.
  void openDownloadPage();

 protected:
  void on_hierarchy_changed(Gtk::Widget* previous) override;

 private:
  void buildNotify();
  void showInstall(const UpdateInstallState& state);
  void clear();

  state::ProviderContainer& container_;
  AppRelease release_;
  bool openFailed_ = false;
  bool built_ = false;
  PaletteLabel* failedLine_ = nullptr;
  UpdateButton* button_ = nullptr;
  UpdateProgressView* progress_ = nullptr;
  PaletteLabel* notice_ = nullptr;
  std::optional<UpdateInstallPhase> shownPhase_;
  async::Subscription watch_;
  async::AliveToken alive_;
};

// Lays its child out at most `maxWidth` wide, centred, with at least `minMargin` at the sides.
class MaxWidthBin : public Gtk::Bin {
 public:
  MaxWidthBin(int maxWidth, int minMargin);

 protected:
  void on_size_allocate(Gtk::Allocation& allocation) override;
  void get_preferred_width_vfunc(int& minimum, int& natural) const override;
  void get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const override;
  void get_preferred_height_vfunc(int& minimum, int& natural) const override;
  Gtk::SizeRequestMode get_request_mode_vfunc() const override { return Gtk::SIZE_REQUEST_HEIGHT_FOR_WIDTH; }

 private:
  int childWidth(int width) const;
  int maxWidth_;
  int minMargin_;
};

}  // namespace qv
