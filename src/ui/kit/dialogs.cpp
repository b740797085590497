#include "ui/kit/dialogs.h"

#include "ui/kit/buttons.h"
#include "ui/kit/cairo_extras.h"

#include <gdk/gdkkeysyms.h>
#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/buttonbox.h>
#include <gtkmm/label.h>
#include <gtkmm/window.h>
#include <glibmm/main.h>

#include <algorithm>
#include <stdexcept>

#include "platform/async/microtask.h"
#include "shell/l10n/app_l.h"
#include "ui/kit/kit_texts.h"

namespace qv {

namespace {
constexpr const char* kAutofocusKey = "qv-autofocus";
constexpr int kDialogMinWidth = 280;
constexpr int kDialogMaxWidth = 560;
constexpr int kDialogInset = 40;
// A sheet pulled down by more than this share of its height, or flung down faster, closes.
constexpr double kSheetCloseShare = 0.5;
constexpr double kSheetFlingSpeed = 700.0;

// A sheet's column in a colour of its own: no class of the sheets' carries it, so the column
// paints it itself, in the shape the sheet's rules give (the rounded top), under its border and
// its children.
class ColouredSheetColumn : public Gtk::Box {
 public:
  explicit ColouredSheetColumn(Argb colour) : Gtk::Box(Gtk::ORIENTATION_VERTICAL), colour_(colour) {}

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
    auto style = get_style_context();
    const int width = get_allocated_width();
    const int height = get_allocated_height();
    cr->push_group();
    style->render_background(cr, 0, 0, width, height);
    const auto shape = cr->pop_group();
    setSourceArgb(cr, colour_);
    cr->mask(shape);
    style->render_frame(cr, 0, 0, width, height);
    for (Gtk::Widget* child : get_children()) propagate_draw(*child, cr);
    return true;
  }

 private:
  Argb colour_;
};

Gtk::Widget* findAutofocus(Gtk::Widget& widget) {
  if (g_object_get_data(G_OBJECT(widget.gobj()), kAutofocusKey)) return &widget;
  if (auto* container = dynamic_cast<Gtk::Container*>(&widget)) {
    for (auto* child : container->get_children()) {
      if (auto* found = findAutofocus(*child)) return found;
    }
  }
  return nullptr;
}

void carryScopes(const Gtk::Widget& context, Gtk::Widget& route) {
  setPaletteScope(route, paletteOf(context));
  if (auto disabled = scopedAnimationsDisabled(context)) setAnimationsDisabledScope(route, *disabled);
  // No text table above the caller: the route inherits whatever its overlay has.
  if (const AppL* texts = findAppLOf(context)) setAppLScope(route, loadAppL(texts->localeName()));
}
}  // namespace

void markAutofocus(Gtk::Widget& widget) { g_object_set_data(G_OBJECT(widget.gobj()), kAutofocusKey, &widget); }

std::vector<ModalRoute*>& ModalRoute::openRoutes() {
  static std::vector<ModalRoute*> routes;
  return routes;
}

