/*
 * Lets the user frame a photo and saves the chosen square as the account's avatar. The view owns
 * the CropTransform: a drag, wheel or pinch changes it there and reports it to the sheet, which
 * moves the slider, while a slider move goes the other way through setTransform, which reports
 * nothing. Saving turns the transform into a rectangle of image pixels, renders it in a worker,
 * uploads the PNG and reads the user again. While that runs, busy_ keeps the controls still, and
 * refresh() brings the widgets in line with busy_ and error_.
 */
#include "features/account/photo/avatar_crop_sheet.h"

#include <gdk/gdk.h>

#include <algorithm>
#include <cmath>

#include "auth/session/session_controller.h"
#include "features/account/photo/avatar_photo_texts.h"
#include "features/account/security/account_security_api.h"
#include "features/account/security/account_security_texts.h"
#include "platform/async/worker.h"
#include "shell/l10n/app_l.h"
#include "ui/kit/app_palette.h"
#include "ui/kit/painters.h"

namespace qv {

namespace {

constexpr double kDimOpacity = 0.62;
constexpr double kRingOpacity = 0.9;

// Goes clockwise from the top right corner; cairo joins the four arcs with the straight edges.
// Each centre lies r in from two sides, so side 260 and r 14 put the first at (246, 14).
void roundedSquare(const Cairo::RefPtr<Cairo::Context>& cr, double side, double r) {
  cr->begin_new_sub_path();
  cr->arc(side - r, r, r, -M_PI / 2, 0);
  cr->arc(side - r, side - r, r, 0, M_PI / 2);
  cr->arc(r, side - r, r, M_PI / 2, M_PI);
  cr->arc(r, r, r, M_PI, 3 * M_PI / 2);
  cr->close_path();
}

}  // namespace

AvatarCropView::AvatarCropView(const AvatarImage& image, std::function<void(const CropTransform&)> onChange)
    : image_(image), onChange_(std::move(onChange)), transform_(initialCropTransform(image.width(), image.height())) {
  set_name("AvatarCropView");
  set_size_request(static_cast<int>(kCropFrame), static_cast<int>(kCropFrame));
  set_halign(Gtk::ALIGN_CENTER);
  add_events(Gdk::BUTTON_PRESS_MASK | Gdk::BUTTON_RELEASE_MASK | Gdk::BUTTON1_MOTION_MASK | Gdk::SCROLL_MASK |
             Gdk::SMOOTH_SCROLL_MASK);
  set_can_focus(false);
  pinch_ = Gtk::GestureZoom::create(*this);
  // A pinch reports its scale relative to where it began, so the zoom at that moment is kept and
  // multiplied: begun at 2, a scale of 1.5 asks for 3. Multiplying the current zoom instead would
  // compound with each event.
  pinch_->signal_begin().connect([this](GdkEventSequence*) { pinchFrom_ = transform_.scale; });
  pinch_->signal_scale_changed().connect([this](double scale) {
    if (interactive_) zoomTo(pinchFrom_ * scale);
  });
}

// Reports the transform even when the clamp left it unchanged.
void AvatarCropView::zoomTo(double zoom) {
  setTransform(applyCropZoom(transform_, std::clamp(zoom, kCropMinZoom, kCropMaxZoom), image_.width(), image_.height()));
  onChange_(transform_);
}

// Does not call onChange_, so the sheet can set a transform from the slider without being called
// back. An equal transform costs no redraw.
void AvatarCropView::setTransform(const CropTransform& transform) {
  if (transform == transform_) return;
  transform_ = transform;
  queue_draw();
}

bool AvatarCropView::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  const AppPalette& palette = paletteOf(*this);
  const double side = kCropFrame;
  cr->save();
  roundedSquare(cr, side, kCornerRadius);
  cr->clip();
  setSourceArgb(cr, palette.surfaceRaised);
  cr->paint();
  // After a release there are no pixels to draw; the backing and the mask still appear.
  if (!image_.released()) {
    cr->save();
    // The base scale fits the shorter side to the frame and the user's zoom multiplies it: a 520
    // by 1040 photo at zoom 2 has base 0.5, so k is 1. Translating before scaling keeps tx and ty
    // in frame pixels.
    const double k = transform_.scale * cropBaseScale(image_.width(), image_.height());
    cr->translate(transform_.tx, transform_.ty);
    cr->scale(k, k);
    gdk_cairo_set_source_pixbuf(cr->cobj(), image_.pixbuf(), 0, 0);
    // The filter belongs to the source pattern, so it can be set only after the pixbuf has become
    // the source.
    cairo_pattern_set_filter(cairo_get_source(cr->cobj()), CAIRO_FILTER_GOOD);
    cr->paint();
    cr->restore();
  }
  // Painted after the inner restore, in frame coordinates again but still inside the rounded clip.
  PhotoCropMaskPainter{scaleAlpha(palette.background, kDimOpacity), scaleAlpha(palette.textPrimary, kRingOpacity)}.paint(
      cr, side, side);
  cr->restore();
  return true;
}

