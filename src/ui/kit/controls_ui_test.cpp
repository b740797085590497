// The buttons, badges and value controls in real windows: clicks through the X server of a
// private display, the real X clipboard, the recording haptic handler and the virtual clock.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <gtkmm/box.h>

#include <string>
#include <vector>

#include "platform/async/main_loop.h"
#include "platform/async/test_clock.h"
#include "shell/l10n/app_l.h"
#include "support/app_look.h"
#include "support/gtk_test.h"
#include "support/x_clipboard.h"
#include "support/x_input.h"
#include "ui/kit/app_palette.h"
#include "ui/kit/badges.h"
#include "ui/kit/buttons.h"
#include "ui/kit/haptics.h"
#include "ui/kit/overlay_host.h"
#include "ui/kit/toast.h"
#include "ui/kit/value_controls.h"

namespace qv {
namespace {

using namespace std::chrono_literals;

// A window of the application's shape on a display of the test's own, with every haptic
// pulse recorded.
struct ControlWindow {
  // Declared before the window on purpose: members are destroyed in reverse order, so the window
  // goes while its display still exists.
  test::PrivateDisplay display;
  test::TestWindow window{480, 600};
  OverlayHost* host = Gtk::manage(new OverlayHost());
  Gtk::Box* page = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 12));
  std::vector<HapticKind> pulses;
  // The handler that was in place before, put back by the destructor.
  std::function<void(HapticKind)> previous;

  ControlWindow() {
    // The icon font: a glyph is one square icon, not its name spelt out.
    EXPECT_TRUE(test::useAppFonts());
    // Toast state outlives a single window, so it is cleared both before and after each test.
    resetToastsForTests();
    host->setView(*page);
    setPaletteScope(*host, AppPalette::light());
    setAppLScope(*host, appLEn());
    window.setChild(GTK_WIDGET(host->gobj()));
    // The handler keeps a pointer to this object, so a ControlWindow must stay where it was built
    // and not be copied or moved.
    previous = setHapticHandler([this](HapticKind k) { pulses.push_back(k); });
  }
  ~ControlWindow() {
    // This runs before the members are destroyed, so no later pulse can reach the vector once it
    // is gone.
    setHapticHandler(previous);
    resetToastsForTests();
  }
  // Returns the widget under its own type, so a test can create it, pack it and keep the pointer
  // in one expression. The page owns it from then on.
  template <class W>
  W* add(W* widget) {
    page->pack_start(*widget, Gtk::PACK_SHRINK);
    return widget;
  }
  bool show() { return window.showAndWait(); }
  // A real click, then what it caused has been handled.
  bool click(Gtk::Widget& widget) {
    if (!test::clickWidget(widget)) return false;
    test::settleDisplay(display.display());
    return test::pumpUntil([] { return true; });
  }
};

TEST(KitButtons, ABusyPrimaryButtonShowsTheSpinnerAndIgnoresAClickUntilBusyEnds) {
  ControlWindow w;
  int presses = 0;
  // The last argument starts the button busy, although it has an action.
  auto* button = w.add(Gtk::manage(new PrimaryButton("Connect", [&] { ++presses; }, true)));
  ASSERT_TRUE(w.show());
  EXPECT_GE(button->get_allocated_height(), 48);
  // Shrink packing in a vertical box limits only the height; across, the button fills the 480 px
  // window.
  EXPECT_EQ(button->get_allocated_width(), 480);
  EXPECT_TRUE(button->showingSpinner());
  ASSERT_TRUE(w.click(*button));
  EXPECT_EQ(presses, 0);
  button->setBusy(false);
  EXPECT_FALSE(button->showingSpinner());
  EXPECT_EQ(button->labelText(), "Connect");
  ASSERT_TRUE(w.click(*button));
  // The action may run after the click has returned, so a press that should count is waited for
  // rather than checked at once.
  ASSERT_TRUE(test::pumpUntil([&] { return presses == 1; }));
  // Without an action: disabled, a click does nothing.
  button->setAction({});
  EXPECT_FALSE(button->is_sensitive());
  ASSERT_TRUE(w.click(*button));
  EXPECT_EQ(presses, 1);
}

