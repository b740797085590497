#pragma once
// The owner's sheet for a subscription's device limit: a raise applies at once for a surcharge
// over the days left (paid through the purchase routine, from the wallet or by a payment link),
// a decrease is scheduled for the next renewal without a refund, and a scheduled decrease can be
// dropped. The range, the target and the mode follow the live subscription, its plan family and
// the wallet at every build; the count the user chose stays while the sheet is open.
//
//   showDeviceLimitSheet(*this, container, subscription, answer.sharedDevices).detach();
//
// A refusal ("success": false) of any of the three requests is no success: a raise's message
// becomes the purchase's failure, a decrease's or a cancellation's (else the generic failure
// text) stands in the sheet, and the sheet stays open.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtkmm/box.h>
#include <gtkmm/drawingarea.h>
#include <gtkmm/scale.h>

#include "features/billing/purchase/purchase_engine.h"
#include "features/subscriptions/devices/device_limit_range.h"
#include "features/subscriptions/devices/screen/device_limit_rules.h"
#include "features/subscriptions/state/subscription.h"
#include "platform/async/alive_token.h"
#include "platform/async/future.h"
#include "platform/async/subscription.h"
#include "platform/state/state.h"
#include "ui/kit/palette_text.h"

namespace qv {

class AppL;
class BusySheetGuard;
class SheetScrollBody;
class BusyLabelButton;
class LimitSummaryCard;
struct DevicesTexts;

struct DeviceLimitSheetState {
  std::optional<std::int64_t> chosenCount;
  bool busy = false;
  bool useBonus = false;
  std::optional<std::string> errorText;
  std::shared_ptr<PurchaseGuard> guard = std::make_shared<PurchaseGuard>();
};
DeviceLimitSheetState initDeviceLimitSheetState();

// Busy, a bonus purchase whose answer never came, or a payment that may have been made.
bool isPurchaseSheetLocked(const DeviceLimitSheetState& state);

// The numbers under a slider, each under the knob's place for it.
class SliderRuler : public Gtk::DrawingArea {
 public:
  explicit SliderRuler(Gtk::Scale& scale);
  void update(std::int64_t min, std::int64_t max, std::int64_t value);
  std::vector<std::string> labels() const;
  std::string currentLabel() const { return std::to_string(value_); }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  Gtk::Scale& scale_;
  std::int64_t min_ = 0, max_ = 0, value_ = 0;
};

// A slider over whole numbers with one label per number under it, the current one bold.
class DeviceLimitSlider : public Gtk::Box {
 public:
  using ChangeAction = std::function<void(std::int64_t)>;
  DeviceLimitSlider();
  // Shows the bounds and value without reporting them; `onChanged` hears every later move.
  void update(std::int64_t min, std::int64_t max, std::int64_t value, bool enabled, ChangeAction onChanged);
  Gtk::Scale& scale() { return scale_; }
  std::int64_t value() const { return value_; }
  std::vector<std::string> labels() const { return ruler_.labels(); }
  // The bold label's text.
  std::string currentLabel() const { return ruler_.currentLabel(); }

 private:
  void moved();
  Gtk::Scale scale_{Gtk::ORIENTATION_HORIZONTAL};
  SliderRuler ruler_{scale_};
  std::int64_t min_ = 0, max_ = 0, value_ = 0;
  bool updating_ = false;
  ChangeAction onChanged_;
};

// Why the limit cannot be changed, over a "Close" that closes the sheet.
class DeviceLimitMessage : public Gtk::Box {
 public:
  DeviceLimitMessage(const std::string& text, const std::string& closeLabel, std::function<void()> close);
};

class DeviceLimitSheet : public Gtk::Box {
 public:
  DeviceLimitSheet(state::ProviderContainer& container, Subscription subscription, std::int64_t sharedDevices,
                   std::function<void()> close);
  ~DeviceLimitSheet() override;

  const DeviceLimitSheetState& state() const { return state_; }
  const Subscription& subscription() const { return subscription_; }
  // What the last build showed.
  std::optional<DeviceLimitMode> mode() const { return mode_; }
  std::optional<std::int64_t> target() const { return target_; }
  std::optional<DeviceLimitRange> range() const { return range_; }
  std::optional<std::string> message() const { return message_; }
  DeviceLimitSlider& slider() { return slider_; }
  bool sliderShown() const { return slider_.get_visible(); }
  BusyLabelButton* actionButton() const { return action_; }
  std::optional<std::string> actionNote() const { return actionNote_; }
  const LimitSummaryCard* summary() const { return summary_; }
  std::vector<std::string> noteTexts() const { return notes_; }
  bool rebuildPending() const { return rebuildQueued_; }

  // The sheet's steps, as its controls run them.
  async::Future<void> raiseDeviceLimit();
  async::Future<void> runDeviceLimitAction(std::function<async::Future<std::optional<std::string>>()> action);
  async::Future<std::optional<std::string>> scheduleDeviceDecrease(std::int64_t target);
  async::Future<std::optional<std::string>> cancelDeviceDecrease();
  void refreshAfterDeviceChange();

 protected:
  void on_hierarchy_changed(Gtk::Widget* previousToplevel) override;

 private:
  const DevicesTexts& texts() const;
  std::int64_t nowMs() const;
  void setBusy(bool busy);
  void queueRebuild();
  void rebuild();
  void buildMessage(const std::string& text);
  void buildBody(const Tariff& tariff);

  state::ProviderContainer& container_;
  Subscription subscription_;
  std::int64_t sharedDevices_;
  std::function<void()> close_;
  DeviceLimitSheetState state_;
  std::optional<state::AsyncValue<std::vector<Tariff>>> tariffs_;
  WalletBalances wallet_;
  bool filled_ = false;
  bool rebuildQueued_ = false;

  BusySheetGuard* guardBox_ = nullptr;
  Gtk::Box column_{Gtk::ORIENTATION_VERTICAL, 12};
  PaletteLabel subtitle_;
  Gtk::Box messageSlot_{Gtk::ORIENTATION_VERTICAL, 0};
  Gtk::Box top_{Gtk::ORIENTATION_VERTICAL, 10};
  DeviceLimitSlider slider_;
  Gtk::Box bottom_{Gtk::ORIENTATION_VERTICAL, 12};
  std::unique_ptr<SheetScrollBody> body_;
  Gtk::Button* closeButton_ = nullptr;

  std::optional<DeviceLimitMode> mode_;
  std::optional<std::int64_t> target_;
  std::optional<DeviceLimitRange> range_;
  std::optional<Tariff> tariff_;
  std::optional<std::string> message_;
  BusyLabelButton* action_ = nullptr;
  std::optional<std::string> actionNote_;
  const LimitSummaryCard* summary_ = nullptr;
  std::vector<std::string> notes_;

  std::vector<async::Subscription> watches_;
  async::AliveToken alive_;
};

// Opens the sheet over the window of `context`; completes when it has closed.
async::Future<void> showDeviceLimitSheet(const Gtk::Widget& context, state::ProviderContainer& container,
                                         Subscription subscription, std::int64_t sharedDevices);

}  // namespace qv