bool AvatarCropView::on_button_press_event(GdkEventButton* event) {
  if (!interactive_ || event->button != 1) return false;
  dragFrom_ = std::pair{event->x, event->y};
  return true;
}

bool AvatarCropView::on_button_release_event(GdkEventButton* event) {
  // Not held back by interactive_: a drag under way when a save begins must still end here, or the
  // next motion after the save would go on with it.
  if (event->button != 1) return false;
  dragFrom_.reset();
  return true;
}

bool AvatarCropView::on_motion_notify_event(GdkEventMotion* event) {
  if (!interactive_ || !dragFrom_) return false;
  const double dx = event->x - dragFrom_->first, dy = event->y - dragFrom_->second;
  // The starting point follows the pointer, so dx and dy are the step since the last event.
  // Movement past the edge of the photo is not stored up, and turning back moves it at once.
  dragFrom_ = std::pair{event->x, event->y};
  setTransform(panCrop(transform_, dx, dy, image_.width(), image_.height()));
  onChange_(transform_);
  return true;
}

bool AvatarCropView::on_scroll_event(GdkEventScroll* event) {
  if (!interactive_) return false;
  double steps = 0;
  if (event->direction == GDK_SCROLL_UP) steps = 1;
  if (event->direction == GDK_SCROLL_DOWN) steps = -1;
  // A smooth delta is positive downwards; the sign is turned so that scrolling up zooms in, as
  // with the stepped directions.
  if (event->direction == GDK_SCROLL_SMOOTH) steps = -event->delta_y;
  // A sideways scroll gives no steps and is left for other widgets.
  if (steps == 0) return false;
  // Steps multiply rather than add, so one up and one down cancel out away from the limits: two up
  // from 1 give 1.21. Fractional smooth steps work the same way.
  zoomTo(transform_.scale * std::pow(kWheelStep, steps));
  return true;
}

AvatarCropSheet::AvatarCropSheet(state::ProviderContainer& container, AvatarImage image, std::function<void(bool)> close)
    : SheetScrollBody(std::vector<Gtk::Widget*>{}),
      container_(container),
      image_(std::move(image)),
      close_(std::move(close)),
      title_("", {.size = 18, .weight = 700}),
      hint_("", {.size = 13.5, .lineHeight = 1.35, .colour = &AppPalette::textSecondary}),
      note_("", {.size = 12, .lineHeight = 1.35, .colour = &AppPalette::textMuted}) {
  set_name("AvatarCropSheet");
  title_.set_justify(Gtk::JUSTIFY_CENTER);
  title_.set_margin_top(20);
  title_.set_margin_bottom(6);
  for (PaletteLabel* text : {&hint_, &note_}) {
    text->set_justify(Gtk::JUSTIFY_CENTER);
    text->set_line_wrap(true);
    text->set_max_width_chars(46);
  }
  hint_.set_margin_bottom(16);
  // The view keeps a reference to the image, so it gets the member; the parameter has already been
  // moved from.
  view_ = Gtk::manage(new AvatarCropView(image_, [this](const CropTransform& t) { onTransformChanged(t); }));
  view_->set_margin_bottom(12);

  slider_.set_name("AvatarZoomSlider");
  slider_.set_range(kCropMinZoom, kCropMaxZoom);
  slider_.set_increments(0.05, 0.5);
  // Set before signal_value_changed is connected, so filling in the first value does not run
  // onSliderMoved().
  slider_.set_value(view_->transform().scale);
  slider_.set_draw_value(true);
  slider_.set_value_pos(Gtk::POS_RIGHT);
  // The slider's value is the zoom factor, shown as a percentage: 1.5 reads 150%.
  slider_.signal_format_value().connect(
      [](double value) { return Glib::ustring(std::to_string(std::lround(value * 100)) + "%"); });
  slider_.signal_value_changed().connect([this] { onSliderMoved(); });
  zoomRow_.set_margin_bottom(12);
  zoomRow_.pack_start(zoomOut_, Gtk::PACK_SHRINK);
  zoomRow_.pack_start(slider_, Gtk::PACK_EXPAND_WIDGET);
  zoomRow_.pack_start(zoomIn_, Gtk::PACK_SHRINK);
  note_.set_margin_bottom(14);
  errorSlot_.set_margin_bottom(12);
  // Shown only with an error, whatever shows the sheet.
  errorSlot_.set_no_show_all(true);
  banner_ = Gtk::manage(new AuthErrorBanner(""));
  // Measured at the sheet's width, not at a narrow one that would make it tall.
  banner_->textLabel().set_max_width_chars(46);
  errorSlot_.pack_start(*banner_, Gtk::PACK_SHRINK);

  save_ = Gtk::manage(new AuthPrimaryButton("", [this] {
    // The future is kept so that lastSave() can hand it to whoever waits for a save started by the
    // button.
    lastSave_ = saveCroppedAvatar();
  }));
  save_->set_name("AvatarCropSave");
  cancel_ = Gtk::manage(new AuthTextLink("", &AppPalette::textSecondary, [this] {
    if (!busy_) close_(false);
  }));
  cancel_->set_name("AvatarCropCancel");
  cancel_->set_halign(Gtk::ALIGN_CENTER);
  cancel_->set_margin_top(6);

  for (Gtk::Widget* w : std::vector<Gtk::Widget*>{&title_, &hint_, view_, &zoomRow_, &note_, &errorSlot_, save_, cancel_})
    column().pack_start(*w, Gtk::PACK_SHRINK);
  // Both calls use view_, banner_, save_ and cancel_, so they come after all of these are made.
  applyTexts();
  refresh();
  show_all();
}

