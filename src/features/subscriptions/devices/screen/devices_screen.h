#pragma once
// The devices of one subscription at "/subscriptions/:id/devices" (an owner's, `ownedKey`) or
// of the user's own seat at "/subscriptions/seats/:id/devices" (`seat`): the count against the
// limit, the slots given to participants, a limit that changes at renewal, the removal quota of
// the current 72 hours, and one row per device with its Disconnect control. An owner whose plan
// lets the limit move gets a bar that opens the device-limit sheet.
//
//   auto* page = new DevicesScreen(container, 7, DevicesScope::ownedKey, {.push = push});
//
// Everything on screen comes from the service's latest answer: a removal or a quota refusal
// reads the list again. One removal runs at a time; a removal that ends after the page has gone
// changes nothing and shows nothing.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/overlay.h>
#include <gtkmm/scrolledwindow.h>

#include "features/subscriptions/devices/screen/device_rows.h"
#include "features/subscriptions/devices/subscription_devices.h"
#include "features/subscriptions/state/subscription.h"
#include "platform/async/alive_token.h"
#include "platform/async/future.h"
#include "platform/async/subscription.h"
#include "platform/state/state.h"
#include "service/models/subscriptions/device_records.h"

namespace qv {

class RefreshIndicatorFrame;
class AsyncErrorPanel;
class DeviceRow;
struct DevicesTexts;

struct DevicesScreenNavigation {
  std::function<void(const std::string&)> push;
};

struct DevicesBodyState {
  // The device whose removal runs; one at a time.
  std::optional<std::string> busyHwid;
};

// What the page shows now, for tests and the spoken labels.
enum class DevicesPageLook { loading, ownerNotice, error, body };

class DevicesScreen : public Gtk::Box {
 public:
  DevicesScreen(state::ProviderContainer& container, std::int64_t id, DevicesScope scope,
                DevicesScreenNavigation navigation = {});
  ~DevicesScreen() override;

  std::int64_t id() const { return id_; }
  DevicesScope scope() const { return scope_; }
  DevicesPageLook look() const { return look_; }
  const DevicesBodyState& state() const { return state_; }
  // The figures of the body shown, when it is.
  const std::optional<DevicesFigures>& figures() const { return figures_; }
  const std::vector<DeviceRow*>& rows() const { return rows_; }
  std::optional<std::string> quotaLine() const { return quotaLine_; }
  Gtk::Widget* manageBar() const { return manageBar_; }
  RefreshIndicatorFrame* refreshFrame() const { return refresh_.get(); }
  bool rebuildPending() const { return rebuildQueued_; }

  // The body's steps, as its controls run them.
  async::Future<void> disconnectDevice(DeviceInfo device);
  async::Future<ResetDevicesResponse> resetDevice(std::string hwid);
  async::Future<void> refresh();
  void openDeviceLimitSheet();

 protected:
  void on_hierarchy_changed(Gtk::Widget* previousToplevel) override;

 private:
  const DevicesTexts& texts() const;
  void startDevices();
  void queueRebuild();
  void rebuild();
  void buildLoading(Gtk::Box& column);
  void buildOwnerNotice(Gtk::Box& column);
  void buildBody(Gtk::Box& column, const DevicesListResponse& devices);
  Gtk::Widget* buildHeader();
  Gtk::Widget* buildQuota(const DevicesListResponse& devices, const DevicesFigures& f);
  Gtk::Widget* buildManageBar();
  void toast(const std::string& text, bool failure);

  state::ProviderContainer& container_;
  std::int64_t id_;
  DevicesScope scope_;
  DevicesScreenNavigation navigation_;
  bool filled_ = false;
  bool devicesWatched_ = false;
  DevicesBodyState state_;
  std::optional<Subscription> subscription_;
  bool listLoading_ = true;
  std::optional<state::AsyncValue<DevicesListResponse>> devices_;

  Gtk::Overlay overlay_;
  Gtk::ScrolledWindow scroller_;
  Gtk::Box content_{Gtk::ORIENTATION_VERTICAL, 14};
  std::unique_ptr<RefreshIndicatorFrame> refresh_;
  std::unique_ptr<AsyncErrorPanel> error_;
  Gtk::Widget* manageBar_ = nullptr;

  DevicesPageLook look_ = DevicesPageLook::loading;
  std::optional<DevicesFigures> figures_;
  std::vector<DeviceRow*> rows_;
  std::optional<std::string> quotaLine_;
  bool rebuildQueued_ = false;

  std::vector<async::Subscription> watches_;
  async::AliveToken alive_;
};

// One device: its platform tile, title, subtitle, when it was last seen, and Disconnect.
class DeviceRow : public Gtk::Box {
 public:
  DeviceRow(const DevicesTexts& t, std::string_view locale, const DeviceInfo& device, DisconnectLook look,
            std::function<void()> disconnect);
  const std::string& title() const { return title_; }
  const std::string& subtitle() const { return subtitle_; }
  std::string_view iconName() const { return icon_; }
  const DisconnectLook& disconnectLook() const { return look_; }
  Gtk::Button& disconnectButton() { return disconnect_; }

 private:
  std::string title_, subtitle_;
  std::string_view icon_;
  DisconnectLook look_;
  Gtk::Button disconnect_;
};

}  // namespace qv
