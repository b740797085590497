/*
 * Draws a notification as a row that grows and shrinks with an animated height, and wraps it in a
 * swipe that marks it read or removes it. Pointer events feed dragTo, the release goes to letGo,
 * and settleTo animates the offset to its end; place passes each offset on to the child's
 * translation and the background painted beneath. The swipe wrapper does not change the list
 * itself but queues the given actions on the main loop. Texts that depend on the language are
 * filled in once the row sits in a window.
 */
#include "desktop/notifications/screens/notification_rows.h"

#include <cmath>

#include "desktop/notifications/screens/notifications_texts.h"
#include "platform/intl/intl.h"
#include "platform/text/text.h"
#include "shell/l10n/app_l.h"
#include "shell/l10n/formatters.h"
#include "ui/kit/badges.h"
#include "ui/kit/cairo_extras.h"
#include "ui/kit/fonts.h"
#include "ui/kit/motion.h"

namespace qv {

namespace {

constexpr anim::Cubic kExpandCurve{0.215, 0.61, 0.355, 1.0};

// The unread mark: an 11 px disc in the inverse fill ringed 2 px in the surface colour.
class UnreadDot : public Gtk::DrawingArea {
 public:
  UnreadDot() {
    set_size_request(11, 11);
    set_halign(Gtk::ALIGN_END);
    set_valign(Gtk::ALIGN_START);
  }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
    const AppPalette& p = paletteOf(*this);
    setSourceArgb(cr, p.surface);
    cr->arc(5.5, 5.5, 5.5, 0, 2 * M_PI);
    cr->fill();
    setSourceArgb(cr, p.inverseFill);
    // A radius of 3.5 inside one of 5.5 leaves the 2 px ring.
    cr->arc(5.5, 5.5, 3.5, 0, 2 * M_PI);
    cr->fill();
    return true;
  }
};

PaletteLabel* label(std::string text, PaletteTextStyle style) {
  auto* l = Gtk::manage(new PaletteLabel(std::move(text), style));
  l->set_xalign(0);
  return l;
}

}  // namespace

std::string notificationTypeIcon(std::string_view type) {
  if (type == "subscription") return "workspace_premium";
  if (type == "support") return "support_agent";
  if (type == "referral") return "groups";
  if (type == "payment") return "payments";
  if (type == "news") return "campaign";
  if (type == "survey") return "poll";
  if (type == "promo") return "sell";
  // A type unknown here still gets an icon.
  return "info";
}

// Relative wording as long as relativeTimeText gives one for the limit of an hour, otherwise the
// hour and minute in the locale's form, without the day.
std::string notificationTimeText(const AppL& texts, async::WallTime time, std::optional<async::WallTime> now) {
  if (auto recent = relativeTimeText(texts, time, std::chrono::hours(1), now)) return *recent;
  return intl::formatDateSkeleton(time, "Hm", texts.localeName());
}

// Without an address there is no link, even if the item carries a label. A label of blanks alone
// trims to nothing and falls back to the general text for opening.
std::optional<std::string> notificationLinkLabel(const NotificationsTexts& texts, const NotificationItem& item) {
  if (!item.actionUrl || item.actionUrl->empty()) return std::nullopt;
  const std::string_view label = item.actionLabel ? text::trim(*item.actionLabel) : std::string_view();
  return std::string(label.empty() ? texts.open : label);
}

// ---- HeightTweenBin ----

HeightTweenBin::HeightTweenBin() = default;
HeightTweenBin::~HeightTweenBin() = default;

// Must be called before the content changes, because it takes the present height as the start.
// Called in the middle of a run, it starts from the height reached so far, so a quick reversal
// does not jump.
void HeightTweenBin::animateNextChange(std::chrono::milliseconds duration) {
  // With no time to animate, no child, or no real allocation yet (GTK starts a widget at 1 px),
  // the change shows in one step. Setting the value to 1 ends the effect of a run still under way.
  if (duration.count() <= 0 || !get_child() || get_allocated_height() <= 1) {
    if (tween_) tween_->setValue(1);
    queue_resize();
    return;
  }
  from_ = get_allocated_height();
  if (!tween_) {
    tween_ = std::make_unique<anim::AnimationController>(*this, anim::AnimationController::Options{.value = 1.0});
    // The animated value changes the height the widget asks for, so each step needs a new layout
    // and not just a redraw.
    tween_->signalValueChanged().connect([this] { queue_resize(); });
  }
  tween_->setValue(0);
  tween_->animateTo(1, duration, anim::Curve(kExpandCurve));
}

