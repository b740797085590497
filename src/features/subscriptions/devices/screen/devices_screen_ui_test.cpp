// The devices screen and the device-limit sheet in a real window on a display of the test's own,
// against the fake service's devices and device-limit areas signed in as the owner (or as a
// participant on a seat) through the real service client and keyring: the figures, the quota,
// the rows and their removals with real clicks, the owner's notice, and the sheet's modes,
// requests and refusals with clicks and drags of its slider; each look shot.
#include "features/subscriptions/devices/screen/devices_screen.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <gtkmm/label.h>

#include "features/billing/checkout/checkout_controls.h"
#include "features/billing/checkout/payment_system_chooser.h"
#include "features/subscriptions/devices/screen/device_limit_sheet.h"
#include "features/subscriptions/devices/screen/device_limit_summaries.h"
#include "features/subscriptions/devices/screen/devices_texts.h"
#include "features/subscriptions/devices/screen/devices_views.h"
#include "features/account/wallet/wallet_refresh.h"
#include "features/subscriptions/sharing/sharing_testing.h"
#include "features/subscriptions/sharing/subscription_shares_api.h"
#include "features/subscriptions/state/subscriptions_notifier.h"
#include "locations/feed/location_feed.h"
#include "support/app_look.h"
#include "support/fake_service/fake_device_limits.h"
#include "support/fake_service/fake_payments.h"
#include "support/kit_modals.h"
#include "support/screen_window.h"
#include "support/widget_lookup.h"
#include "support/x_input.h"
#include "ui/kit/buttons.h"
#include "ui/kit/frames.h"
#include "ui/kit/spinner.h"
#include "ui/kit/toast.h"

namespace qv {
namespace {

using namespace std::chrono_literals;
using test::FakeDeviceLimits;
using test::SharingRig;

// Milliseconds in one day (24 × 60 × 60 × 1000), the unit of expiry_time, so a length in days,
// fractions included, is simply multiplied by it.
constexpr std::int64_t kDay = 86'400'000;

// Wall-clock milliseconds, since the records carry their expiry as an absolute time; a steady
// clock would give figures that cannot be compared with it.
std::int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The tariff part of a subscription record. The defaults fix the numbers the sheet tests expect:
// the slider runs from 1 to 10, and an added device costs 1.5 a day.
nlohmann::json family(double perDay = 1.5, int min = 1, int max = 10) {
  return {{"id", 2},
          {"name", "Premium"},
          {"tariff_type", "standard"},
          {"min_devices", min},
          {"max_devices", max},
          {"default_devices", 1},
          {"device_price_per_day", perDay},
          {"is_trial", false},
          {"pricing_plans", nlohmann::json::array({{{"id", 5}, {"days", 30}, {"price", 1000}}})}};
}

// One entry of the devices answer. A test leaves out model and userAgent to see what the row falls
// back on: with no model the title is the platform, and with no platform either it is the text for
// an unknown device.
nlohmann::json device(const std::string& hwid, const std::string& platform, const std::string& model = "",
                      const std::string& userAgent = "") {
  return {{"hwid", hwid},         {"platform", platform},     {"os_version", ""},
          {"device_model", model}, {"user_agent", userAgent}, {"updated_at", "2026-03-05T11:07:00Z"}};
}

// Each test first shapes what the fake service will answer (own, listing, reshape), then calls
// open(), and from there on only polls, because the screen loads and rebuilds itself from the main
// loop. The helpers return false or null when a wait runs out, so their results have to be
// asserted before anything behind them is touched.
class DevicesScreenTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(test::useAppFonts());
    // The current toast is state of the whole process, not of a window, so it is cleared on both
    // sides of a test; a leftover could otherwise satisfy the next test's waitForToast.
    resetToastsForTests();
  }
  void TearDown() override {
    window.close();
    resetToastsForTests();
  }

