/*
 * Runs a real ConnectCard in a GTK window and checks its labels, clicks, haptics, session time and
 * how often it paints. A test opens the window in a first phase, may push later snapshots with
 * setStatus, and pumps the main loop until the expected state shows. The calls behind the button
 * just count, so the tests move the phase themselves. Windows are reset inside the test body
 * because a private display or test clock held there dies before TearDown.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <gtkmm/box.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <vector>

#include "platform/async/future.h"
#include "platform/async/test_clock.h"
#include "shell/l10n/app_l.h"
#include "support/app_look.h"
#include "support/gtk_test.h"
#include "support/x_input.h"
#include "ui/home/card/connect_card.h"
#include "ui/kit/app_palette.h"
#include "ui/kit/cairo_extras.h"
#include "ui/kit/frames.h"
#include "ui/kit/haptics.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using S = ConnectionStatus;

VpnStatus statusOf(S phase, std::optional<async::WallTime> since = std::nullopt) {
  VpnStatus s;
  s.status = phase;
  s.connectedSince = since;
  return s;
}

// The card in a real window, over a recording pair of calls.
class ConnectCardWindow : public ::testing::Test {
 protected:
  // Owns the widget tree. The raw widget pointers below are managed by their GTK containers and
  // dangle once the window is reset.
  std::unique_ptr<test::TestWindow> window;
  Gtk::Box* page = nullptr;
  ConnectCard* card = nullptr;
  ReduceMotionScope* scope = nullptr;
  std::vector<HapticKind> haptics;
  std::function<void(HapticKind)> previous;
  int connects = 0, disconnects = 0;
  Subscription subscription{.id = 7, .key = "https://example.invalid/sub", .isActive = true};

  // setHapticHandler hands back the handler it replaces, kept for TearDown because this lambda
  // must not outlive the fixture it captures.
  void SetUp() override { previous = setHapticHandler([this](HapticKind k) { haptics.push_back(k); }); }
  void TearDown() override {
    window.reset();
    setHapticHandler(previous);
  }

  // Palette and texts are set on the page before the card is packed into it. The return type is
  // void because ASSERT_TRUE returns from the function it stands in.
  void open(VpnStatus first, const AppPalette& palette = AppPalette::light(),
            std::shared_ptr<const AppL> language = appLEn(), bool reduceMotion = false) {
    window = std::make_unique<test::TestWindow>(480, 320);
    scope = Gtk::manage(new ReduceMotionScope(reduceMotion));
    page = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
    page->get_style_context()->add_class("qv-background");
    setPaletteScope(*page, palette);
    setAppLScope(*page, std::move(language));
    ConnectCardCalls calls{
        .connect = [this] { ++connects; return async::makeReady(); },
        .disconnect = [this] { ++disconnects; return async::makeReady(); },
    };
    page->set_margin_top(24);
    scope->add(*page);
    window->setChild(GTK_WIDGET(scope->gobj()));
    card = Gtk::manage(new ConnectCard(std::move(first), subscription, calls));
    page->pack_start(*card, Gtk::PACK_SHRINK);
    applyPaletteCss(palette);
    page->show_all();
    ASSERT_TRUE(window->showAndWait());
    // A GTK widget reports a width of 1 until its first size allocation, and a click near the
    // centre needs the real size.
    ASSERT_TRUE(test::pumpUntil([&] { return card->button().get_allocated_width() > 1; }));
  }
};

TEST_F(ConnectCardWindow, ClicksConnectWhenIdleDisconnectWhenConnectedAndNothingWhileBusy) {
  test::PrivateDisplay display("640x480x24");
  open(statusOf(S::disconnected));
  EXPECT_EQ(card->label(), "Connect");
  EXPECT_EQ(card->button().get_accessible()->get_name(), "Connect");
  EXPECT_EQ(card->button().get_accessible()->get_description(), "Not connected");
  ASSERT_TRUE(test::clickNearCentre(card->button(), 1));
  ASSERT_TRUE(test::pumpUntil([&] { return connects == 1; }));
  card->setStatus(statusOf(S::preparing));
  EXPECT_EQ(card->label(), "Preparing…");
  card->setStatus(statusOf(S::starting));
  EXPECT_EQ(card->label(), "Connecting…");
  ASSERT_TRUE(test::clickNearCentre(card->button(), 2));  // busy: nothing
  // An ignored click gives no condition to wait for. Settling lets it arrive while the phase is
  // still starting; after the next setStatus it would meet a connected card and count as a
  // disconnect.
  test::settleDisplay();
  card->setStatus(statusOf(S::connected, std::chrono::system_clock::now()));
  EXPECT_EQ(card->label(), "Disconnect");
  EXPECT_TRUE(card->showsSessionTime());
  EXPECT_EQ(card->button().get_accessible()->get_description(), "Connected");
  ASSERT_TRUE(test::clickNearCentre(card->button(), 3));
  ASSERT_TRUE(test::pumpUntil([&] { return disconnects == 1; }));
  card->setStatus(statusOf(S::stopping));
  EXPECT_EQ(card->label(), "Stopping…");
  ASSERT_TRUE(test::clickNearCentre(card->button(), 4));  // stopping: nothing
  test::settleDisplay();
  card->setStatus(statusOf(S::disconnected));
  EXPECT_FALSE(card->showsSessionTime());
  // Four clicks, one connect and one disconnect: those sent while starting and stopping reached
  // neither call.
  EXPECT_EQ(connects, 1);
  EXPECT_EQ(disconnects, 1);
  EXPECT_EQ(haptics, (std::vector{HapticKind::mediumImpact, HapticKind::lightImpact, HapticKind::mediumImpact}));
  window.reset();
}

TEST_F(ConnectCardWindow, AHundredHourSessionReadsAHundredHours) {
  async::TestClock clock;
  open(statusOf(S::connected, clock.now() - 100h));
  ASSERT_TRUE(test::pumpUntil([&] { return card->sessionTime().plainText() == "100:00:00"; }))
      << card->sessionTime().plainText();
  EXPECT_TRUE(card->showsSessionTime());
  // Moves the test clock on instead of sleeping. The hours must keep three digits rather than wrap
  // or roll over into days.
  clock.advance(1s);
  ASSERT_TRUE(test::pumpUntil([&] { return card->sessionTime().plainText() == "100:00:01"; }))
      << card->sessionTime().plainText();
  window.reset();
}

TEST_F(ConnectCardWindow, AnIdleCardDrawsNoFrames) {
  // A display of its own: another test's window cannot expose this one and cause a repaint.
  test::PrivateDisplay display("640x480x24");
  open(statusOf(S::disconnected));
  ASSERT_TRUE(test::waitForFrame(GTK_WIDGET(window->window())));
  test::pumpPending();
  EXPECT_FALSE(card->cardState().glow().ticking());
  // The window's first frames (its map and the label's first fade, slower on a loaded host)
  // end within a few seconds; a card that keeps painting never gets there.
  int painted = card->glowPaints();
  auto quietSince = std::chrono::steady_clock::now();
  // A new paint restarts the 300 ms of quiet. With paints at 0, 200 and 450 ms the wait ends at
  // about 750 ms; a card that never pauses that long fails after 10 s.
  ASSERT_TRUE(test::pumpUntil(
      [&] {
        if (card->glowPaints() != painted) {
          painted = card->glowPaints();
          quietSince = std::chrono::steady_clock::now();
        }
        return std::chrono::steady_clock::now() - quietSince >= 300ms;
      },
      10s))
      << "the idle card kept painting";
  // A quiet stretch of the main loop paints nothing more.
  test::pumpUntil([] { return false; }, 300ms);
  EXPECT_EQ(card->glowPaints(), painted);
  // Connected, the glow moves on its frames.
  card->setStatus(statusOf(S::preparing));
  // Checked before the loop is pumped again: setStatus must start the ticker itself, not on a
  // later frame.
  EXPECT_TRUE(card->cardState().glow().ticking());
  ASSERT_TRUE(test::pumpUntil([&] { return card->glowPaints() > painted + 3; }));
  EXPECT_GT(card->cardState().glow().model().busy, 0.0);
  window.reset();
}

// Connected, the glow turns on every frame and the face is painted again with it: the face's
// shadow is blurred once and the turning arcs are stroked once, not per frame (a full blur per
// frame kept a core half busy).
TEST_F(ConnectCardWindow, WhileConnectedTheFramesRepaintWithoutBlurringOrStrokingAgain) {
  test::PrivateDisplay display("640x480x24");
  open(statusOf(S::connected, std::chrono::system_clock::now()));
  ASSERT_TRUE(test::pumpUntil([&] { return card->settled(); }));
  ASSERT_TRUE(card->cardState().glow().ticking());
  // The arcs finish fading in a little after the rest has settled.
  ASSERT_TRUE(test::pumpUntil([&] { return card->cardState().glow().model().arcVisibility >= 1.0; }));
  test::pumpPending();
  // The counters are read after the fades, so the first blur and strokes stay out of the
  // comparison.
  const int blurred = blurredShapesMade();
  const int stroked = card->arcRenders();
  const int painted = card->facePaints();
  ASSERT_TRUE(test::pumpUntil([&] { return card->facePaints() > painted + 30; }, 30s))
      << "the face painted " << card->facePaints() - painted << " frames";
  EXPECT_EQ(blurredShapesMade(), blurred);
  EXPECT_EQ(card->arcRenders(), stroked);
  // Without this, arcs that were never stroked would pass the equality above as 0 == 0.
  EXPECT_GT(stroked, 0);
  window.reset();
}

class ConnectCardLook : public ConnectCardWindow, public ::testing::WithParamInterface<test::Look> {};

TEST_P(ConnectCardLook, DrawsEveryPhase) {
  const test::Look look = GetParam();
  test::useAppFonts();
  const fs::path shots = test::shotsDirectory("connect-card");
  for (const S phase : {S::disconnected, S::starting, S::connected, S::reconnecting, S::error}) {
    // 3725 s is 1 h 2 min 5 s, so hours, minutes and seconds are all non-zero. Reduced motion is
    // on, which lets a glow outside a transition come to rest before the picture.
    open(statusOf(phase, std::chrono::system_clock::now() - 3725s), look.palette(),
         look.texts(), true);
    // Starting and reconnecting keep the ticker running for as long as they last, so waiting for
    // it to stop would time out.
    ASSERT_TRUE(test::pumpUntil([&] { return !card->cardState().glow().ticking() || phase == S::starting ||
                                             phase == S::reconnecting; }));
    ASSERT_TRUE(test::waitForFrame(GTK_WIDGET(window->window())));
    const fs::path path = shots / fmt::format("connect-card-{}-{}.png", look.name, toString(phase));
    ASSERT_TRUE(test::writeWidgetPng(GTK_WIDGET(window->window()), path.string()));
    EXPECT_GT(fs::file_size(path), 4000u);
    window.reset();
  }
}

INSTANTIATE_TEST_SUITE_P(Themes, ConnectCardLook, test::everyLook(), test::lookName);

}  // namespace
}  // namespace qv