void HeightTweenBin::get_preferred_width_vfunc(int& minimum, int& natural) const {
  minimum = natural = 0;
  if (const auto* child = get_child(); child && child->get_visible()) child->get_preferred_width(minimum, natural);
}

void HeightTweenBin::get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const {
  minimum = natural = 0;
  const auto* child = get_child();
  if (!child || !child->get_visible()) return;
  child->get_preferred_height_for_width(width, minimum, natural);
  if (tween_ && tween_->isAnimating()) {
    const double t = tween_->value();
    // From 60 px to a child of 120 px, the value 0.5 gives 60 + (120 - 60) * 0.5 = 90. The target
    // is measured anew each time, so a change of width during the run is followed.
    natural = static_cast<int>(std::lround(from_ + (natural - from_) * t));
    // GTK expects a minimum no larger than the natural size, and while growing the child's own
    // minimum can exceed the animated height.
    minimum = natural;
  }
}

void HeightTweenBin::get_preferred_height_vfunc(int& minimum, int& natural) const {
  int width = 0, naturalWidth = 0;
  // Asked without a width, the height is that for the natural width.
  get_preferred_width_vfunc(width, naturalWidth);
  get_preferred_height_for_width_vfunc(naturalWidth, minimum, natural);
}

void HeightTweenBin::on_size_allocate(Gtk::Allocation& allocation) {
  set_allocation(allocation);
  auto* child = get_child();
  if (!child || !child->get_visible()) return;
  int minimum = 0, natural = 0;
  child->get_preferred_height_for_width(allocation.get_width(), minimum, natural);
  // While growing the child already has its new height; what does not fit yet is clipped.
  Gtk::Allocation inner(allocation.get_x(), allocation.get_y(), allocation.get_width(),
                        std::max(allocation.get_height(), minimum));
  child->size_allocate(inner);
}

bool HeightTweenBin::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  // Cuts off the part of the child that hangs below the bin while it grows.
  cr->rectangle(0, 0, get_allocated_width(), get_allocated_height());
  cr->clip();
  return Gtk::Bin::on_draw(cr);
}

// ---- NotificationRow ----

NotificationRow::NotificationRow(NotificationItem item, bool expanded)
    : TintedSurface(Look{.radius = 0}),
      item_(std::move(item)),
      expanded_(expanded),
      title_(item_.title, {.size = 14.5, .weight = item_.isRead ? 500 : 700, .lineHeight = 1.3}),
      time_("", {.size = 12, .colour = &AppPalette::textMuted, .tabularFigures = true}),
      message_(item_.message, {.size = 13.5,
                               .lineHeight = 1.4,
                               .colour = item_.isRead ? PaletteColour(&AppPalette::textMuted)
                                                      : PaletteColour(&AppPalette::textSecondary)}) {
  set_name("NotificationRow");
  setInsets(14, 12);
  important_ = item_.important();
  title_.set_xalign(0);
  title_.set_line_wrap(true);
  title_.set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  title_.set_hexpand(true);
  title_.set_valign(Gtk::ALIGN_START);
  message_.set_xalign(0);
  message_.set_line_wrap(true);
  message_.set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  time_.set_valign(Gtk::ALIGN_START);
  time_.set_margin_top(2);
  applyLines();

  auto* badge = Gtk::manage(new Gtk::Overlay());
  auto* holder = Gtk::manage(new Gtk::Box());
  // Room for the dot to sit on the badge's corner.
  holder->set_margin_top(3);
  holder->set_margin_end(3);
  holder->pack_start(*Gtk::manage(new IconBadge(
      notificationTypeIcon(item_.type),
      {.colour = important_ ? std::optional<PaletteColour>(&AppPalette::danger) : std::nullopt, .size = 38})));
  badge->add(*holder);
  if (!item_.isRead) badge->add_overlay(*Gtk::manage(new UnreadDot()));
  badge->set_valign(Gtk::ALIGN_START);
  row_.pack_start(*badge, Gtk::PACK_SHRINK);

  head_.pack_start(title_, Gtk::PACK_EXPAND_WIDGET);
  head_.pack_start(time_, Gtk::PACK_SHRINK);
  texts_.pack_start(head_, Gtk::PACK_SHRINK);
  texts_.pack_start(message_, Gtk::PACK_SHRINK);
  row_.pack_start(texts_, Gtk::PACK_EXPAND_WIDGET);
  tween_.add(row_);
  add(tween_);
  show_all();
}