  // The owner's subscription 11 of the adjustable family, `devices` slots, expiring in `days`.
  nlohmann::json own(int devices = 3, std::optional<int> pending = std::nullopt, double days = 10.5,
                     nlohmann::json tariff = family(), test::DeviceQuota quota = {}) {
    // Starts from the record the fake already holds and overrides just the fields these tests
    // depend on, so the rest stays a complete subscription.
    auto record = rig.account.subscriptions->subscription(11);
    record["devices_count"] = devices;
    // Without a scheduled decrease the field is sent as an explicit null rather than left out.
    record["pending_devices_count"] = pending ? nlohmann::json(*pending) : nlohmann::json();
    // The product is taken in floating point before the cast, so half days survive: 10.5 days are
    // 907,200,000 ms. A negative count puts the expiry in the past, which is how the tests get an
    // expired subscription.
    record["expiry_time"] = nowMs() + static_cast<std::int64_t>(days * kDay);
    record["tariff_info"] = std::move(tariff);
    record["note"] = "Family";
    rig.list({record});
    // The record, the devices answer and the limit requests are served separately; the screen
    // needs the first two to show its body, and the sheet needs the third to change anything.
    rig.devices.serve(11, std::move(quota));
    limits.serve(11);
    return record;
  }
  // The answer lists these devices instead of the pulls, with the quota's figures where given.
  void listing(std::vector<nlohmann::json> devices, std::optional<int> remaining = std::nullopt,
               std::optional<int> total = std::nullopt, nlohmann::json cooldown = nullptr) {
    // The arguments are captured by value because the function is kept and applied to answers made
    // after this call has returned.
    rig.devices.reshape(11, [devices, remaining, total, cooldown](nlohmann::json& a) {
      a["devices"] = devices;
      // The online count follows the list, so the two never disagree in a test that uses this
      // helper.
      a["online_count"] = devices.size();
      if (remaining) a["resets_remaining"] = *remaining;
      if (total) a["resets_total"] = *total;
      // The cooldown is written only together with a quota figure. Its default is null, so writing
      // it regardless would wipe the served value in tests that merely replace the devices.
      if (remaining || total) a["cooldown_hours_remaining"] = cooldown;
    });
  }
  void open(DevicesScope scope = DevicesScope::ownedKey, std::int64_t id = 11, const test::Look& look = test::kEveryLook[0],
            const char* as = SharingRig::kOwner) {
    // Signing in comes first, since the list and the screen's own requests are made as that user.
    // If pullAsThisDevice has already signed in, this call changes nothing.
    start(as);
    rig.account.list();
    // The screen's navigation goes into `pushed` instead of a router, so a test can compare the
    // exact paths asked for.
    screen = new DevicesScreen(rig.container(), id, scope, {.push = [this](const std::string& to) { pushed.push_back(to); }});
    ASSERT_TRUE(window.show(screen, look.dark, look.russian));
  }
  void start(const char* as = SharingRig::kOwner) {
    // Signs in once for each test. A second call returns at once and its `as` is ignored, so the
    // first caller decides who is signed in.
    if (started) return;
    started = true;
    rig.startAs(as);
  }
  bool shows(DevicesPageLook look) {
    // The look alone is not enough: with a rebuild still pending, the rows and labels found now
    // would soon be replaced, and pointers to them would go stale.
    return test::pumpUntil([&] { return screen->look() == look && !screen->rebuildPending(); }, 20s);
  }
  // Clicks the control once it is drawn and waits until the click reached it.
  bool click(Gtk::Widget& root, const std::string& name, std::function<bool()> pending = nullptr) {
    Gtk::Button* b = nullptr;
    if (!test::pumpUntil(
            [&] {
              // While a rebuild is pending the button on show is about to be replaced, so the
              // search waits and looks the name up afresh on every round instead of holding on to
              // an old pointer.
              if (pending && pending()) return false;
              b = test::findNamedButton(root, name);
              // Before its first layout a GTK widget has an allocation one pixel wide, so being
              // mapped does not yet mean there is somewhere to click.
              return b && b->get_mapped() && b->get_allocated_width() > 1 && b->is_sensitive();
            },
            10s)) {
      ADD_FAILURE() << name << " is not shown";
      return false;
    }
    reveal(*b);
    // Cleared before the press, so that a waitForToast afterwards is answered by this click's
    // toast and not by an earlier one with the same words.
    test::clearShownToast();
    // The handler stays connected after this function returns, so the flag is shared; a reference
    // to a local would dangle if the button were clicked again.
    auto clicked = std::make_shared<bool>(false);
    b->signal_clicked().connect([clicked] { *clicked = true; });
    // Success means that the button emitted its signal, not that the work it started is done;
    // callers wait for that work themselves.
    if (!test::clickWidget(*b) || !test::pumpUntil([&] { return *clicked; }, 10s)) {
      ADD_FAILURE() << name << " took no click";
      return false;
    }
    return true;
  }
  // Scrolls the widget's scrolling column so that all of it is in view.
  void reveal(Gtk::Widget& widget) {
    auto* scroller = enclosingScrolledWindow(widget);
    // A widget outside any scrolling column, such as one in a fixed bar, needs no moving.
    if (!scroller || !scroller->get_child()) return;
    int x = 0, y = 0;
    if (!widget.translate_coordinates(*scroller->get_child(), 0, 0, x, y)) return;
    auto adjustment = scroller->get_vadjustment();
    const double bottom = y + widget.get_allocated_height();
    if (y < adjustment->get_value() || bottom > adjustment->get_value() + adjustment->get_page_size()) {
      // Puts the widget's lower edge 8 pixels above the bottom of the view: with a bottom of 700
      // and a page of 400 the offset becomes 308. Near the top the result would be negative (100 −
      // 400 + 8), and the maximum keeps it at 0.
      adjustment->set_value(std::max(0.0, bottom - adjustment->get_page_size() + 8));
      // Once drawn at the new offset, the widget lies within the scroller's own bounds.
      test::pumpUntil([&] {
        int sx = 0, sy = 0;
        return widget.translate_coordinates(*scroller, 0, 0, sx, sy) && sy >= 0 &&
               sy + widget.get_allocated_height() <= scroller->get_allocated_height();
      });
    }
  }
  bool clickRow(std::size_t index) {
    if (!test::pumpUntil(
            [&] {
              // The order matters: the size is checked before the row is indexed in the next line,
              // and both wait until no rebuild is due to replace the rows. Unlike click(), this
              // helper does not scroll, so it suits short lists.
              if (screen->rebuildPending() || screen->rows().size() <= index) return false;
              Gtk::Button& b = screen->rows()[index]->disconnectButton();
              return b.get_mapped() && b.get_allocated_width() > 1 && b.is_sensitive();
            },
            10s)) {
      ADD_FAILURE() << "row " << index << " has no Disconnect to press";
      return false;
    }
    Gtk::Button& b = screen->rows()[index]->disconnectButton();
    test::clearShownToast();
    auto clicked = std::make_shared<bool>(false);
    b.signal_clicked().connect([clicked] { *clicked = true; });
    return test::clickWidget(b) && test::pumpUntil([&] { return *clicked; }, 10s);
  }
  bool waitForToast(const std::string& text) { return test::pumpUntil([&] { return test::shownToastText() == text; }, 20s); }
  std::optional<QuToastTone> toastTone() {
    // Empty both when there is no toast and when its entry has no widget state yet, so it is read
    // after waitForToast has seen the text.
    auto entry = currentToastEntry();
    return entry && entry->state ? std::optional<QuToastTone>(entry->state->tone()) : std::nullopt;
  }
  std::size_t devicesReads(std::int64_t id = 11) {
    std::size_t n = 0;
    // Counts every read since the service started, so tests compare a figure taken before an
    // action with one taken after it. The comparison adds 1 for a GET and 0 for other methods.
    for (const auto& r : rig.account.service->requestsTo(FakeDeviceLimits::devicesPath(id))) n += r.method == "GET";
    return n;
  }
  std::string labelText(Gtk::Widget& root, const std::string& name) {
    auto* l = dynamic_cast<Gtk::Label*>(test::findNamedWidget(root, name));
    // A missing widget and one that is not a label both give an empty text, so a comparison with
    // the expected words fails instead of crashing.
    return l ? std::string(l->get_text()) : "";
  }
  void pullAsThisDevice(std::int64_t id) {
    // The sign-in has to precede the pull: the fake records the machine that fetches the locations
    // as a device of the subscription, and devicesOf(id) lists it afterwards.
    start();
    rig.account.subscriptions->serveLink(id, {.rows = test::FakeSubscriptions::rows({"Amsterdam"})});
    auto listed = rig.account.list();
    for (const auto& s : listed) {
      if (s.id == id) rig.run(rig.container().read(locationFeedProvider)->pullLocations(s));
    }
  }