TEST(KitButtons, ARoundIconButtonPulsesBeforeItsActionAndADisabledOneNever) {
  ControlWindow w;
  int presses = 0;
  auto* live = w.add(Gtk::manage(new RoundIconButton("refresh", "Refresh", [&] {
    // The pulse came first.
    EXPECT_EQ(w.pulses.size(), 1u);
    ++presses;
  })));
  auto* dead = w.add(Gtk::manage(new RoundIconButton("refresh", "Refresh", {})));
  ASSERT_TRUE(w.show());
  EXPECT_EQ(live->get_allocated_width(), 40);
  EXPECT_EQ(live->get_tooltip_text(), "Refresh");
  // The disabled button is clicked first, while no pulse has been recorded. After the live one the
  // list would no longer be empty, and the check inside its action expects exactly one pulse.
  ASSERT_TRUE(w.click(*dead));
  EXPECT_TRUE(w.pulses.empty());
  // Being disabled also shows: a faint icon and the plain border, where the live button has the
  // strong one.
  EXPECT_EQ(dead->icon().textStyle().colour, PaletteColour(&AppPalette::textFaint));
  EXPECT_EQ(*dead->surface().look().outline, PaletteColour(&AppPalette::border));
  ASSERT_TRUE(w.click(*live));
  ASSERT_TRUE(test::pumpUntil([&] { return presses == 1; }));
  EXPECT_EQ(w.pulses, std::vector<HapticKind>{HapticKind::selection});
  EXPECT_EQ(*live->surface().look().outline, PaletteColour(&AppPalette::borderStrong));
}

TEST(KitButtons, OptionRowsPulseAndRunTheirActionChipsRunItDirectlyAndInertOnesNothing) {
  ControlWindow w;
  int rowTaps = 0;
  int chipTaps = 0;
  auto* row = w.add(Gtk::manage(new OptionRow({.title = "Monthly", .subtitle = std::string("Renews"), .trailing = "4,99"},
                                              [&] { ++rowTaps; })));
  // Selected but without an action, which shows that the selected look does not depend on the row
  // being clickable.
  auto* inert = w.add(Gtk::manage(new OptionRow({.title = "Yearly", .trailing = "49", .selected = true}, {})));
  auto* chip = w.add(Gtk::manage(new OptionChip("All", false, [&] { ++chipTaps; })));
  ASSERT_TRUE(w.show());
  EXPECT_TRUE(inert->dot().selected());
  // The outline marks the selection: 1.6 when selected, 1.0 when not.
  EXPECT_EQ(inert->surface().look().outlineWidth, 1.6);
  EXPECT_EQ(row->surface().look().outlineWidth, 1.0);
  ASSERT_TRUE(w.click(*inert));
  EXPECT_TRUE(w.pulses.empty());
  ASSERT_TRUE(w.click(*row));
  ASSERT_TRUE(test::pumpUntil([&] { return rowTaps == 1; }));
  // One pulse, from this row alone; the count must still be one after the chip's click below.
  EXPECT_EQ(w.pulses.size(), 1u);
  ASSERT_TRUE(w.click(*chip));
  ASSERT_TRUE(test::pumpUntil([&] { return chipTaps == 1; }));
  EXPECT_EQ(w.pulses.size(), 1u);  // a chip gives no pulse
  // Selecting from code moves the dot and the outline together.
  row->setSelected(true);
  EXPECT_TRUE(row->dot().selected());
  EXPECT_EQ(row->surface().look().outlineWidth, 1.6);
}

TEST(KitBadges, APillWithADotAndAnIconShowsOnlyTheDotAndCountersCap) {
  ControlWindow w;
  // Both an icon and a dot are asked for, and the dot wins; the next pill shows that the icon does
  // appear when there is no dot.
  auto* both = w.add(Gtk::manage(new StatusPill({.text = "Online", .colour = &AppPalette::success, .icon = std::string("bolt"), .dot = true})));
  auto* icon = w.add(Gtk::manage(new StatusPill({.text = "Slow", .colour = &AppPalette::warning, .icon = std::string("bolt")})));
  auto* badge = w.add(Gtk::manage(new CounterBadge(2500)));
  ASSERT_TRUE(w.show());
  EXPECT_TRUE(both->showsDot());
  EXPECT_FALSE(both->showsIcon());
  EXPECT_FALSE(icon->showsDot());
  EXPECT_TRUE(icon->showsIcon());
  EXPECT_EQ(badge->text(), "99+");
  // 99 is the last count shown in full, and the text follows the new count at once.
  badge->setCount(99);
  EXPECT_EQ(badge->text(), "99");
}