ModalRoute::ModalRoute(ModalKind kind, const Gtk::Widget& context, SheetOptions sheet, OverlayHost& host)
    : kind_(kind), host_(&host), sheet_(std::move(sheet)) {
  style_ = kind == ModalKind::dialog ? dialogStyleFor(context) : sheetStyleFor(context);
  animation_ = std::make_unique<anim::AnimationController>(*this, anim::AnimationController::Options{});
  animation_->signalValueChanged().connect([this] { refresh(); });
  animation_->signalStatusChanged().connect([this](anim::AnimationStatus status) {
    if (closing_ && status == anim::AnimationStatus::dismissed) finish();
  });
  carryScopes(context, *this);
  set_visible_window(false);
  set_can_focus(true);
  add_events(Gdk::BUTTON_PRESS_MASK);
  get_style_context()->add_class(kind == ModalKind::dialog ? "qv-dialog-route" : "qv-sheet-route");

  surface_.set_visible_window(false);
  if (kind == ModalKind::dialog) {
    frame_.set_halign(Gtk::ALIGN_CENTER);
    frame_.set_valign(Gtk::ALIGN_CENTER);
    frame_.set_margin_start(kDialogInset);
    frame_.set_margin_end(kDialogInset);
    frame_.set_margin_top(kDialogInset);
    frame_.set_margin_bottom(kDialogInset);
  } else {
    frame_.set_halign(Gtk::ALIGN_FILL);
    frame_.set_valign(Gtk::ALIGN_END);
    surface_.add_events(Gdk::BUTTON_PRESS_MASK | Gdk::BUTTON_RELEASE_MASK | Gdk::BUTTON_MOTION_MASK);
    surface_.signal_button_press_event().connect([this](GdkEventButton* e) {
      if (e->button != 1 || !sheet_.enableDrag) return false;
      sheetPressed_ = true;
      lastY_ = e->y_root;
      lastTime_ = e->time;
      velocityY_ = 0.0;
      return true;
    });
    surface_.signal_motion_notify_event().connect([this](GdkEventMotion* e) {
      if (!sheetPressed_) return false;
      const double dy = e->y_root - lastY_;
      if (e->time > lastTime_) velocityY_ = dy / ((e->time - lastTime_) / 1000.0);
      lastY_ = e->y_root;
      lastTime_ = e->time;
      onSheetDragUpdate(dy);
      return true;
    });
    surface_.signal_button_release_event().connect([this](GdkEventButton* e) {
      if (e->button != 1 || !sheetPressed_) return false;
      sheetPressed_ = false;
      onSheetDragEnd(velocityY_);
      return true;
    });
  }
  frame_.add(surface_);
  add(frame_);
}

ModalRoute::~ModalRoute() {
  keyConnection_.disconnect();
  auto& routes = openRoutes();
  routes.erase(std::remove(routes.begin(), routes.end(), this), routes.end());
  if (auto gone = std::move(onGone)) gone();
}

void ModalRoute::setContent(Gtk::Widget& content) {
  content_ = &content;
  if (kind_ == ModalKind::dialog) {
    content.get_style_context()->add_class("qv-dialog");
    content.set_size_request(kDialogMinWidth, -1);
  } else {
    content.get_style_context()->add_class("qv-sheet");
  }
  if (kind_ == ModalKind::sheet && (sheet_.showDragHandle || sheet_.backgroundColor)) {
    auto* column = sheet_.backgroundColor ? Gtk::manage(new ColouredSheetColumn(*sheet_.backgroundColor))
                                          : Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
    column->get_style_context()->add_class("qv-sheet");
    if (sheet_.showDragHandle) {
      auto* handle = Gtk::manage(new Gtk::Box());
      handle->get_style_context()->add_class("qv-sheet-handle");
      handle->set_size_request(32, 4);
      handle->set_halign(Gtk::ALIGN_CENTER);
      handle->set_margin_top(10);
      handle->set_margin_bottom(6);
      column->pack_start(*handle, Gtk::PACK_SHRINK);
    }
    column->pack_start(content, Gtk::PACK_EXPAND_WIDGET);
    surface_.add(*column);
  } else {
    surface_.add(content);
  }
}

void ModalRoute::open() {
  openRoutes().push_back(this);
  host_->add_overlay(*this);
  show_all();
  if (auto* window = dynamic_cast<Gtk::Window*>(get_toplevel())) {
    keyConnection_ = window->signal_key_press_event().connect(sigc::mem_fun(*this, &ModalRoute::onWindowKey), false);
  }
  if (style_.forwardDuration.count() == 0) {
    animation_->setValue(1.0);
  } else {
    animation_->animateTo(1.0, std::chrono::duration_cast<std::chrono::milliseconds>(style_.forwardDuration),
                          style_.forwardCurve);
  }
  refresh();
  // After the first look is set: a dialog fading in from nothing hides its content for that
  // frame, and hiding the focused widget would take the window's focus away with it.
  if (Gtk::Widget* focus = content_ ? findAutofocus(*content_) : nullptr) {
    focus->grab_focus();
  } else {
    grab_focus();
  }
}