  // ---- the sheet ----

  DeviceLimitSheet* openSheet() {
    // A toast of the last change lies over the bar at the bottom edge.
    if (auto toast = currentToastEntry()) removeToastEntry(toast);
    // The removal is waited for, as the press on the bar is a real one and would land on a toast
    // still drawn there.
    if (!test::pumpUntil([] { return currentToastEntry() == nullptr; }, 10s)) return nullptr;
    // The last sheet has gone, and the reloads its change started have settled.
    if (!test::pumpUntil(
            [&] {
              // The devices provider is checked for subscription 11 by number, so this helper fits
              // only tests that show that subscription.
              auto& c = rig.container();
              return test::topModalRoute() == nullptr && !c.read(subscriptionsProvider).isLoading() &&
                     !c.read(subscriptionDevicesProvider(11)).isLoading() && !screen->rebuildPending();
            },
            20s)) {
      return nullptr;
    }
    if (!click(*screen, "devices-manage-limit", [&] { return screen->rebuildPending(); })) return nullptr;
    auto* sheet = test::waitForModalContent<DeviceLimitSheet>();
    // The returned sheet has finished its first rebuild and is on screen, so mode(), target() and
    // the slider can be read straight away.
    if (!sheet || !test::pumpUntil([&] { return !sheet->rebuildPending() && sheet->get_mapped(); }, 10s)) return nullptr;
    return sheet;
  }
  // A press on the slider's trough where `value` stands: the knob goes there.
  bool slideTo(DeviceLimitSheet& sheet, std::int64_t value) {
    Gtk::Scale& scale = sheet.slider().scale();
    // A rebuild could move or disable the scale, so its geometry is measured only once the sheet
    // has settled.
    if (!test::pumpUntil([&] { return !sheet.rebuildPending() && scale.get_mapped() && scale.is_sensitive(); }, 10s)) return false;
    Gdk::Rectangle trough = scale.get_range_rect();
    int start = 0, end = 0;
    scale.get_slider_range(start, end);
    const double knob = end - start;
    const auto adjustment = scale.get_adjustment();
    // The value's place in the range, from 0 to 1. The range must span more than one value, since
    // its width is the divisor.
    const double share = (static_cast<double>(value) - adjustment->get_lower()) / (adjustment->get_upper() - adjustment->get_lower());
    // The knob's centre travels the trough's width less one knob, starting half a knob in. For
    // value 6 in a range of 1 to 10 the share is 5/9; with a trough 200 wide and a knob of 20 that
    // is 10 + 5/9 × 180 = 110 pixels from the trough's left edge.
    const int x = static_cast<int>(trough.get_x() + knob / 2 + share * (trough.get_width() - knob));
    const int y = trough.get_y() + trough.get_height() / 2;
    // The press counts only when the sheet itself reports the value as its target, so a click one
    // step off shows up as a failure here.
    return test::clickWidgetAt(scale, x, y) &&
           test::pumpUntil([&] { return !sheet.rebuildPending() && sheet.target() == value; }, 10s);
  }

  // The declaration order is needed. The display comes first, so it exists before the other
  // members and is destroyed after them; limits and payments hold on to parts of rig and so must
  // follow it.
  test::PrivateDisplay display;
  SharingRig rig;
  test::FakeDeviceLimits limits{*rig.account.service, *rig.account.subscriptions};
  test::FakePayments payments{*rig.account.service};
  test::LookWindow window{"devices"};
  // Null until open() has run; the tests that go through several cases use this to open the screen
  // once and refresh it afterwards.
  DevicesScreen* screen = nullptr;
  std::vector<std::string> pushed;
  bool started = false;
};

// Runs the same test body in each of the looks, with the expected texts chosen by language inside
// the test.
class DevicesScreenLookTest : public DevicesScreenTest, public testing::WithParamInterface<test::Look> {};