AvatarCropSheet::~AvatarCropSheet() {
  // A save still waiting on the worker or the network resumes after this and must find out that
  // the sheet is gone.
  alive_.invalidate();
  image_.release();
}

void AvatarCropSheet::on_hierarchy_changed(Gtk::Widget* previousToplevel) {
  SheetScrollBody::on_hierarchy_changed(previousToplevel);
  applyTexts();
}

// Runs again at each hierarchy change, so an error already held is worded anew along with the
// labels.
void AvatarCropSheet::applyTexts() {
  const AppL* l10n = findAppLOf(*this);
  if (!l10n) return;
  const AvatarPhotoTexts& t = avatarPhotoTexts.pick(*l10n);
  title_.setText(std::string(t.cropTitle));
  hint_.setText(std::string(t.cropHint));
  note_.setText(std::string(t.privacyNote));
  save_->setLabel(std::string(t.save));
  cancel_->label().setText(std::string(t.cancel));
  view_->get_accessible()->set_name(std::string(t.frameLabel));
  slider_.get_accessible()->set_name(std::string(t.zoom));
  if (error_) banner_->setText(accountErrorText(*l10n, error_));
}

// Must follow every change of busy_ or error_, since the widgets do not watch them.
void AvatarCropSheet::refresh() {
  save_->setBusy(busy_);
  save_->set_sensitive(!busy_);
  cancel_->set_sensitive(!busy_);
  slider_.set_sensitive(!busy_);
  view_->setInteractive(!busy_);
  const AppL* l10n = findAppLOf(*this);
  if (error_ && l10n) {
    banner_->setText(accountErrorText(*l10n, error_));
    banner_->show_all();
    errorSlot_.show();
  } else {
    errorSlot_.hide();
  }
}

std::optional<std::string> AvatarCropSheet::errorText() const {
  if (!error_ || !errorSlot_.get_visible()) return std::nullopt;
  return banner_->text();
}

void AvatarCropSheet::onTransformChanged(const CropTransform& transform) {
  // set_value emits value-changed before it returns, which would run onSliderMoved() and write the
  // zoom back into the view. The flag makes that call return at once.
  movingSlider_ = true;
  slider_.set_value(std::clamp(transform.scale, kCropMinZoom, kCropMaxZoom));
  movingSlider_ = false;
}

void AvatarCropSheet::onSliderMoved() {
  if (movingSlider_ || busy_) return;
  // Needs no clamp of its own: the slider's range already holds the zoom limits.
  view_->setTransform(applyCropZoom(view_->transform(), slider_.get_value(), image_.width(), image_.height()));
}

async::Future<void> AvatarCropSheet::saveCroppedAvatar() {
  if (busy_) co_return;
  busy_ = true;
  // A new attempt drops the old error, and refresh() hides its line.
  error_ = nullptr;
  refresh();
  // The sheet may be destroyed during any co_await below. The alive handle and the container are
  // taken as locals so that the steps after a wait do not reach through the sheet.
  const auto alive = alive_.handle();
  state::ProviderContainer& container = container_;
  std::exception_ptr failure;
  try {
    // Worked out before the first wait, while the view is sure to exist.
    const CropRect rect = avatarCropRect(view_->transform(), image_.width(), image_.height());
    // The render works on a handle of its own, let go however it ends.
    auto rendering = async::runInWorker([handle = image_, rect]() mutable {
      std::string png;
      try {
        png = encodeAvatarPng(handle, rect);
      } catch (...) {
        handle.release();
        throw;
      }
      handle.release();
      return png;
    });
    std::string png = co_await rendering;
    auto apiFuture = container.read(accountSecurityApiProvider.future());
    auto api = co_await apiFuture;
    auto uploading = api->uploadAvatar(std::move(png));
    co_await uploading;
    auto refreshing = container.read(sessionProvider.notifier())->refreshCurrentUser();
    co_await refreshing;
  } catch (...) {
    // Only stored here, because the sheet's members may be touched only after the alive check
    // below.
    failure = std::current_exception();
  }
  if (!alive) co_return;
  if (!failure) {
    // Cleared before close_, which may end the sheet; nothing of it is used afterwards.
    busy_ = false;
    close_(true);
    co_return;
  }
  error_ = failure;
  busy_ = false;
  refresh();
}

}  // namespace qv