void NotificationRow::on_hierarchy_changed(Gtk::Widget* previousToplevel) {
  TintedSurface::on_hierarchy_changed(previousToplevel);
  // get_toplevel gives the topmost ancestor even when that is no window, hence the second check.
  // Filling happens once, as another pass would add a second footer.
  if (!filled_ && get_toplevel() && get_toplevel()->get_is_toplevel()) fill();
}

// The texts of the interface language come from the scope above, so they are filled once placed.
void NotificationRow::fill() {
  filled_ = true;
  const AppL& l = appLOf(*this);
  const auto& t = notificationsTexts.pick(l);
  time_.setText(notificationTimeText(l, item_.timestamp));
  link_ = notificationLinkLabel(t, item_);
  // Without a pill or a link no footer is made, which would only add its margin and spacing.
  if (!important_ && !link_) return;
  auto* footer = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 10));
  footer->set_margin_top(4);
  if (important_) {
    footer->pack_start(*Gtk::manage(new StatusPill(
                           {.text = std::string(t.important), .colour = &AppPalette::danger, .icon = "priority_high"})),
                       Gtk::PACK_SHRINK);
  }
  if (link_) {
    auto* link = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 4));
    auto* text = label(*link_, {.size = 13, .weight = 600});
    text->set_ellipsize(Pango::ELLIPSIZE_END);
    text->set_lines(1);
    link->pack_start(*text, Gtk::PACK_SHRINK);
    link->pack_start(*Gtk::manage(new IconGlyph("arrow_forward", 15)), Gtk::PACK_SHRINK);
    footer->pack_start(*link, Gtk::PACK_SHRINK);
  }
  texts_.pack_start(*footer, Gtk::PACK_SHRINK);
  // The constructor's show_all ran before these widgets existed.
  footer->show_all();
}

// Collapsed, the title gets two lines and the message three. GTK honours a line limit only on a
// label that wraps and is ellipsized, so both settings change together; -1 lifts the limit.
void NotificationRow::applyLines() {
  const auto cut = [this](PaletteLabel& l, int lines) {
    l.set_ellipsize(expanded_ ? Pango::ELLIPSIZE_NONE : Pango::ELLIPSIZE_END);
    l.set_lines(expanded_ ? -1 : lines);
  };
  cut(title_, 2);
  cut(message_, 3);
}

void NotificationRow::setExpanded(bool expanded) {
  if (expanded == expanded_) return;
  // Comes before applyLines, while the allocation still has the old height to start from.
  tween_.animateNextChange(std::chrono::duration_cast<std::chrono::milliseconds>(motionDuration(*this, kExpandDuration)));
  expanded_ = expanded;
  applyLines();
}

void NotificationRow::setCardEnds(bool top, bool bottom) {
  topEnd_ = top;
  bottomEnd_ = bottom;
  queue_draw();
}

// In a row 80 px high that is only the card's top, the shape runs from 1 to 80 + 19 = 99. Its
// lower corners take up the 19 px below the row, so the visible bottom edge is straight.
void NotificationRow::clipToCard(const Cairo::RefPtr<Cairo::Context>& cr, double width, double height) const {
  // The card's radius and its 1 px outline; an end that is not the card's own runs on square.
  constexpr double kRadius = 19, kOutline = 1;
  const double top = topEnd_ ? kOutline : -kRadius;
  const double bottom = bottomEnd_ ? height - kOutline : height + kRadius;
  roundedRectPath(cr, kOutline, top, width - 2 * kOutline, bottom - top, kRadius);
  cr->clip();
}

bool NotificationRow::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  // In the dark theme an unread card stands out on the overlay colour.
  const AppPalette& p = paletteOf(*this);
  if (!item_.isRead && p.isDark()) {
    // The clip must not reach the drawing of the content, so it is undone before the base class
    // draws.
    cr->save();
    clipToCard(cr, get_allocated_width(), get_allocated_height());
    setSourceArgb(cr, p.overlay);
    cr->paint();
    cr->restore();
  }
  return TintedSurface::on_draw(cr);
}