TEST_P(DevicesScreenLookTest, ExhaustedQuotaRowsSharedSlotsPendingLimitAndTheSheet) {
  const auto& look = GetParam();
  const DevicesTexts& t = look.russian ? kDevicesTexts.ru : kDevicesTexts.en;
  // Four slots with a decrease to two already scheduled, so the page shows its banner and the
  // sheet opens in scheduled mode.
  own(4, 2);
  // One of the four slots is given away, which leaves the owner 4 − 1 = 3. Four devices are online
  // against that limit, hence the full flag below.
  rig.devices.setShared(11, 1, 1);
  // The four entries each take another path to an icon: a platform that mentions Android yet is a
  // TV, a Windows device whose user agent speaks of Linux, and one with no platform at all.
  listing({device("h-1", "android", "Pixel 8"), device("h-2", "Android TV"),
           device("h-3", "Windows", "", "Mozilla/5.0 (X11; Linux x86_64)"), device("h-4", "")},
          0, 3, 2.5);
  open(DevicesScope::ownedKey, 11, look);
  ASSERT_TRUE(shows(DevicesPageLook::body));
  const DevicesFigures& f = *screen->figures();
  EXPECT_EQ(f.online, 4);
  EXPECT_EQ(f.ownerLimit, 3);
  EXPECT_TRUE(f.full);
  EXPECT_TRUE(f.quotaExhausted);
  EXPECT_DOUBLE_EQ(f.quotaFill, 0);
  EXPECT_EQ(labelText(*screen, "devices-quota-figure"), look.russian ? "0 из 3" : "0 of 3");
  auto* figure = test::findNamed<PaletteLabel>(*screen, "devices-quota-figure");
  ASSERT_NE(figure, nullptr);
  // The colour is resolved against the label's own palette, so the check holds in light and dark
  // looks alike.
  EXPECT_EQ(figure->textStyle().colour.resolve(*figure), paletteOf(*figure).warning);
  EXPECT_EQ(screen->quotaLine(), std::string(t.exhaustedNextBefore) + "2.5" + std::string(t.exhaustedNextAfter));
  ASSERT_EQ(screen->rows().size(), 4u);
  const std::vector<std::pair<std::string, std::string_view>> rows{
      {"Pixel 8", "smartphone"}, {"Android TV", "tv"}, {"Windows", "laptop"}, {std::string(t.unknownDevice), "devices_other"}};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(screen->rows()[i]->title(), rows[i].first);
    EXPECT_EQ(screen->rows()[i]->iconName(), rows[i].second);
    EXPECT_FALSE(screen->rows()[i]->disconnectButton().is_sensitive()) << "the quota is used up";
  }
  // The user agent is cut to its first product, with the slash turned into a space, and follows
  // the platform.
  EXPECT_EQ(screen->rows()[2]->subtitle(), "Windows · Mozilla 5.0");
  auto* banner = test::findDescendant<PendingDecreaseBanner>(*screen);
  ASSERT_NE(banner, nullptr);
  // The same banner type is used twice: flat on the page and raised inside the sheet, where it is
  // checked again further down.
  EXPECT_FALSE(banner->raised());
  EXPECT_NE(banner->text().find(look.russian ? "лимит станет 2 устройства" : "the limit becomes 2 devices"), std::string::npos)
      << banner->text();
  EXPECT_NE(test::findNamedWidget(*screen, "devices-shared-note"), nullptr);
  ASSERT_NE(screen->manageBar(), nullptr);
  window.shoot(fmt::format("devices-{}", look.name));

  // The participants note leads to the share screen.
  ASSERT_TRUE(click(*screen, "devices-manage-participants"));
  EXPECT_EQ(pushed, std::vector<std::string>{"/subscriptions/11/share"});

  // The sheet over a scheduled decrease: the slider starts at it, with its summary and the way back.
  auto* sheet = openSheet();
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(sheet->mode(), DeviceLimitMode::scheduled);
  // The slider starts at the scheduled 2, not at the 4 slots still in force.
  EXPECT_EQ(sheet->target(), 2);
  ASSERT_NE(sheet->actionButton(), nullptr);
  EXPECT_EQ(sheet->actionButton()->labelText(), t.cancelDecrease);
  EXPECT_NE(dynamic_cast<const DeviceDecreaseSummary*>(sheet->summary()), nullptr);
  auto* raised = test::findDescendant<PendingDecreaseBanner>(*sheet);
  ASSERT_NE(raised, nullptr);
  EXPECT_TRUE(raised->raised());
  window.shoot(fmt::format("devices-sheet-scheduled-{}", look.name));
  // Six is above the current four, so the sheet leaves the scheduled decrease and offers a paid
  // raise instead.
  ASSERT_TRUE(slideTo(*sheet, 6));
  EXPECT_EQ(sheet->mode(), DeviceLimitMode::increase);
  window.shoot(fmt::format("devices-sheet-raise-{}", look.name));
}

INSTANTIATE_TEST_SUITE_P(Looks, DevicesScreenLookTest, testing::ValuesIn(test::kEveryLook),
                         [](const testing::TestParamInfo<test::Look>& info) { return std::string(info.param.name); });

TEST_F(DevicesScreenTest, QuotaSectionByItsFigures) {
  struct Case {
    const char* what;
    std::optional<int> remaining, total;
    nlohmann::json cooldown;
    bool section;
    std::optional<std::string> line;
    bool enabled;
  };
  // Zero left means two different things. With a total of 0 there is no quota, so the section is
  // hidden and removals stay enabled; with a total of 3 it is used up and each Disconnect is off.
  // The wait is printed to one decimal, so 70 reads 70.0, and without a known wait the line has no
  // hours.
  const Case cases[] = {
      {"two of three left", 2, 3, 70, true, "Quota refreshes in 70.0 h.", true},
      {"no quota at all", 0, 0, nullptr, false, std::nullopt, true},
      {"none left, no wait known", 0, 3, nullptr, true, "Removal quota exhausted. Try again later.", false},
  };
  own();
  for (const auto& c : cases) {
    listing({device("h-1", "iPhone"), device("h-2", "macOS")}, c.remaining, c.total, c.cooldown);
    // One screen serves the whole table: the first case opens it and the later ones refresh it,
    // which also checks that the quota section comes and goes on a live page.
    if (!screen) {
      open();
    } else {
      rig.run(screen->refresh());
    }
    ASSERT_TRUE(shows(DevicesPageLook::body)) << c.what;
    // The body look was already there in the case before, so it proves nothing about the new
    // answer; the exhausted flag is awaited as well before the widgets are checked.
    ASSERT_TRUE(test::pumpUntil([&] { return screen->figures() && screen->figures()->quotaExhausted == !c.enabled; }, 10s))
        << c.what;
    EXPECT_EQ(test::findNamedWidget(*screen, "devices-quota") != nullptr, c.section) << c.what;
    EXPECT_EQ(screen->quotaLine(), c.line) << c.what;
    for (auto* row : screen->rows()) EXPECT_EQ(row->disconnectButton().is_sensitive(), c.enabled) << c.what;
  }
}

