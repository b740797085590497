// The plan choice controls in real windows on a private display: which family cards the
// picker shows and what real clicks on them select, the device stepper's buttons and its
// track under taps and drags (also too narrow to use), the period and traffic chips, every
// control deaf without a callback, and the three controls in every look for review.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <gtkmm/fixed.h>

#include <optional>
#include <string>
#include <vector>

#include "features/billing/plans/plan_controls.h"
#include "support/app_look.h"
#include "support/fake_service/fake_plans.h"
#include "support/gtk_test.h"
#include "support/screen_window.h"
#include "support/x_input.h"
#include "ui/kit/haptics.h"

namespace qv {
namespace {

using namespace std::chrono_literals;
using test::FakePlans;

Tariff tariffOf(const nlohmann::json& json) { return Tariff::fromJson(json); }

// The display is declared before the window, so it is up before the window is built and outlives
// it on destruction. Each test gets a fresh pair, along with an empty haptics list.
class PlanControlsTest : public ::testing::Test {
 protected:
  test::PrivateDisplay display{"800x1000x24"};
  test::LookWindow window{"billing-plans"};
  std::vector<HapticKind> haptics;
  std::function<void(HapticKind)> previousHaptics;

  void SetUp() override {
    ASSERT_TRUE(test::useAppFonts());
    // The call hands back the handler it replaces, kept for TearDown. The lambda holds this, so it
    // must be taken out again before the fixture is destroyed, or a later haptic would write to a
    // dead vector.
    previousHaptics = setHapticHandler([this](HapticKind kind) { haptics.push_back(kind); });
  }
  void TearDown() override {
    window.close();
    setHapticHandler(previousHaptics);
  }

  // The controls in a column, as the screen places them.
  Gtk::Box* column(std::initializer_list<Gtk::Widget*> widgets) {
    // The box is returned unowned, and the tests pass it straight to window.show.
    auto* box = new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 12);
    box->set_margin_start(16);
    box->set_margin_end(16);
    box->set_margin_top(16);
    // Managed children belong to the box and are deleted with it, so the tests create the controls
    // with plain new, never delete them, and may use the raw pointers only while the column lives.
    for (auto* w : widgets) box->pack_start(*Gtk::manage(w), Gtk::PACK_SHRINK);
    return box;
  }