void ModalRoute::close(std::function<void()> settle) {
  if (closing_) return;
  closing_ = true;
  settle_ = std::move(settle);
  if (style_.reverseDuration.count() == 0 || !get_mapped() || animation_->value() <= 0.0) {
    finish();
    return;
  }
  animation_->animateBack(0.0, std::chrono::duration_cast<std::chrono::milliseconds>(style_.reverseDuration),
                          style_.reverseCurve);
}

void ModalRoute::finish() {
  if (finished_) return;
  finished_ = true;
  keyConnection_.disconnect();
  auto& routes = openRoutes();
  routes.erase(std::remove(routes.begin(), routes.end(), this), routes.end());
  if (auto settle = std::move(settle_)) settle();
  // Deleting the managed route takes it out of the overlay; not from inside its own signal.
  hide();
  async::scheduleMicrotask([this, alive = alive_.handle()] {
    // The window may have taken the route with it meanwhile.
    if (alive) delete this;
  });
}

void ModalRoute::refresh() {
  const double a = animation_->value();
  if (kind_ == ModalKind::dialog) {
    if (style_.forwardDuration.count() == 0 && style_.reverseDuration.count() == 0) {
      frame_.setScale(1.0);
      frame_.setOpacity(1.0);
    } else {
      frame_.setScale(dialogScaleValue(a, closing_));
      frame_.setOpacity(MotionTokens::pageFade.transform(a));
    }
  } else {
    const double h = frame_.get_allocated_height();
    frame_.setTranslation(0.0, (1.0 - a) * h + dragOffset_);
  }
  queue_draw();
}

void ModalRoute::on_size_allocate(Gtk::Allocation& allocation) {
  Gtk::EventBox::on_size_allocate(allocation);
  if (kind_ == ModalKind::dialog && content_) {
    // Within the insets the frame has: a dialog may ask for other insets than the default.
    const int insets = frame_.get_margin_start() + frame_.get_margin_end();
    const int cap = std::min(kDialogMaxWidth, std::max(kDialogMinWidth, allocation.get_width() - insets));
    int minimum = 0;
    int natural = 0;
    content_->get_preferred_width(minimum, natural);
    int requestedWidth = -1;
    int requestedHeight = -1;
    content_->get_size_request(requestedWidth, requestedHeight);
    if (natural > cap && requestedWidth != cap) {
      // Not while allocating: the resize a changed request queues here would be dropped, and
      // every later change of the content's size with it.
      Glib::signal_idle().connect_once([this, alive = alive_.handle(), cap] {
        if (alive && content_) content_->set_size_request(cap, -1);
      });
    }
  }
  refresh();
}

bool ModalRoute::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  // The barrier fades with the route.
  const double a = std::clamp(animation_->value(), 0.0, 1.0);
  drawGuarded(cr, [&] {
    setSourceArgb(cr, kBarrier.withAlpha(static_cast<std::uint8_t>(kBarrier.alpha() * a)));
    cr->paint();
  });
  if (cairo_status(cr->cobj()) != CAIRO_STATUS_SUCCESS) return false;
  return Gtk::EventBox::on_draw(cr);
}

bool ModalRoute::on_button_press_event(GdkEventButton* event) {
  // The second and third presses of a double or triple click come on top of their own press.
  if (event->button != 1 || event->type != GDK_BUTTON_PRESS || closing_) return true;
  // Presses on the dialog itself (its padding, its labels) land here too; only the barrier closes.
  // A press a child with a window of its own left unhandled carries that window's coordinates:
  // the screen position is the one every press shares.
  // The route draws on its parent's window (it has an input window only), where the dialog's
  // allocation lies too.
  const Gtk::Allocation box = frame_.get_allocation();
  int originX = 0, originY = 0;
  get_window()->get_origin(originX, originY);
  const double x = event->x_root - originX - box.get_x();
  const double y = event->y_root - originY - box.get_y();
  const bool inside = x >= 0 && y >= 0 && x < box.get_width() && y < box.get_height();
  if (!inside && dismiss) dismiss();
  return true;
}