TEST_F(DevicesScreenTest, ARemovalSpinsItsRowReloadsAndARefusalSaysHowLong) {
  // A single removal is allowed, so the second one is refused, with a wait of 5400 seconds that
  // the toast gives as 5400 / 3600 = 1.5 h.
  own(3, std::nullopt, 10.5, family(), {.resetsTotal = 1, .retryAfter = "5400"});
  pullAsThisDevice(11);
  const auto mine = rig.account.subscriptions->devicesOf(11).at(0);
  // The TV is appended to whatever the fake currently lists. The pulled device can therefore
  // vanish by a real removal while the TV stays, which takes the rows from two to one.
  rig.devices.reshape(11, [](nlohmann::json& a) {
    a["devices"].push_back(device("h-tv", "Android TV"));
    a["online_count"] = a["devices"].size();
  });
  test::ReplyGate gate;
  auto* devices = &rig.devices;
  rig.account.service->on("POST", FakeDeviceLimits::devicesPath(11) + "/reset",
                          [devices, &gate](const test::CapturedRequest& request) {
                            // The device is removed as soon as the request arrives, since
                            // removeDevice runs before the gated reply is made; just the answer is
                            // held back, which keeps the row spinning for the checks and the shot.
                            return test::Reply::gated(gate, devices->removeDevice(11, request));
                          });
  open();
  ASSERT_TRUE(shows(DevicesPageLook::body));
  ASSERT_EQ(screen->rows().size(), 2u);
  const std::size_t readsBefore = devicesReads();

  ASSERT_TRUE(clickRow(0));
  // The request must have reached the service and the screen must have redrawn; only then are the
  // busy row and the locked second row there to be seen.
  ASSERT_TRUE(test::pumpUntil([&] { return gate.reached() == 1 && !screen->rebuildPending(); }, 20s));
  EXPECT_EQ(screen->state().busyHwid, mine.hwid);
  EXPECT_TRUE(screen->rows()[0]->disconnectLook().busy);
  EXPECT_FALSE(screen->rows()[1]->disconnectButton().is_sensitive()) << "one removal at a time";
  EXPECT_NE(test::findDescendant<Spinner>(*screen->rows()[0]), nullptr);
  window.shoot("devices-removing");
  gate.open();
  ASSERT_TRUE(waitForToast("Устройство отключено")) << "the service's own message";
  EXPECT_EQ(toastTone(), QuToastTone::neutral);
  ASSERT_TRUE(test::pumpUntil([&] { return screen->rows().size() == 1 && !screen->state().busyHwid; }, 20s));
  EXPECT_EQ(screen->rows()[0]->title(), "Android TV");
  // Compared as more than before rather than as an exact count, because what matters is that the
  // list was read again after the removal.
  EXPECT_GT(devicesReads(), readsBefore);

  // The answer still offers a removal that the service then refuses for the used-up quota.
  rig.devices.reshape(11, [](nlohmann::json& a) {
    // Overrides the fake's own figure, which is used up by now, so that Disconnect is enabled and
    // the refusal can come from the service instead of being prevented by the screen.
    a["resets_remaining"] = 1;
    a["cooldown_hours_remaining"] = nullptr;
  });
  rig.run(screen->refresh());
  ASSERT_TRUE(test::pumpUntil([&] { return !screen->rebuildPending() && screen->figures() && !screen->figures()->quotaExhausted; }, 10s));
  const std::size_t readsAtRefusal = devicesReads();
  gate.open();
  ASSERT_TRUE(clickRow(0));
  ASSERT_TRUE(waitForToast("Removal quota exhausted. Next removal available in 1.5 h."));
  EXPECT_EQ(toastTone(), QuToastTone::failure);
  // A refusal triggers a reload too, and the row is freed from its busy state afterwards.
  ASSERT_TRUE(test::pumpUntil([&] { return devicesReads() > readsAtRefusal && !screen->state().busyHwid; }, 20s))
      << "the quota's figures are read again";
  ASSERT_TRUE(test::pumpUntil([&] { return !screen->rebuildPending() && screen->rows().size() == 1; }, 10s));
}

TEST_F(DevicesScreenTest, SomebodyElsesSubscriptionShowsTheOwnersNoticeAndAsksNothing) {
  auto record = rig.account.subscriptions->subscription(7);
  // The scope passed to open() stays ownedKey; it is the record's role that brings the notice. The
  // devices are served all the same, so zero reads shows that the screen itself did not ask.
  record["is_owner"] = false;
  record["role"] = "participant";
  rig.list({record});
  rig.devices.serve(7);
  open(DevicesScope::ownedKey, 7);
  ASSERT_TRUE(shows(DevicesPageLook::ownerNotice));
  EXPECT_EQ(labelText(*screen, "devices-owner-notice"), kDevicesTexts.en.ownerNotice);
  EXPECT_EQ(devicesReads(7), 0u);
  window.shoot("devices-owner-notice");
}

TEST_F(DevicesScreenTest, ASeatShowsNoOwnersNotesWhateverTheAnswerSays) {
  rig.sharing.share(11);
  auto seat = rig.sharing.addParticipant(11, 501, 2, "Pavel");
  // The seat's record and its answer are both given the owner's data, a pending decrease here and
  // shared devices below. The seat scope has to ignore them, hence no banner, no note, no bar and
  // a shared figure of 0.
  seat["pending_devices_count"] = 1;
  seat["tariff_info"] = family();
  rig.list({seat});
  rig.devices.reshape(501, [](nlohmann::json& a) {
    a["shared_devices"] = 2;
    a["devices"] = nlohmann::json::array({device("h-1", "iPad")});
    a["online_count"] = 1;
  });
  // Opened by the seat's own id, 501, and signed in as the participant rather than the default
  // owner.
  open(DevicesScope::seat, 501, test::kEveryLook[0], SharingRig::kParticipant);
  ASSERT_TRUE(shows(DevicesPageLook::body));
  EXPECT_EQ(screen->rows().size(), 1u);
  EXPECT_EQ(screen->rows()[0]->iconName(), "tablet_mac");
  EXPECT_EQ(test::findDescendant<PendingDecreaseBanner>(*screen), nullptr);
  EXPECT_EQ(test::findNamedWidget(*screen, "devices-shared-note"), nullptr);
  EXPECT_EQ(screen->manageBar(), nullptr);
  EXPECT_EQ(screen->figures()->shared, 0);
}