  // Two families of each kind, told apart by ids 1 to 4. Tests that need other bounds or plans
  // change a copy, since these are const.
  const Tariff periodA = tariffOf(FakePlans::periodTariff(1, "Standard"));
  const Tariff periodB = tariffOf(FakePlans::periodTariff(2, "Family"));
  const Tariff trafficT = tariffOf(FakePlans::trafficTariff(3, "Mobile"));
  const Tariff trafficU = tariffOf(FakePlans::trafficTariff(4, "Mobile+"));
};

TEST_F(PlanControlsTest, ThePickerShowsOneFamilyOfEachKindAndClicksSelectTheirOwn) {
  auto* picker = new PlanPicker();
  std::vector<std::int64_t> chosen;
  // Kept in a variable because the picker takes its callback anew with each update; the later
  // update passes the same one again.
  const PlanPicker::Select choose = [&](const Tariff& t) { chosen.push_back(t.id); };
  picker->update({periodA, periodB, trafficT}, periodA, choose);
  // The two flags are dark and russian, so this is the light English look.
  ASSERT_TRUE(window.show(column({picker}), false, false));
  // These pointers are held across the updates below, which must refresh the same widgets rather
  // than build new ones.
  auto cards = picker->cards();
  ASSERT_EQ(cards.size(), 2u);
  // Of the three families given, 1 and 2 are both period families. The picker shows the selected 1
  // for that kind and 3 for traffic, which makes two cards.
  EXPECT_EQ(cards[0]->tariff().id, 1);
  EXPECT_EQ(cards[1]->tariff().id, 3) << "B is never shown";
  EXPECT_TRUE(cards[0]->selected());
  EXPECT_FALSE(cards[1]->selected());
  EXPECT_EQ(cards[0]->summary().iconName(), "shield");
  EXPECT_EQ(cards[1]->summary().iconName(), "wifi_tethering");
  EXPECT_EQ(cards[1]->summary().description(), plansTexts.en.trafficDescription);

  ASSERT_TRUE(test::clickWidget(*cards[1]));
  ASSERT_TRUE(test::pumpUntil([&] { return chosen.size() == 1; }));
  EXPECT_EQ(chosen, (std::vector<std::int64_t>{3}));
  // One click gives exactly one haptic, of the selection kind; a second entry here would mean the
  // click was handled twice.
  EXPECT_EQ(haptics, (std::vector<HapticKind>{HapticKind::selection}));
  // The picker holds no choice: only the screen's update moves the selection.
  EXPECT_TRUE(cards[0]->selected());
  picker->update({periodA, periodB, trafficT}, trafficT, choose);
  EXPECT_EQ(picker->cards(), cards) << "the same cards, updated";
  EXPECT_FALSE(cards[0]->selected());
  EXPECT_TRUE(cards[1]->selected());
  EXPECT_TRUE(cards[1]->mark()->selected());

  // Without a callback, a click does nothing at all.
  picker->update({periodA, periodB, trafficT}, trafficT, nullptr);
  ASSERT_TRUE(test::clickWidget(*cards[0]));
  ASSERT_TRUE(test::clickWidget(*cards[1]));
  // A condition that is never true makes this run the loop for the full 100 ms. There is no event
  // to wait for when nothing should happen, so a late callback gets this time to show up before
  // the counts are checked.
  test::pumpUntil([] { return false; }, 100ms);
  EXPECT_EQ(chosen.size(), 1u);
  EXPECT_EQ(haptics.size(), 1u);
}

TEST_F(PlanControlsTest, OneKindOnlyShowsOneCardThatTakesNoTap) {
  struct Case {
    const char* name;
    std::vector<Tariff> tariffs;
    std::int64_t shown;
  };
  // Two traffic families still give one card, and with nothing selected it is the first of them:
  // 3, not 4.
  const Case cases[] = {{"traffic only", {trafficT, trafficU}, 3}, {"one period family", {periodA}, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto* picker = new PlanPicker();
    int taps = 0;
    // A real callback is passed on purpose: taps staying at 0 then shows that the lone card itself
    // ignores the click, not that there was nobody to call.
    picker->update(c.tariffs, std::nullopt, [&](const Tariff&) { ++taps; });
    ASSERT_TRUE(window.show(column({picker}), false, false));
    const auto cards = picker->cards();
    ASSERT_EQ(cards.size(), 1u);
    EXPECT_TRUE(picker->single());
    EXPECT_NE(dynamic_cast<SinglePlanCard*>(cards[0]), nullptr);
    EXPECT_EQ(cards[0]->tariff().id, c.shown);
    EXPECT_EQ(cards[0]->mark(), nullptr);
    // The card is highlighted though no family was passed as selected, and it has no selection
    // mark, since there is nothing to choose between.
    EXPECT_TRUE(cards[0]->summary().highlighted());
    ASSERT_TRUE(test::clickWidget(*cards[0]));
    test::pumpUntil([] { return false; }, 100ms);
    EXPECT_EQ(taps, 0);
  }
}

TEST_F(PlanControlsTest, TheStepperButtonsAndTrackAskForCountsWithinTheBounds) {
  auto* stepper = new DeviceCountStepper();
  std::int64_t devices = 1;
  std::vector<std::int64_t> asked;
  // Declared before it is assigned because the lambda passes change itself back to the stepper. It
  // captures by reference, so it sees the finished function when it runs.
  std::function<void(std::int64_t)> change;
  // Plays the part of the screen: it records the count asked for, stores it and hands it back
  // through update. Without that last step the stepper would go on showing the old count.
  change = [&](std::int64_t n) {
    asked.push_back(n);
    devices = n;
    stepper->update(periodA, devices, change);
  };
  stepper->update(periodA, devices, change);
  ASSERT_TRUE(window.show(column({stepper}), false, false));
  EXPECT_EQ(stepper->countText(), "1");
  EXPECT_EQ(stepper->unitText(), "device");
  EXPECT_FALSE(stepper->minus().is_sensitive()) << "at the lower bound";
  EXPECT_TRUE(stepper->plus().is_sensitive());
  EXPECT_EQ(stepper->minus().get_tooltip_text(), "Fewer devices");
  // One dot for each count from 1 to 5.
  EXPECT_EQ(stepper->track().dotCount(), 5);

  DeviceCountTrack& track = stepper->track();
  // Sizes are allocated only once the window is shown, so they are read here and not before show.
  const int w = track.get_allocated_width();
  const int cy = track.get_allocated_height() / 2;
  ASSERT_TRUE(test::clickWidgetAt(track, 3, cy));
  test::pumpUntil([] { return false; }, 100ms);
  EXPECT_TRUE(asked.empty()) << "a tap at the start asks for the count already set";
  ASSERT_TRUE(test::clickWidgetAt(track, w - 3, cy));
  ASSERT_TRUE(test::pumpUntil([&] { return devices == 5; }));
  EXPECT_EQ(stepper->countText(), "5");
  EXPECT_EQ(stepper->unitText(), "devices");
  EXPECT_FALSE(stepper->plus().is_sensitive());
  // At the highest count the thumb's left edge stops 22 pixels short of the track's width.
  EXPECT_DOUBLE_EQ(track.thumbLeft(), w - 22.0);

  ASSERT_TRUE(test::clickWidget(stepper->minus()));
  ASSERT_TRUE(test::pumpUntil([&] { return devices == 4; }));
  // A drag from the middle to the start: the press asks for 3, the drag then for less.
  asked.clear();
  // The press lands at the middle, which is count 3 of 1 to 5, and the pointer ends about 2 pixels
  // from the left edge. With a width of 400 it moves by -198, from 200 to 2.
  ASSERT_TRUE(test::dragWidget(track, -(w / 2 - 2), 0));
  ASSERT_TRUE(test::pumpUntil([&] { return devices == 1; }));
  ASSERT_FALSE(asked.empty());
  // Only the first and last counts are compared, because how many counts are asked for in between
  // depends on the motion events delivered.
  EXPECT_EQ(asked.front(), 3);
  EXPECT_EQ(asked.back(), 1);

  // Read-only: the buttons and the track ignore input.
  stepper->update(periodA, 3, nullptr);
  EXPECT_FALSE(stepper->plus().is_sensitive());
  EXPECT_FALSE(stepper->minus().is_sensitive());
  asked.clear();
  ASSERT_TRUE(test::clickWidgetAt(track, w - 3, cy));
  test::pumpUntil([] { return false; }, 100ms);
  EXPECT_TRUE(asked.empty());
}

TEST_F(PlanControlsTest, WideEqualAndTooNarrowTracks) {
  Tariff wide = periodA;
  wide.maxDevices = 40;
  Tariff fixed = periodA;
  fixed.minDevices = 3;
  fixed.maxDevices = 3;
  auto* wideTrack = new DeviceCountTrack();
  auto* fixedTrack = new DeviceCountTrack();
  // Managed here because it goes into the holder and so misses the loop in column that manages the
  // other widgets.
  auto* narrowTrack = Gtk::manage(new DeviceCountTrack());
  std::vector<std::int64_t> asked;
  const auto record = [&](std::int64_t n) { asked.push_back(n); };
  wideTrack->update(1, 40, 20, record);
  fixedTrack->update(3, 3, 3, record);
  narrowTrack->update(1, 5, 4, record);
  narrowTrack->set_hexpand(false);
  narrowTrack->set_size_request(16, DeviceCountTrack::kHeight);
  // A Gtk::Fixed gives its child the size it requests. Packed straight into the vertical box, the
  // track would be stretched to the column's width and would not stay at 16 pixels.
  auto* holder = new Gtk::Fixed();
  holder->put(*narrowTrack, 0, 0);
  ASSERT_TRUE(window.show(column({wideTrack, fixedTrack, holder}), false, false));
  EXPECT_EQ(wideTrack->dotCount(), 0) << "more than 30 steps draw no dots";
  EXPECT_EQ(fixedTrack->dotCount(), 0);
  EXPECT_DOUBLE_EQ(fixedTrack->thumbLeft(), 0) << "equal bounds: the thumb at the start";
  ASSERT_EQ(narrowTrack->get_allocated_width(), 16);
  EXPECT_DOUBLE_EQ(narrowTrack->thumbLeft(), 0) << "no usable length: the thumb at the start";
  // Both ends are tapped, so whichever side of the thumb a tap falls on, a track with no range or
  // no length must not ask for a count.
  for (DeviceCountTrack* t : {fixedTrack, narrowTrack}) {
    ASSERT_TRUE(test::clickWidgetAt(*t, 2, 18));
    ASSERT_TRUE(test::clickWidgetAt(*t, t->get_allocated_width() - 2, 18));
  }
  // This tap comes last on purpose. Input arrives in order, so once its 40 is recorded, the four
  // earlier taps have been delivered too, and a list of just 40 shows that they asked for nothing.
  ASSERT_TRUE(test::clickWidgetAt(*wideTrack, wideTrack->get_allocated_width() - 2, 18));
  ASSERT_TRUE(test::pumpUntil([&] { return !asked.empty(); }));
  EXPECT_EQ(asked, (std::vector<std::int64_t>{40})) << "only the wide track took a tap";
}

TEST_F(PlanControlsTest, ChipsCarryTheirLabelsAndBadgesAndAClickSelectsTheirPlan) {
  Tariff periods = periodA;
  // A fifth length, 365 days, which is close to 360 but earns no badge: the discount goes by exact
  // lengths.
  periods.pricingPlans.push_back(PricingPlan::fromJson(FakePlans::periodPlan(15, 365, 1499)));
  Tariff traffic = trafficT;
  traffic.pricingPlans.push_back(PricingPlan::fromJson(FakePlans::trafficPlan(33, 0, 1)));
  // A traffic plan without a limit still gets a chip, and its label reads as 0 gigabytes.
  traffic.pricingPlans.back().trafficLimitGb.reset();
  for (const bool russian : {false, true}) {
    SCOPED_TRACE(russian ? "ru" : "en");
    auto* periodPicker = new TrafficPeriodPicker();
    auto* trafficPicker = new TrafficPeriodPicker();
    std::vector<std::int64_t> chosen;
    periodPicker->update(periods, periods.pricingPlans[0], [&](const PricingPlan& p) { chosen.push_back(p.id); });
    trafficPicker->update(traffic, std::nullopt, nullptr);
    // The language is given here, after the pickers were filled, so the labels are read only from
    // this point on.
    ASSERT_TRUE(window.show(column({periodPicker, trafficPicker}), false, russian));
    std::vector<std::string> labels, badges;
    for (auto* chip : periodPicker->chips()) {
      labels.push_back(chip->labelText());
      badges.push_back(chip->badgeText());
    }
    const std::string d = russian ? " дн" : " d";
    EXPECT_EQ(labels, (std::vector<std::string>{"30" + d, "90" + d, "180" + d, "360" + d, "365" + d}));
    // The badges line up with the labels by position: 90, 180 and 360 days carry 5, 10 and 15
    // percent, while 30 and 365 carry none.
    EXPECT_EQ(badges, (std::vector<std::string>{"", "-5%", "-10%", "-15%", ""}));
    EXPECT_EQ(periodPicker->title(), russian ? "Период" : "Period");
    labels.clear();
    for (auto* chip : trafficPicker->chips()) {
      labels.push_back(chip->labelText());
      EXPECT_EQ(chip->badgeText(), "");
    }
    const std::string gb = russian ? " ГБ" : " GB";
    EXPECT_EQ(labels, (std::vector<std::string>{"50" + gb, "100" + gb, "0" + gb}));
    EXPECT_EQ(trafficPicker->title(), russian ? "Объём трафика" : "Traffic");

    EXPECT_TRUE(periodPicker->chips()[0]->selected());
    ASSERT_TRUE(test::clickWidget(*periodPicker->chips()[2]));
    ASSERT_TRUE(test::pumpUntil([&] { return !chosen.empty(); }));
    // The third chip is the 180-day plan, whose id is 13, so the callback gets the plan's id and
    // not the chip's position.
    EXPECT_EQ(chosen, (std::vector<std::int64_t>{13}));
    ASSERT_TRUE(test::clickWidget(*trafficPicker->chips()[0]));
    test::pumpUntil([] { return false; }, 100ms);
    EXPECT_EQ(chosen.size(), 1u) << "the read-only picker took no click";
  }
}

TEST_F(PlanControlsTest, AFamilyWithoutPlansShowsNoCard) {
  Tariff bare = periodA;
  bare.pricingPlans.clear();
  auto* periods = new TrafficPeriodPicker();
  periods->update(periodA, std::nullopt, nullptr);
  ASSERT_TRUE(window.show(column({periods}), false, false));
  // Checked first so that the unmapping below can only come from the update to a family without
  // plans.
  EXPECT_TRUE(periods->get_mapped());
  periods->update(bare, std::nullopt, nullptr);
  EXPECT_TRUE(test::pumpUntil([&] { return !periods->get_mapped(); }));
  EXPECT_TRUE(periods->chips().empty());
}

// Takes the whole fixture and adds a look as the parameter, so each look runs as its own test with
// its own display and window.
class PlanControlsLook : public PlanControlsTest, public ::testing::WithParamInterface<test::Look> {};

TEST_P(PlanControlsLook, Shot) {
  const test::Look look = GetParam();
  auto* picker = new PlanPicker();
  picker->update({periodA, trafficT}, periodA, [](const Tariff&) {});
  auto* stepper = new DeviceCountStepper();
  stepper->update(periodA, 2, [](std::int64_t) {});
  auto* periods = new TrafficPeriodPicker();
  // The second plan, 90 days, is selected so that the picture shows a badge on a selected chip;
  // the count of 2 above leaves both stepper buttons live.
  periods->update(periodA, periodA.pricingPlans[1], [](const PricingPlan&) {});
  auto* traffic = new TrafficPeriodPicker();
  // No callback, so the picture also holds a read-only picker.
  traffic->update(trafficT, trafficT.pricingPlans[0], nullptr);
  ASSERT_TRUE(window.show(column({picker, stepper, periods, traffic}), look.dark, look.russian));
  // The look's name is part of the picture's name, which keeps the looks from overwriting each
  // other.
  window.shoot(fmt::format("plan-controls-{}", look.name));
}

INSTANTIATE_TEST_SUITE_P(Looks, PlanControlsLook, test::everyLook(), test::lookName);

}  // namespace
}  // namespace qv
