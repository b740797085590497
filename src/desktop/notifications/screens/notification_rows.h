#pragma once
// One notification of the centre: the card (type badge with its unread dot, title and time,
// message, the important pill and the link's label) and the row around it that a horizontal
// drag with the pointer swipes: towards the end it marks the item read and stays, towards the
// start it goes and deletes the item. A press without a drag taps the card.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <gtkmm/eventbox.h>

#include "desktop/notifications/notification_records.h"
#include "platform/anim/animation_controller.h"
#include "platform/async/alive_token.h"
#include "platform/async/clock.h"
#include "ui/kit/notice_card.h"
#include "ui/kit/palette_text.h"
#include "ui/kit/transform_bin.h"

namespace qv {

class AppL;
struct NotificationsTexts;

// The icon of a notification type ("support" a support agent, …; an unknown type the info sign).
std::string notificationTypeIcon(std::string_view type);
// relativeTimeText within the hour, else the local time in the locale's "Hm" pattern.
std::string notificationTimeText(const AppL& texts, async::WallTime time, std::optional<async::WallTime> now = std::nullopt);
// The label of an item's link: its trimmed label, "Open" when it has none; none without a link.
std::optional<std::string> notificationLinkLabel(const NotificationsTexts& texts, const NotificationItem& item);

// Grows or shrinks to its child's height over a run it is told to start; clips the child while
// it is taller.
class HeightTweenBin : public Gtk::Bin {
 public:
  HeightTweenBin();
  ~HeightTweenBin() override;
  // The child is about to change its height: from here on the box moves to the new height.
  void animateNextChange(std::chrono::milliseconds duration);
  bool animating() const { return tween_ && tween_->isAnimating(); }

 protected:
  Gtk::SizeRequestMode get_request_mode_vfunc() const override { return Gtk::SIZE_REQUEST_HEIGHT_FOR_WIDTH; }
  void get_preferred_width_vfunc(int& minimum, int& natural) const override;
  void get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const override;
  void get_preferred_height_vfunc(int& minimum, int& natural) const override;
  void on_size_allocate(Gtk::Allocation& allocation) override;
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  double from_ = 0;
  std::unique_ptr<anim::AnimationController> tween_;
};

class NotificationRow : public TintedSurface {
 public:
  static constexpr std::chrono::milliseconds kExpandDuration{180};
  NotificationRow(NotificationItem item, bool expanded);
  const NotificationItem& item() const { return item_; }
  bool expanded() const { return expanded_; }
  // Shows the title and the message whole, or cut to 2 and 3 lines again.
  void setExpanded(bool expanded);
  PaletteLabel& titleLabel() { return title_; }
  PaletteLabel& messageLabel() { return message_; }
  const std::string& timeText() const { return time_.plainText(); }
  bool showsImportant() const { return important_; }
  const std::optional<std::string>& linkLabel() const { return link_; }
  bool showsUnreadDot() const { return !item_.isRead; }
  // The row is the first or the last of its card: what it paints keeps the card's corners.
  void setCardEnds(bool top, bool bottom);
  // Clips to the row's area inside the card's outline.
  void clipToCard(const Cairo::RefPtr<Cairo::Context>& cr, double width, double height) const;

 protected:
  void on_hierarchy_changed(Gtk::Widget* previousToplevel) override;
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  void fill();
  void applyLines();

  NotificationItem item_;
  bool expanded_;
  bool topEnd_ = false;
  bool bottomEnd_ = false;
  bool filled_ = false;
  bool important_ = false;
  std::optional<std::string> link_;
  HeightTweenBin tween_;
  Gtk::Box row_{Gtk::ORIENTATION_HORIZONTAL, 12};
  Gtk::Box texts_{Gtk::ORIENTATION_VERTICAL, 4};
  Gtk::Box head_{Gtk::ORIENTATION_HORIZONTAL, 8};
  PaletteLabel title_;
  PaletteLabel time_;
  PaletteLabel message_;
};

class SwipeableNotificationRow : public Gtk::EventBox {
 public:
  // How far a drag must go, as a share of the row's width, to act when let go.
  static constexpr double kActThreshold = 0.4;
  // A fling at this speed (px/s) acts whatever the distance.
  static constexpr double kFlingSpeed = 700;
  static constexpr std::chrono::milliseconds kSettle{200};
  // A press that moves less than this is a tap.
  static constexpr double kTapSlop = 8;

  struct Actions {
    std::function<void()> markRead;  // swiped towards the end
    std::function<void()> remove;    // swiped towards the start, once the row has gone
    std::function<void()> tap;
  };
  SwipeableNotificationRow(NotificationItem item, int failedDeletions, bool expanded, Actions actions);
  ~SwipeableNotificationRow() override;

  // "dismiss-" + id + "#" + failed deletions: a row that comes back after a failed deletion is
  // a new one.
  const std::string& key() const { return key_; }
  NotificationRow& row() { return row_; }
  // Where the card is now, in px along the row (positive: towards the end).
  double offset() const { return offset_; }
  bool dismissed() const { return dismissed_; }
  bool canSwipeTowardsEnd() const { return !row_.item().isRead; }
  void setCardEnds(bool top, bool bottom) { row_.setCardEnds(top, bottom); }

  // The pointer's steps, also reachable without a pointer.
  void dragTo(double dx);
  void letGo(double velocity);

 protected:
  bool on_button_press_event(GdkEventButton* event) override;
  bool on_motion_notify_event(GdkEventMotion* event) override;
  bool on_button_release_event(GdkEventButton* event) override;
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  void place(double offset);
  void runSoon(const std::function<void()>& action);
  void settleTo(double target, std::function<void()> then);

  std::string key_;
  Actions actions_;
  TransformBin slide_;
  NotificationRow row_;
  std::unique_ptr<anim::AnimationController> settle_;
  sigc::connection settled_;
  double offset_ = 0;
  bool pressed_ = false;
  bool dragging_ = false;
  bool dismissed_ = false;
  double pressX_ = 0;
  double lastX_ = 0;
  std::uint32_t lastTime_ = 0;
  double velocity_ = 0;
  async::AliveToken alive_;
};

}  // namespace qv