TEST_F(DevicesScreenTest, EmptyListAndAFailedLoadWithItsRetry) {
  own();
  rig.devices.reshape(11, [](nlohmann::json& a) {
    a["devices"] = nlohmann::json::array();
    a["online_count"] = 0;
  });
  rig.account.service->script("GET", FakeDeviceLimits::devicesPath(11),
                              {test::Reply::json(503, R"({"detail":"down"})")});
  open();
  ASSERT_TRUE(shows(DevicesPageLook::error));
  window.shoot("devices-error");
  // Served again before the press, so the retry meets a working endpoint and ends in the body look
  // instead of the error.
  rig.devices.serve(11);
  auto* error = test::findNamedWidget(*screen, "devices-error");
  ASSERT_NE(error, nullptr);
  // The button is looked up inside the error view, so no other button of the screen can be pressed
  // by mistake.
  auto* retry = test::findDescendant<Gtk::Button>(*error);
  ASSERT_NE(retry, nullptr);
  ASSERT_TRUE(test::clickWidget(*retry));
  ASSERT_TRUE(shows(DevicesPageLook::body));
  EXPECT_TRUE(screen->rows().empty());
  EXPECT_NE(test::findNamedWidget(*screen, "devices-empty"), nullptr);
  window.shoot("devices-empty");
}

TEST_F(DevicesScreenTest, LoadingViewUntilTheListArrives) {
  own();
  test::ReplyGate gate;
  auto* devices = &rig.devices;
  // The answer is built for each request but held behind the gate, which keeps the screen in its
  // loading look for as long as the checks need.
  rig.account.service->on("GET", FakeDeviceLimits::devicesPath(11), [devices, &gate](const test::CapturedRequest&) {
    return test::Reply::gated(gate, test::Reply::json(200, devices->devicesAnswer(11).dump()));
  });
  open(DevicesScope::ownedKey, 11, test::kEveryLook[3]);
  // Waiting for the request to arrive shows that the load is under way; the loading look checked
  // next belongs to it and not to the moment before it started.
  ASSERT_TRUE(test::pumpUntil([&] { return gate.reached() == 1; }, 20s));
  ASSERT_TRUE(shows(DevicesPageLook::loading));
  EXPECT_EQ(labelText(*screen, "devices-title"), "Family") << "the header names the subscription meanwhile";
  window.shoot("devices-loading-dark_ru");
  gate.open();
  ASSERT_TRUE(shows(DevicesPageLook::body));
}

// ---- the sheet ----

TEST_F(DevicesScreenTest, SheetWalksThePendingDecreaseByClicksAndADrag) {
  own(4, 2);
  listing({device("h-1", "android")});
  open();
  ASSERT_TRUE(shows(DevicesPageLook::body));
  auto* sheet = openSheet();
  ASSERT_NE(sheet, nullptr);
  const DevicesTexts& t = kDevicesTexts.en;
  EXPECT_EQ(sheet->mode(), DeviceLimitMode::scheduled);
  EXPECT_EQ(sheet->slider().labels(), (std::vector<std::string>{"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"}));
  EXPECT_EQ(sheet->slider().currentLabel(), "2");
  struct Step {
    std::int64_t to;
    DeviceLimitMode mode;
    std::string action;
  };
  // The steps are relative to 4 slots in force and 2 scheduled: 4 keeps the present limit and so
  // drops the decrease, 5 is a raise, and 3 replaces the scheduled figure with another decrease.
  const Step walk[] = {{4, DeviceLimitMode::keep, std::string(t.cancelDecrease)},
                       {5, DeviceLimitMode::increase, ""},
                       {3, DeviceLimitMode::schedule, std::string(t.decreaseFromRenewal)}};
  for (const auto& step : walk) {
    ASSERT_TRUE(slideTo(*sheet, step.to)) << step.to;
    EXPECT_EQ(sheet->mode(), step.mode) << step.to;
    EXPECT_EQ(sheet->slider().currentLabel(), std::to_string(step.to));
    // The raise leaves its action text out and is not compared here; its button names a payment,
    // which the test of covered and uncovered raises checks.
    if (!step.action.empty()) {
      EXPECT_EQ(sheet->actionButton()->labelText(), step.action) << step.to;
    }
    const auto notes = sheet->noteTexts();
    const bool cancelNote = std::find(notes.begin(), notes.end(), std::string(t.decreaseCancelledNote)) != notes.end();
    // The note that the decrease is cancelled belongs to a raise alone; on the 4, where the button
    // itself says so, it must be absent.
    EXPECT_EQ(cancelNote, step.mode == DeviceLimitMode::increase) << step.to;
  }
  EXPECT_EQ(sheet->actionNote(), std::string(t.noRefundNote));
  // A drag far to the right ends at the family's maximum.
  ASSERT_TRUE(test::dragWidget(sheet->slider().scale(), 600, 0));
  // The pointer ends far outside the scale, and the target is held at the maximum of 10.
  ASSERT_TRUE(test::pumpUntil([&] { return !sheet->rebuildPending() && sheet->target() == 10; }, 10s));
  EXPECT_EQ(sheet->mode(), DeviceLimitMode::increase);
}

