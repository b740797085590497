/*
 * Shows short messages at the top of the root overlay. showToast sends the current card away, puts
 * a new one on top and records its entry in a static slot. The card springs in when first mapped
 * and leaves by timer, action button or drag. These exits meet in dismiss, which fades the card if
 * it can and then has a microtask call removeToastEntry to delete it. The entry is shared by
 * caller, slot and card, and its pointers to the card are cleared when the card goes.
 */
#include "ui/kit/toast.h"

#include <atk/atk.h>
#include <gdk/gdk.h>
#include <fmt/format.h>
#include <glib.h>

#include <algorithm>
#include <stdexcept>

#include "platform/async/microtask.h"
#include "ui/kit/fonts.h"
#include "ui/kit/haptics.h"
#include "ui/kit/motion.h"

namespace qv {

namespace {

// Room for the card's shadow inside its own allocation, so the overlay does not clip it.
constexpr int kShadowRoom = 8;
constexpr double kLineHeight = 1.35;

// A function-local static, created on first use. It is returned by reference so that callers can
// replace or clear it.
std::shared_ptr<ToastEntry>& currentSlot() {
  static std::shared_ptr<ToastEntry> slot;
  return slot;
}

std::string iconMarkup(const char* name, bool filled) {
  return fmt::format("<span font_desc=\"{} 18px\">{}</span>", filled ? kFilledIconFontFamily : kIconFontFamily, name);
}

}  // namespace

const char* toString(QuToastTone tone) {
  switch (tone) {
    case QuToastTone::neutral: return "QuToastTone.neutral";
    case QuToastTone::success: return "QuToastTone.success";
    case QuToastTone::failure: return "QuToastTone.failure";
  }
  return "QuToastTone.?";
}

ToastService toastsOf(const Gtk::Widget& widget) {
  if (auto* host = rootOverlayOf(widget)) return ToastService(*host);
  throw std::logic_error("toastsOf: the widget is not inside the application's overlay");
}

std::optional<ToastService> maybeToastsOf(const Gtk::Widget& widget) {
  if (auto* host = rootOverlayOf(widget)) return ToastService(*host);
  return std::nullopt;
}

std::shared_ptr<ToastEntry> currentToastEntry() { return currentSlot(); }

// Only forgets the entry; a card already in an overlay stays there.
void resetToastsForTests() { currentSlot().reset(); }

void removeToastEntry(const std::shared_ptr<ToastEntry>& entry) {
  if (!entry) return;
  // A toast that was replaced is still fading while the slot holds its successor, so the slot is
  // cleared only if it is this entry's.
  if (currentSlot() == entry) currentSlot().reset();
  // Emptied before the delete, so a second call for the same entry deletes null, which does
  // nothing.
  Gtk::Widget* widget = std::exchange(entry->overlayEntry, nullptr);
  // A managed child is removed from its overlay by being deleted.
  delete widget;
}

void dismissToastEntry(ToastCard& card) { card.dismiss(); }

std::shared_ptr<ToastEntry> showToast(const ToastService& service, const std::string& message, ToastOptions options) {
  if (auto previous = currentSlot()) {
    // The state is null once the card has been destroyed; then there is nothing to fade and the
    // entry is dropped at once. A live card fades out while the new one comes in.
    if (!previous->state) {
      removeToastEntry(previous);
    } else {
      previous->state->dismiss();
    }
  }
  if (options.tone == QuToastTone::failure) failureHaptic();
  auto entry = std::make_shared<ToastEntry>();
  auto* card = Gtk::manage(new ToastCard(message, std::move(options.action), options.tone, options.duration, entry));
  entry->overlayEntry = card;
  currentSlot() = entry;
  service.overlay().add_overlay(*card);
  // Position -1 means last, which draws the new card over one that is still fading.
  service.overlay().reorder_overlay(*card, -1);
  card->show_all();
  return entry;
}

ToastCard::ToastCard(std::string message, std::optional<ToastAction> action, QuToastTone tone,
                     std::chrono::milliseconds duration, std::shared_ptr<ToastEntry> entry)
    : message_(std::move(message)),
      action_(std::move(action)),
      tone_(tone),
      duration_(duration),
      entry_(std::move(entry)) {
  // Visibility runs from 0, hidden above its place, to 1, at rest; the drag offset is in pixels.
  // Both feed updatePosition, so the two movements add up.
  visibility_ = std::make_unique<anim::AnimationController>(*this, unboundedController(0.0));
  dragOffset_ = std::make_unique<anim::AnimationController>(*this, unboundedController(0.0));
  visibility_->signalValueChanged().connect([this] { updatePosition(); });
  dragOffset_->signalValueChanged().connect([this] { updatePosition(); });

  set_halign(Gtk::ALIGN_CENTER);
  set_valign(Gtk::ALIGN_START);
  // The row inside has kShadowRoom as its own margin. Taking it off here leaves the visible card
  // exactly kEdgeInset from the sides and kTopGap from the top.
  set_margin_start(static_cast<int>(kEdgeInset) - kShadowRoom);
  set_margin_end(static_cast<int>(kEdgeInset) - kShadowRoom);
  set_margin_top(static_cast<int>(kTopGap) - kShadowRoom);

  row_.get_style_context()->add_class("qv-toast");
  row_.set_margin_start(kShadowRoom);
  row_.set_margin_end(kShadowRoom);
  row_.set_margin_top(kShadowRoom);
  row_.set_margin_bottom(kShadowRoom);
  row_.set_valign(Gtk::ALIGN_CENTER);

  const bool hasIcon = tone_ != QuToastTone::neutral;
  if (hasIcon) {
    icon_.set_markup(tone_ == QuToastTone::success ? iconMarkup("check_circle", true) : iconMarkup("error", false));
    icon_.get_style_context()->add_class(tone_ == QuToastTone::success ? "qv-toast-icon-success"
                                                                       : "qv-toast-icon-failure");
    icon_.set_margin_start(14);
    icon_.set_margin_end(10);
    icon_.set_valign(Gtk::ALIGN_CENTER);
    row_.pack_start(icon_, Gtk::PACK_SHRINK);
  }
  label_.get_style_context()->add_class("qv-toast-message");
  // The message goes through markup for its line height, so characters such as "<" and "&" must be
  // escaped to show as written.
  gchar* escaped = g_markup_escape_text(message_.c_str(), -1);
  label_.set_markup(fmt::format("<span line_height=\"{}\">{}</span>", kLineHeight, escaped));
  g_free(escaped);
  label_.set_line_wrap(true);
  label_.set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  label_.set_xalign(0.0f);
  label_.set_max_width_chars(48);
  label_.set_margin_top(12);
  label_.set_margin_bottom(12);
  label_.set_margin_start(hasIcon ? 0 : 18);
  label_.set_margin_end(action_ ? 6 : 18);
  row_.pack_start(label_, Gtk::PACK_EXPAND_WIDGET);
  if (action_) {
    actionButton_.set_label(action_->label);
    actionButton_.get_style_context()->add_class("qv-toast-action");
    actionButton_.set_relief(Gtk::RELIEF_NONE);
    actionButton_.set_valign(Gtk::ALIGN_CENTER);
    actionButton_.set_margin_end(6);
    actionButton_.signal_clicked().connect([this] {
      if (dismissed_) return;
      auto onPressed = action_->onPressed;
      if (onPressed) onPressed();
      // If the handler has already shown another toast, this card is dismissed by then and the
      // call does nothing.
      dismiss();
    });
    row_.pack_start(actionButton_, Gtk::PACK_SHRINK);
  }

  events_.set_visible_window(false);
  events_.add_events(Gdk::BUTTON_PRESS_MASK | Gdk::BUTTON_RELEASE_MASK | Gdk::BUTTON_MOTION_MASK);
  events_.signal_button_press_event().connect([this](GdkEventButton* e) {
    if (e->button != 1) return false;
    pressed_ = true;
    dragging_ = false;
    // Screen coordinates, because the card moves with the drag and positions relative to it would
    // shift under the pointer.
    lastY_ = e->y_root;
    lastTime_ = e->time;
    velocityY_ = 0.0;
    onPointerDown();
    return true;
  });
  events_.signal_motion_notify_event().connect([this](GdkEventMotion* e) {
    if (!pressed_) return false;
    const double dy = e->y_root - lastY_;
    // Pixels per second from the latest step: -12 px in 16 ms is -750. Events with the same
    // timestamp keep the previous speed, which avoids a division by zero.
    if (e->time > lastTime_) velocityY_ = dy / ((e->time - lastTime_) / 1000.0);
    lastY_ = e->y_root;
    lastTime_ = e->time;
    dragging_ = dragging_ || dy != 0.0;
    onToastDragUpdate(dy);
    return true;
  });
  events_.signal_button_release_event().connect([this](GdkEventButton* e) {
    if (e->button != 1 || !pressed_) return false;
    pressed_ = false;
    // The drag is settled before onPointerUp, which then sees a dismissal and leaves the timer
    // off. A press without movement only starts the timer again.
    if (dragging_) onToastDragEnd(velocityY_);
    onPointerUp();
    return true;
  });
  events_.add(row_);
  add(events_);

  // One container that assistive technology announces when it appears.
  AtkObject* accessible = gtk_widget_get_accessible(GTK_WIDGET(gobj()));
  atk_object_set_role(accessible, ATK_ROLE_NOTIFICATION);
  atk_object_set_name(accessible, message_.c_str());

  entry_->state = this;
  restartTimer();
  updatePosition();
}

// The card can also be destroyed along with its overlay, while a caller still holds the entry.
// Clearing the pointers keeps that entry from referring to a dead card, and the timer's callback
// holds this.
ToastCard::~ToastCard() {
  timer_.cancel();
  if (entry_->state == this) entry_->state = nullptr;
  if (entry_->overlayEntry == this) entry_->overlayEntry = nullptr;
}

void ToastCard::get_preferred_width_vfunc(int& minimum, int& natural) const {
  TransformBin::get_preferred_width_vfunc(minimum, natural);
  // The shadow room on both sides is added to the cap, so it is the visible card that stays within
  // kMaxWidth.
  const int cap = kMaxWidth + 2 * kShadowRoom;
  natural = std::min(natural, cap);
  minimum = std::min(minimum, natural);
}

void ToastCard::get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const {
  TransformBin::get_preferred_height_for_width_vfunc(width, minimum, natural);
}

void ToastCard::on_map() {
  TransformBin::on_map();
  // Mapping can happen again when the window is hidden and shown; the entrance plays the first
  // time only.
  if (entered_) return;
  entered_ = true;
  if (visibility_->value() != 0.0 || visibility_->isAnimating() || dismissed_) return;
  if (animationsDisabled(*this)) {
    visibility_->setValue(1.0);
  } else {
    springTo(*visibility_, MotionTokens::springBouncy(), 1.0);
  }
}

void ToastCard::restartTimer() {
  timer_ = async::Timer::oneShot(duration_, [this] { dismiss(); });
}

void ToastCard::updatePosition() {
  const double v = visibility_->value();
  const double d = dragOffset_->value();
  const double h = std::max(0, get_allocated_height() - 2 * kShadowRoom);
  setOpacity(std::clamp(v, 0.0, 1.0));
  // At v = 0 the card sits its own height plus both gaps higher, at v = 1 only the drag offset is
  // left. With h = 48, v = 0.5 lifts it by 24 plus half the gaps. A spring passing 1 moves it
  // slightly below its place, while the opacity stays clamped.
  setTranslation(0.0, (kTopGap + kEdgeInset) * (v - 1.0) + d + (v - 1.0) * h);
}

void ToastCard::onPointerDown() { timer_.cancel(); }

void ToastCard::onPointerUp() {
  // Starts the full duration again, not what was left at the press.
  if (!dismissed_) restartTimer();
}

void ToastCard::onToastDragUpdate(double dy) {
  if (dismissed_) return;
  double next = dragOffset_->value() + dy;
  // A step that would end below the resting place counts for a quarter: from 0, a move of 20 gives
  // 5, and from -10 it gives -5. Upward moves follow the pointer fully.
  if (next > 0.0) next = dragOffset_->value() + dy * 0.25;
  dragOffset_->setValue(next);
}

void ToastCard::onToastDragEnd(double velocityY) {
  if (dismissed_) return;
  // Upward is negative for both values. The card returns to rest only if neither the offset nor
  // the speed is below its threshold; either one alone sends it away.
  if (dragOffset_->value() >= kFlickDistance && velocityY >= kFlickSpeed) {
    springTo(*dragOffset_, MotionTokens::springQuick(), 0.0);
  } else {
    dismiss();
  }
}

void ToastCard::dismiss() {
  if (dismissed_) return;
  // Set before anything else, so a timer, a click or a drag arriving during the fade cannot start
  // a second dismissal.
  dismissed_ = true;
  timer_.cancel();
  if (get_mapped() && !animationsDisabled(*this)) {
    visibility_->signalStatusChanged().connect([this](anim::AnimationStatus status) {
      if (status == anim::AnimationStatus::dismissed) finishDismissal();
    });
    visibility_->animateBack(0.0, MotionTokens::toastFadeOutDuration, MotionTokens::toastFadeOut);
    // Covers a fade that is over as soon as it starts. If the signal has fired as well, the second
    // removal finds no card and does no harm.
    if (!visibility_->isAnimating()) finishDismissal();
    return;
  }
  finishDismissal();
}

void ToastCard::finishDismissal() {
  // Removal deletes this card; never from inside its own controller's signal.
  std::weak_ptr<ToastEntry> weak = entry_;
  // The weak pointer lets the entry go if the card and its other holders disappear before the
  // microtask runs.
  async::scheduleMicrotask([weak] {
    if (auto entry = weak.lock()) removeToastEntry(entry);
  });
}

}  // namespace qv