TEST(CopyableValueField, CopiesTheValueAndKeepsTheCopiedLook1800MsAfterTheLastCopy) {
  // Declared before the window so that it outlives the field and any timer the field still has
  // running.
  async::TestClock clock;
  ControlWindow w;
  auto* field = w.add(Gtk::manage(new CopyableValueField(
      {.value = "vless://secret-value", .display = std::string("vless://secr…"), .copiedToast = "Copied"})));
  ASSERT_TRUE(w.show());
  EXPECT_EQ(field->shownText(), "vless://secr…");
  EXPECT_EQ(field->copyButton().get_tooltip_text(), "Copy");
  EXPECT_EQ(field->shareButton(), nullptr);
  ASSERT_TRUE(w.click(field->copyButton()));
  ASSERT_TRUE(test::pumpUntil([&] { return field->copied(); }));
  // What was copied is the value, not the shortened text on screen.
  EXPECT_EQ(test::readXClipboard(w.display.name()), "vless://secret-value");
  // With the second copy at 1000 ms the look must last until 2800 ms. The check at 2799 ms would
  // fail if the first copy's timer, due at 1800 ms, were still in force.
  clock.advance(1000ms);
  ASSERT_TRUE(w.click(field->copyButton()));
  // The second copy restarts the timer once it has written the clipboard.
  ASSERT_TRUE(test::pumpUntil([&] { return w.pulses.size() == 2; }));
  // The second pulse comes before the copy is finished. Without running the pending work first,
  // the clock could move on before the timer has been restarted.
  test::pumpPending();
  clock.advance(1799ms);
  EXPECT_TRUE(field->copied());
  clock.advance(1ms);
  EXPECT_FALSE(field->copied());
  EXPECT_EQ(test::readXClipboard(w.display.name()), "vless://secret-value");
}

TEST(QrCodeImage, AnUnencodableTextIsAnEmptyBoxAndOnlyANewTextRebuilds) {
  ControlWindow w;
  auto* qr = w.add(Gtk::manage(new QrCodeImage("https://quorvane.example/link/abc", 160, std::string("Sign-in code"))));
  // 8000 characters exceed the largest QR code, so there is nothing to draw.
  auto* none = w.add(Gtk::manage(new QrCodeImage(std::string(8000, 'x'), 160)));
  ASSERT_TRUE(w.show());
  EXPECT_TRUE(qr->hasPath());
  EXPECT_EQ(qr->get_allocated_width(), 160);
  EXPECT_FALSE(none->hasPath());
  // GTK allocates at least 1 px even to a widget that asks for none, hence at most 1 and not 0.
  EXPECT_LE(none->get_allocated_height(), 1);
  EXPECT_EQ(qr->pathBuilds(), 1);
  qr->setText("https://quorvane.example/link/abc");
  EXPECT_EQ(qr->pathBuilds(), 1);
  qr->setText(std::string(8000, 'y'));
  // A text that cannot be encoded still counts as a build, and it drops the earlier code instead
  // of leaving it on screen.
  EXPECT_EQ(qr->pathBuilds(), 2);
  EXPECT_FALSE(qr->hasPath());
}

TEST(ElapsedTimeText, ShowsTheTimeSinceTheStartAndFollowsANewStart) {
  // The virtual clock moves only when advanced, so the texts below can be compared to the second.
  async::TestClock clock;
  ControlWindow w;
  auto* text = w.add(Gtk::manage(new ElapsedTimeText(clock.now() - 3725s)));
  ASSERT_TRUE(w.show());
  EXPECT_EQ(text->plainText(), "01:02:05");
  // Hours are not wrapped into days or cut to two digits: 100 h and 5 s reads 100:00:05.
  text->setStart(clock.now() - 100h - 5s);
  EXPECT_EQ(text->plainText(), "100:00:05");
  text->setStart(std::nullopt);  // none keeps what was shown
  EXPECT_EQ(text->plainText(), "100:00:05");
}

}  // namespace
}  // namespace qv