// ---- SwipeableNotificationRow ----

SwipeableNotificationRow::SwipeableNotificationRow(NotificationItem item, int failedDeletions, bool expanded,
                                                   Actions actions)
    : key_("dismiss-" + item.id + "#" + std::to_string(failedDeletions)),
      actions_(std::move(actions)),
      row_(std::move(item), expanded) {
  set_name("SwipeableNotificationRow");
  // The box then takes pointer events through an input-only window and paints on its parent's.
  set_visible_window(false);
  add_events(Gdk::BUTTON_PRESS_MASK | Gdk::BUTTON_RELEASE_MASK | Gdk::BUTTON1_MOTION_MASK);
  slide_.add(row_);
  add(slide_);
  // The value is an offset in pixels, negative towards the start, so it cannot be held to the
  // range from 0 to 1.
  settle_ = std::make_unique<anim::AnimationController>(*this, unboundedController(0));
  settle_->signalValueChanged().connect([this] { place(settle_->value()); });
  show_all();
}

SwipeableNotificationRow::~SwipeableNotificationRow() {
  // An action still waiting in the main loop checks this handle and does not run once the row is
  // gone.
  alive_.invalidate();
  settled_.disconnect();
}

void SwipeableNotificationRow::place(double offset) {
  offset_ = offset;
  slide_.setTranslation(offset, 0);
  queue_draw();
}

void SwipeableNotificationRow::dragTo(double dx) {
  if (dismissed_) return;
  // A read item only goes towards the start.
  if (dx > 0 && !canSwipeTowardsEnd()) dx = 0;
  // A settling animation still running would move the row away from the pointer.
  settle_->stop();
  place(dx);
}

// Slides from the present offset to `target` and then calls `then`. The connection of an earlier
// slide is cut first, so its follow-up cannot run at the end of this one.
void SwipeableNotificationRow::settleTo(double target, std::function<void()> then) {
  settled_.disconnect();
  const auto duration = std::chrono::duration_cast<std::chrono::milliseconds>(motionDuration(*this, kSettle));
  // The controller knows nothing of offsets set by dragging, so it is brought to the present one
  // before it starts.
  settle_->setValue(offset_);
  // With motion switched off, or less than half a pixel to go, the row is put in place and the
  // follow-up runs at once, without waiting for a status signal.
  if (duration.count() == 0 || std::abs(target - offset_) < 0.5) {
    settle_->setValue(target);
    place(target);
    if (then) then();
    return;
  }
  settled_ = settle_->signalStatusChanged().connect([this, then = std::move(then)](anim::AnimationStatus status) {
    if (status != anim::AnimationStatus::completed && status != anim::AnimationStatus::dismissed) return;
    settled_.disconnect();
    if (then) then();
  });
  // A target above the offset runs forwards and a lower one backwards. The two directions end in
  // different states, which is why the handler above accepts both.
  if (target >= offset_) {
    settle_->animateTo(target, duration, anim::Curve(anim::curves::easeOutCubic));
  } else {
    settle_->animateBack(target, duration, anim::Curve(anim::curves::easeOutCubic));
  }
}

void SwipeableNotificationRow::runSoon(const std::function<void()>& action) {
  if (!action) return;
  // Each action changes the list, which builds the rows anew: it runs from the main loop, not
  // from inside this row's own event or animation.
  Glib::signal_idle().connect_once([alive = alive_.handle(), action] {
    if (alive) action();
  });
}

void SwipeableNotificationRow::letGo(double velocity) {
  if (dismissed_) return;
  const double width = std::max(1, get_allocated_width());
  // Far enough or fast enough will do, but the speed has to point the way the row already lies: a
  // short drag to the right released with a fling to the left meets neither test by speed and
  // slides back.
  const bool towardsEnd = offset_ > 0 && (offset_ >= kActThreshold * width || velocity >= kFlingSpeed);
  const bool towardsStart = offset_ < 0 && (-offset_ >= kActThreshold * width || velocity <= -kFlingSpeed);
  if (towardsEnd && canSwipeTowardsEnd()) {
    // Marking read keeps the row: it slides back while the action runs.
    settleTo(0, {});
    runSoon(actions_.markRead);
    return;
  }
  if (towardsStart) {
    // Set before the slide so that further presses, drags and releases are ignored while the row
    // leaves. The key includes the number of failed deletions, so a row built after a failure has
    // a key of its own.
    dismissed_ = true;
    // The removal waits until the row has slid out by its full width; otherwise the list would
    // change under the animation.
    settleTo(-width, [this] { runSoon(actions_.remove); });
    return;
  }
  settleTo(0, {});
}