TEST_F(DevicesScreenTest, SheetRangeMessagesAndMembers) {
  struct Case {
    const char* what;
    int devices, min, max;
    double days;
    int shared;
    std::optional<std::string> message;
    std::int64_t low;
  };
  // `low` is the smallest value offered. Two slots given away make it 2 + 1 = 3; a subscription
  // that already holds 2 under a family floor of 3 keeps its 2. Where nothing is left to choose,
  // after expiry at the floor or with a plan of 3 to 3, a message replaces the slider.
  const Case cases[] = {
      {"one to ten at three", 3, 1, 10, 10, 0, std::nullopt, 1},
      {"two given away", 5, 1, 10, 10, 2, std::nullopt, 3},
      {"below the family's floor", 2, 3, 10, 10, 0, std::nullopt, 2},
      {"expired at the floor", 1, 1, 10, -1, 0, std::string(kDevicesTexts.en.expiredMessage), 1},
      {"one value", 3, 3, 3, 10, 0, "This subscription's limit can't be changed: 3 devices is the only value the plan allows.", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    own(c.devices, std::nullopt, c.days, family(1.5, c.min, c.max));
    rig.devices.setShared(11, c.shared, c.shared > 0 ? 1 : 0);
    listing({});
    if (!screen) open();
    // The app still holds the record of the case before, so the list is reloaded before the sheet
    // is built from it.
    rig.run(rig.container().read(subscriptionsProvider.notifier())->reloadSubscriptions());
    // The sheet is built directly and packed into the screen's own box, without the button or a
    // modal, so each case starts from a fresh one.
    auto* sheet = Gtk::manage(new DeviceLimitSheet(rig.container(), rig.account.list().at(0), c.shared, [] {}));
    auto* host = Gtk::manage(new Gtk::Box());
    host->pack_start(*sheet);
    screen->pack_start(*host, Gtk::PACK_SHRINK);
    host->show_all();
    // A sheet ends up with either a mode or a message; waiting for either lets the same line serve
    // both kinds of case.
    ASSERT_TRUE(test::pumpUntil([&] { return !sheet->rebuildPending() && (sheet->mode() || sheet->message()); }, 10s));
    EXPECT_EQ(sheet->message(), c.message);
    if (c.message) window.shoot(fmt::format("devices-sheet-message-{}", c.min == c.max ? "one-value" : "expired"));
    if (!c.message) {
      // The range is dereferenced only in cases without a message, where a slider is expected.
      EXPECT_EQ(sheet->range()->low, c.low);
      EXPECT_EQ(sheet->mode(), DeviceLimitMode::idle);
      EXPECT_EQ(sheet->target(), c.devices);
      auto* members = test::findNamedWidget(*sheet, "device-limit-members");
      EXPECT_EQ(members != nullptr, c.shared > 0);
      if (members) {
        EXPECT_EQ(labelText(*sheet, "device-limit-members"), "Can't go below 3 — 2 already given to members");
      }
    }
    // Taken out again so that the next case's sheet is alone in the window and in its shot.
    screen->remove(*host);
  }
}

TEST_F(DevicesScreenTest, AnExpiredSubscriptionCanOnlyBeLoweredAndPromisesNoRefundNote) {
  own(3, std::nullopt, -1);
  listing({device("h-1", "android")});
  open();
  ASSERT_TRUE(shows(DevicesPageLook::body));
  auto* sheet = openSheet();
  ASSERT_NE(sheet, nullptr);
  EXPECT_TRUE(sheet->range()->expired);
  // The family allows 10, but after expiry the current 3 slots become the upper end, which is why
  // the slider has just three labels.
  EXPECT_EQ(sheet->range()->high, 3) << "an expired subscription cannot grow";
  EXPECT_EQ(sheet->slider().labels(), (std::vector<std::string>{"1", "2", "3"}));
  ASSERT_TRUE(slideTo(*sheet, 2));
  EXPECT_EQ(sheet->mode(), DeviceLimitMode::schedule);
  EXPECT_EQ(sheet->actionButton()->labelText(), kDevicesTexts.en.decreaseFromRenewal);
  EXPECT_EQ(sheet->actionNote(), std::nullopt);
  auto* decrease = dynamic_cast<const DeviceDecreaseSummary*>(sheet->summary());
  ASSERT_NE(decrease, nullptr);
  // The old expiry has already passed, so the summary names the renewal instead of a date.
  EXPECT_EQ(decrease->row("Takes effect")->content().value, "On renewal");
  window.shoot("devices-sheet-expired-decrease");
}

TEST_F(DevicesScreenTest, CoveredRaiseUncoveredRaiseDecreaseCancellationAndRefusals) {
  const DevicesTexts& t = kDevicesTexts.en;
  own(3, std::nullopt, 10.5);
  // 100 in the wallet covers the 31.50 this raise costs, so the button offers to pay from the
  // balance.
  rig.account.service->setBalances(100, 0);
  listing({device("h-1", "android")});
  open();
  ASSERT_TRUE(shows(DevicesPageLook::body));

  // A raise from the wallet, 3 -> 5 for 10.5 days at 1.5.
  auto* sheet = openSheet();
  ASSERT_NE(sheet, nullptr);
  ASSERT_TRUE(slideTo(*sheet, 5));
  auto* raise = dynamic_cast<const DeviceRaiseSummary*>(sheet->summary());
  ASSERT_NE(raise, nullptr);
  // The charge uses the exact remaining time: 2 devices × 1.5 × 10.5 days = 31.50. The days on
  // display are rounded up, so the next line reads 11 although 11 days are not what is charged.
  EXPECT_EQ(raise->row(std::string(t.total))->content().value, "31.50 ₽");
  EXPECT_EQ(raise->row(std::string(t.daysRemaining))->content().value, "11 d");
  EXPECT_EQ(raise->row(std::string(t.adding))->content().value, "+2 devices");
  EXPECT_EQ(sheet->actionButton()->labelText(), t.payFromBalance);
  EXPECT_EQ(sheet->actionNote(), std::string(t.instantNote));
  ASSERT_TRUE(click(*sheet, "device-limit-action", [&] { return sheet->rebuildPending(); }));
  ASSERT_TRUE(waitForToast("Limit increased by 2 devices"));
  ASSERT_EQ(limits.requests().size(), 1u);
  // The body carries the new total, 5, and not the 2 that are added.
  EXPECT_EQ(limits.requests()[0].body, (nlohmann::json{{"subscription_id", 11}, {"new_devices_count", 5}, {"use_bonus", false}}));
  // A raise takes money, so it goes out with an idempotency key; the decrease further down is
  // checked to have none.
  EXPECT_FALSE(limits.requests()[0].idempotencyKey.empty());
  ASSERT_TRUE(test::pumpUntil([&] { return test::topModalRoute() == nullptr; }, 10s)) << "the sheet closes";
  // The subscription may be absent while the list reloads, so it is checked before its count is
  // read. The next sheet starts from this 5.
  ASSERT_TRUE(test::pumpUntil([&] { return rig.container().read(subscriptionByIdProvider(11)) &&
                                           rig.container().read(subscriptionByIdProvider(11))->devicesCount == 5; }, 20s));

  // A raise the wallet cannot cover offers the shortfall and opens the payment systems.
  rig.account.service->setBalances(0, 0);
  // The app keeps the balance it last read, so without this refresh the sheet would still count on
  // the 100.
  rig.run(refreshWallet(rig.container()));
  payments.setSystems({test::FakePayments::system("kassai_sbp", 10, 100000, 0, "SBP")});
  sheet = openSheet();
  ASSERT_NE(sheet, nullptr);
  ASSERT_TRUE(slideTo(*sheet, 7));
  // From 5 to 7 is again two devices, hence the same 31.50, now as the shortfall of an empty
  // wallet. The label is awaited, not read at once.
  ASSERT_TRUE(test::pumpUntil([&] { return sheet->actionButton() && sheet->actionButton()->labelText() == "Pay 31.50 ₽ and raise the limit"; }, 10s))
      << sheet->actionButton()->labelText();
  EXPECT_EQ(sheet->actionNote(), std::string(t.paidNote));
  window.shoot("devices-sheet-uncovered");
  ASSERT_TRUE(click(*sheet, "device-limit-action", [&] { return sheet->rebuildPending(); }));
  auto* chooser = test::waitForModalContent<PaymentSystemChooser>();
  ASSERT_NE(chooser, nullptr);
  window.shoot("devices-sheet-chooser");
  // The chooser lies on top of the sheet, so the top route is the chooser and the sheet stays open
  // below. Dismissing it must end the sheet's busy state, or no further step could be taken.
  test::topModalRoute()->dismiss();
  ASSERT_TRUE(test::pumpUntil([&] { return !sheet->state().busy; }, 20s));

  // A refused decrease stays in the sheet with the service's sentence.
  ASSERT_TRUE(slideTo(*sheet, 4));
  EXPECT_EQ(sheet->mode(), DeviceLimitMode::schedule);
  // Refuses a single request: the same button, pressed again further down, gets through without
  // any change to the slider.
  limits.refuseNext("Нельзя уменьшить лимит сейчас");
  ASSERT_TRUE(click(*sheet, "device-limit-action", [&] { return sheet->rebuildPending(); }));
  ASSERT_TRUE(test::pumpUntil([&] { return !sheet->state().busy && sheet->state().errorText; }, 20s));
  EXPECT_EQ(sheet->state().errorText, "Нельзя уменьшить лимит сейчас");
  // The sheet closes only on success; after a refusal it stays with the error so that the user can
  // try again.
  EXPECT_NE(test::topModalRoute(), nullptr);
  window.shoot("devices-sheet-refused");

  // Then it goes through: the toast names the new limit.
  ASSERT_TRUE(click(*sheet, "device-limit-action", [&] { return sheet->rebuildPending(); }));
  const std::int64_t expiry = rig.account.subscriptions->recordOf(11)["expiry_time"].get<std::int64_t>();
  // The expected text is built by the helper the app provides, from the expiry the fake holds, so
  // the test does not spell out a date that changes with the day it runs.
  ASSERT_TRUE(waitForToast(pendingLimitText(*appLFor(AppLanguage::en), 4, expiry, nowMs())));
  EXPECT_EQ(limits.requests().back().body, (nlohmann::json{{"subscription_id", 11}, {"new_devices_count", 4}, {"use_bonus", false}}));
  EXPECT_TRUE(limits.requests().back().idempotencyKey.empty()) << "a decrease carries no key";
  // The scheduled figure must have reached the app's own list, as the next sheet decides from it
  // whether to open in scheduled mode.
  ASSERT_TRUE(test::pumpUntil([&] { return rig.container().read(subscriptionByIdProvider(11)) &&
                                           rig.container().read(subscriptionByIdProvider(11))->pendingDevicesCount == 4; }, 20s));

  // The scheduled decrease is dropped: a refusal without a sentence first, then the cancellation.
  ASSERT_TRUE(test::pumpUntil([&] { return screen->manageBar() != nullptr && !screen->rebuildPending(); }, 20s));
  sheet = openSheet();
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(sheet->mode(), DeviceLimitMode::scheduled);
  limits.refuseNext("");
  ASSERT_TRUE(click(*sheet, "device-limit-action", [&] { return sheet->rebuildPending(); }));
  ASSERT_TRUE(test::pumpUntil([&] { return !sheet->state().busy && sheet->state().errorText; }, 20s));
  EXPECT_EQ(sheet->state().errorText, kDevicesTexts.en.failed);
  // The refusal was spent on the request before, so the same press now drops the decrease.
  ASSERT_TRUE(click(*sheet, "device-limit-action", [&] { return sheet->rebuildPending(); }));
  ASSERT_TRUE(waitForToast("Limit decrease cancelled"));
  // Dropping a scheduled decrease is a request of its own kind, a DELETE, rather than a new limit
  // equal to the present one.
  EXPECT_EQ(limits.requests().back().method, "DELETE");
}

}  // namespace
}  // namespace qv
