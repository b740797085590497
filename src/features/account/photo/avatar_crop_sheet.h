#pragma once
// The crop sheet of a new profile photo: the photo under a round mask in a 260 px frame,
// dragged to move and zoomed by the wheel or the slider, then rendered and uploaded on Save.
// The sheet holds its own handle of the decoded image and lets it go when it closes.

#include <gtkmm/box.h>
#include <gtkmm/drawingarea.h>
#include <gtkmm/gesturezoom.h>
#include <gtkmm/scale.h>

#include <exception>
#include <functional>
#include <optional>

#include "auth/controls/auth_buttons.h"
#include "auth/controls/auth_notices.h"
#include "features/account/photo/avatar_image.h"
#include "platform/async/alive_token.h"
#include "platform/async/future.h"
#include "platform/state/state.h"
#include "ui/kit/cards.h"
#include "ui/kit/palette_text.h"

namespace qv {

// The frame: the laid-out image through the transform, clipped to a square with rounded
// corners, the mask over it. A drag pans; the wheel and a pinch zoom about the frame's centre;
// all held so the frame stays covered.
class AvatarCropView : public Gtk::DrawingArea {
 public:
  static constexpr double kCornerRadius = 14;
  static constexpr double kWheelStep = 1.1;

  AvatarCropView(const AvatarImage& image, std::function<void(const CropTransform&)> onChange);
  const CropTransform& transform() const { return transform_; }
  void setTransform(const CropTransform& transform);
  void setInteractive(bool interactive) { interactive_ = interactive; }
  bool interactive() const { return interactive_; }
  // A drag is under way (the button still down).
  bool dragging() const { return dragFrom_.has_value(); }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
  bool on_button_press_event(GdkEventButton* event) override;
  bool on_button_release_event(GdkEventButton* event) override;
  bool on_motion_notify_event(GdkEventMotion* event) override;
  bool on_scroll_event(GdkEventScroll* event) override;

 private:
  const AvatarImage& image_;
  std::function<void(const CropTransform&)> onChange_;
  CropTransform transform_;
  bool interactive_ = true;
  // Applies a zoom from the wheel or a pinch, within the zoom limits.
  void zoomTo(double zoom);

  std::optional<std::pair<double, double>> dragFrom_;
  Glib::RefPtr<Gtk::GestureZoom> pinch_;
  double pinchFrom_ = 1;
};

class AvatarCropSheet : public SheetScrollBody {
 public:
  // `close` ends the sheet with its answer (true after an upload, false on Cancel).
  AvatarCropSheet(state::ProviderContainer& container, AvatarImage image, std::function<void(bool)> close);
  ~AvatarCropSheet() override;

  // Renders the crop, uploads it and reads the user again; a failure stays as the error line.
  async::Future<void> saveCroppedAvatar();

  AvatarCropView& view() { return *view_; }
  Gtk::Scale& zoomSlider() { return slider_; }
  AuthPrimaryButton& saveButton() { return *save_; }
  AuthTextLink& cancelButton() { return *cancel_; }
  bool busy() const { return busy_; }
  const AvatarImage& image() const { return image_; }
  // The error line's text, none while it is hidden.
  std::optional<std::string> errorText() const;
  async::Future<void> lastSave() const { return lastSave_; }

 protected:
  void on_hierarchy_changed(Gtk::Widget* previousToplevel) override;

 private:
  void applyTexts();
  void refresh();
  void onTransformChanged(const CropTransform& transform);
  void onSliderMoved();

  state::ProviderContainer& container_;
  AvatarImage image_;
  std::function<void(bool)> close_;
  bool busy_ = false;
  std::exception_ptr error_;
  bool movingSlider_ = false;

  PaletteLabel title_;
  PaletteLabel hint_;
  AvatarCropView* view_ = nullptr;
  Gtk::Box zoomRow_{Gtk::ORIENTATION_HORIZONTAL, 8};
  IconGlyph zoomOut_{"zoom_out", 22, &AppPalette::textSecondary};
  Gtk::Scale slider_{Gtk::ORIENTATION_HORIZONTAL};
  IconGlyph zoomIn_{"zoom_in", 22, &AppPalette::textSecondary};
  PaletteLabel note_;
  Gtk::Box errorSlot_{Gtk::ORIENTATION_VERTICAL, 0};
  AuthErrorBanner* banner_ = nullptr;
  AuthPrimaryButton* save_ = nullptr;
  AuthTextLink* cancel_ = nullptr;
  async::Future<void> lastSave_ = async::makeReady();
  async::AliveToken alive_;
};

}  // namespace qv