bool SwipeableNotificationRow::on_button_press_event(GdkEventButton* event) {
  // GDK reports a double click as an extra press event of another type, which is left out so that
  // it does not restart the gesture.
  if (event->button != 1 || event->type != GDK_BUTTON_PRESS || dismissed_) return false;
  pressed_ = true;
  dragging_ = false;
  // Root coordinates do not depend on the widget's own place, so differences stay right if it
  // moves.
  pressX_ = lastX_ = event->x_root;
  lastTime_ = event->time;
  velocity_ = 0;
  return true;
}

bool SwipeableNotificationRow::on_motion_notify_event(GdkEventMotion* event) {
  if (!pressed_) return false;
  const double dx = event->x_root - pressX_;
  // Small movements still count as a tap. Once a drag has begun the row follows the pointer even
  // back within this distance.
  if (!dragging_ && std::abs(dx) < kTapSlop) return true;
  dragging_ = true;
  // Pixels per second from the last two events: 12 px to the left in 8 ms gives -12 * 1000 / 8 =
  // -1500. Events with the same time keep the earlier speed, which avoids dividing by zero.
  if (event->time > lastTime_) velocity_ = (event->x_root - lastX_) * 1000.0 / (event->time - lastTime_);
  lastX_ = event->x_root;
  lastTime_ = event->time;
  dragTo(dx);
  return true;
}

bool SwipeableNotificationRow::on_button_release_event(GdkEventButton* event) {
  if (event->button != 1 || !pressed_) return false;
  pressed_ = false;
  if (dragging_) {
    dragging_ = false;
    // A pause before letting go is no fling.
    const double velocity = event->time - lastTime_ > 100 ? 0 : velocity_;
    letGo(velocity);
  } else {
    // Released without having become a drag, the press was a tap.
    runSoon(actions_.tap);
  }
  return true;
}

bool SwipeableNotificationRow::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  if (std::abs(offset_) >= 0.5) {
    drawGuarded(cr, [&] {
      const AppPalette& p = paletteOf(*this);
      // The sign of the offset picks the action shown: to the right marking read, to the left
      // removing.
      const bool read = offset_ > 0;
      const Argb colour = read ? p.success : p.danger;
      const double w = get_allocated_width();
      const double h = get_allocated_height();
      cr->save();
      row_.clipToCard(cr, w, h);
      // An opaque ground comes first, because the tint over it has an alpha of just 0.14 and would
      // let what lies behind show through.
      setSourceArgb(cr, p.surface);
      cr->rectangle(0, 0, w, h);
      cr->fill();
      setSourceArgb(cr, scaleAlpha(colour, 0.14));
      cr->rectangle(0, 0, w, h);
      cr->fill();
      const auto& t = notificationsTexts.pick(appLOf(*this));
      auto icon = create_pango_layout("");
      icon->set_markup(paletteMarkup(*this, {.size = 20, .colour = colour, .family = std::string(kIconFontFamily)},
                                     read ? "check" : "delete_outline"));
      auto text = create_pango_layout("");
      text->set_markup(paletteMarkup(*this, {.size = 13.5, .weight = 600, .colour = colour},
                                     std::string(read ? t.read : t.remove)));
      int iw = 0, ih = 0, tw = 0, th = 0;
      icon->get_pixel_size(iw, ih);
      text->get_pixel_size(tw, th);
      const double gap = 8, inset = 20;
      // The delete group ends at the right inset. With a width of 400, a text of 50 and an icon of
      // 20, x is 400 - 20 - 50 - 8 - 20 = 302; the text starts at 330 and ends at 380.
      const double x = read ? inset : w - inset - tw - gap - iw;
      cr->move_to(x, (h - ih) / 2);
      icon->show_in_cairo_context(cr);
      cr->move_to(x + iw + gap, (h - th) / 2);
      text->show_in_cairo_context(cr);
      cr->restore();
    });
  }
  // The row is drawn last, so the background shows only where the row has slid away.
  return Gtk::EventBox::on_draw(cr);
}

}  // namespace qv