bool ModalRoute::onWindowKey(GdkEventKey* event) {
  auto& routes = openRoutes();
  if (routes.empty() || routes.back() != this || closing_) return false;
  if (event->keyval == GDK_KEY_Escape) {
    if (dismiss) dismiss();
    return true;
  }
  if (event->keyval == GDK_KEY_Tab || event->keyval == GDK_KEY_ISO_Left_Tab || event->keyval == GDK_KEY_KP_Tab) {
    // Focus stays inside the dialog and wraps around at its ends.
    const auto dir = (event->state & GDK_SHIFT_MASK) || event->keyval == GDK_KEY_ISO_Left_Tab
                         ? Gtk::DIR_TAB_BACKWARD
                         : Gtk::DIR_TAB_FORWARD;
    if (!surface_.child_focus(dir)) {
      if (auto* window = dynamic_cast<Gtk::Window*>(get_toplevel())) window->unset_focus();
      surface_.child_focus(dir);
    }
    return true;
  }
  return false;
}

void ModalRoute::onSheetDragUpdate(double dy) {
  if (closing_ || !sheet_.enableDrag) return;
  dragOffset_ = std::max(0.0, dragOffset_ + dy);
  refresh();
}

void ModalRoute::onSheetDragEnd(double velocityY) {
  if (closing_ || !sheet_.enableDrag) return;
  const double h = std::max(1, frame_.get_allocated_height());
  if (dragOffset_ > h * kSheetCloseShare || velocityY > kSheetFlingSpeed) {
    // Closing continues from where the drag left the sheet.
    const double a = std::clamp(1.0 - dragOffset_ / h, 0.0, 1.0);
    dragOffset_ = 0.0;
    animation_->setValue(a);
    if (dismiss) dismiss();
    return;
  }
  dragOffset_ = 0.0;
  refresh();
}

namespace detail {
ModalRoute& openModal(const Gtk::Widget& context, ModalKind kind, SheetOptions sheet) {
  OverlayHost* host = rootOverlayOf(context);
  if (!host) throw std::logic_error("a dialog needs the application's overlay above its caller");
  return *Gtk::manage(new ModalRoute(kind, context, std::move(sheet), *host));
}
}  // namespace detail

async::Future<bool> showConfirmDialog(const Gtk::Widget& context, const std::string& message,
                                      const std::string& confirmLabel, ConfirmOptions options) {
  const std::string cancelText(kitTextsOf(context).cancel);
  std::function<Gtk::Widget*(ModalCloser<bool>)> builder = [&](ModalCloser<bool> close) -> Gtk::Widget* {
    auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 12));
    if (options.title) {
      auto* title = Gtk::manage(new Gtk::Label(*options.title));
      title->get_style_context()->add_class("qv-dialog-title");
      title->set_xalign(0.0f);
      title->set_line_wrap(true);
      column->pack_start(*title, Gtk::PACK_SHRINK);
    }
    auto* text = Gtk::manage(new Gtk::Label(message));
    text->get_style_context()->add_class("qv-dialog-message");
    text->set_xalign(0.0f);
    text->set_line_wrap(true);
    text->set_max_width_chars(44);
    column->pack_start(*text, Gtk::PACK_SHRINK);
    auto* actions = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 4));
    actions->set_halign(Gtk::ALIGN_END);
    auto* cancel = Gtk::manage(new DialogActionButton(cancelText, [close] { close(false); }));
    cancel->set_name("qv-confirm-cancel");
    auto* confirm = Gtk::manage(new DialogActionButton(confirmLabel, [close] { close(true); }, options.destructive));
    confirm->set_name("qv-confirm-accept");
    if (options.cancelAutofocus) markAutofocus(*cancel);
    actions->pack_start(*cancel, Gtk::PACK_SHRINK);
    actions->pack_start(*confirm, Gtk::PACK_SHRINK);
    column->pack_start(*actions, Gtk::PACK_SHRINK);
    return column;
  };
  auto answer = showAppDialog<bool>(context, builder);
  auto result = co_await answer;
  co_return result.value_or(false);
}

}  // namespace qv
