/*
 * Checks the logic behind the card without building a widget: phase labels and flags, the choice
 * of a readable colour, the glow driver, and the reactions of ConnectCardState. Time moves only
 * when a test calls frame() on a manual ticker, so angles, fades and frame counts can be compared
 * with computed values. The fixture collects the tickers of a card's drivers, counts the outward
 * calls and records haptics through a handler that it puts back afterwards. Most card tests follow
 * one pattern: press, feed status pairs in order, then look at the pending action, the drivers and
 * the haptics.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

#include "platform/anim/animation_scale.h"
#include "platform/anim/manual_ticker_testing.h"
#include "platform/async/future.h"
#include "shell/l10n/app_l.h"
#include "ui/home/card/connect_card_state.h"
#include "ui/home/card/connection_phase_label.h"
#include "ui/home/card/glow_model.h"
#include "ui/kit/haptics.h"

namespace qv {
namespace {

using namespace std::chrono_literals;
using S = ConnectionStatus;

using anim::ManualTicker;

// Disconnected and error share their text and differ only in colour, so comparing the label alone
// would not tell them apart.
TEST(ConnectionPhaseLabel, EveryPhaseHasItsColourAndBothLanguages) {
  const auto& p = AppPalette::dark();
  struct Case {
    S phase;
    Argb colour;
    const char* en;
    const char* ru;
  };
  const Case cases[] = {
      {S::disconnected, p.textMuted, "Not connected", "Не подключено"},
      {S::preparing, p.warning, "Preparing…", "Подготовка…"},
      {S::starting, p.warning, "Connecting…", "Подключение…"},
      {S::connected, p.success, "Connected", "Подключено"},
      {S::reconnecting, p.warning, "Reconnecting…", "Переподключение…"},
      {S::stopping, p.warning, "Stopping…", "Отключение…"},
      {S::error, p.danger, "Not connected", "Не подключено"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(connectionPhaseLabel(c.phase, *appLEn(), p), (PhaseLabel{c.colour, c.en})) << toString(c.phase);
    // Only the label is compared here, as the colour was checked with the English text just above.
    EXPECT_EQ(connectionPhaseLabel(c.phase, *appLRu(), p).label, c.ru) << toString(c.phase);
  }
}

// Each other phase has exactly one of the three flags set, so code that branches on busy and live
// has to expect both at once only for reconnecting.
TEST(ConnectionPhaseLabel, ReconnectingIsBothBusyAndLive) {
  struct Case {
    S phase;
    bool busy, live, idle;
  };
  const Case cases[] = {{S::disconnected, false, false, true}, {S::preparing, true, false, false},
                        {S::starting, true, false, false},     {S::connected, false, true, false},
                        {S::reconnecting, true, true, false},  {S::stopping, true, false, false},
                        {S::error, false, false, true}};
  for (const auto& c : cases) {
    EXPECT_EQ(isTransitional(c.phase), c.busy) << toString(c.phase);
    EXPECT_EQ(isLivePhase(c.phase), c.live) << toString(c.phase);
    EXPECT_EQ(isIdlePhase(c.phase), c.idle) << toString(c.phase);
  }
}

TEST(ReadableOnSuccessTint, PicksTheCandidateWithTheBetterContrast) {
  // Dark: a bright green tint over near-black reads best in the near-black background.
  EXPECT_EQ(readableOnSuccessTint(AppPalette::dark()), AppPalette::dark().background);
  // Light: a mid green over off-white reads best in the near-black text colour.
  EXPECT_EQ(readableOnSuccessTint(AppPalette::light()), AppPalette::light().textPrimary);
  // White on black gives (1 + 0.05) / (0 + 0.05) = 21, the top of the contrast scale; a colour
  // against itself gives 1, the bottom.
  EXPECT_NEAR(contrastRatio(Argb{0xFFFFFFFF}, Argb{0xFF000000}), 21.0, 1e-9);
  EXPECT_DOUBLE_EQ(contrastRatio(Argb{0xFF777777}, Argb{0xFF777777}), 1.0);
  // A tie goes to textPrimary.
  AppPalette tie = AppPalette::light();
  tie.textPrimary = tie.background;
  EXPECT_EQ(readableOnSuccessTint(tie), tie.textPrimary);
}

TEST(GlowModel, StartsFromThePhaseAndTurnsFasterWhileBusy) {
  auto ticker = std::make_unique<ManualTicker>();
  // The driver takes ownership of the ticker, so a plain pointer is kept to step it; it is valid
  // only while the driver lives.
  auto* t = ticker.get();
  GlowModelDriver glow(std::move(ticker), true, false);
  EXPECT_DOUBLE_EQ(glow.model().busy, 1.0);
  EXPECT_DOUBLE_EQ(glow.model().arcVisibility, 1.0);
  EXPECT_DOUBLE_EQ(glow.model().headAngle, -std::numbers::pi / 2);
  EXPECT_DOUBLE_EQ(glow.model().innerAngle, std::numbers::pi / 2);
  glow.update(true, false, false);
  ASSERT_TRUE(t->isActive());
  int notified = 0;
  glow.signalChanged().connect([&] { ++notified; });
  t->frame(0us);  // the first frame only sets the time
  t->frame(50ms);
  // Both frames notify, even the first one, which moves nothing.
  EXPECT_EQ(notified, 2);
  // Fully busy: 20/21 of a turn a second.
  EXPECT_NEAR(glow.model().headAngle + std::numbers::pi / 2, 20.0 / 21.0 * 2 * std::numbers::pi * 0.05, 1e-9);
  // The inner arc turns the other way and far slower, one turn in 13 seconds.
  EXPECT_NEAR(glow.model().innerAngle - std::numbers::pi / 2, -0.05 * 2 * std::numbers::pi / 13, 1e-9);
  EXPECT_NEAR(glow.model().elapsedSeconds, 0.05, 1e-9);
  // A stalled frame counts as a tenth of a second.
  const double before = glow.model().elapsedSeconds;
  // Without this cap a window that was frozen for five seconds would make the arcs jump on its
  // next frame.
  t->frame(5s);
  EXPECT_NEAR(glow.model().elapsedSeconds - before, 0.1, 1e-9);
}

TEST(GlowModel, StopsItsTickerOnceTheArcsAreGone) {
  auto ticker = std::make_unique<ManualTicker>();
  auto* t = ticker.get();
  GlowModelDriver glow(std::move(ticker), false, true);
  glow.update(false, true, false);
  ASSERT_TRUE(t->isActive());
  // The ticker is still running from the live phase and goes on through the fade, so this update
  // does not count as a new start.
  glow.update(false, false, false);  // disconnected: the arcs fade
  double previous = glow.model().arcVisibility;
  int frames = 0;
  // The frame limit ends the loop if the ticker never stops, and the check after it then fails
  // instead of hanging.
  while (t->isActive() && frames < 1000) {
    t->frame(16ms);
    EXPECT_LE(glow.model().arcVisibility, previous);
    previous = glow.model().arcVisibility;
    ++frames;
  }
  EXPECT_FALSE(t->isActive());
  // Exponential decay alone would never reach zero, so this exact comparison holds the driver to
  // snapping the rest away. With 0.35 × ln 200 ≈ 1.85 s and 16 ms a frame, that comes after about
  // 116 frames, inside the bounds below.
  EXPECT_EQ(glow.model().arcVisibility, 0.0);
  EXPECT_GT(frames, 60);  // e^(-t/0.35) below 0.005 takes about 1.9 s
  EXPECT_LT(frames, 140);
  // An idle glow stays stopped: nothing to draw.
  glow.update(false, false, false);
  EXPECT_FALSE(t->isActive());
  // A connect starts it again from a fresh time.
  glow.update(true, false, false);
  EXPECT_TRUE(t->isActive());
  // One start for the live phase and one for the connect; the idle update in between added none.
  EXPECT_EQ(t->starts, 2);
}

TEST(GlowModel, StillAndLiveSettlesWithoutTurning) {
  auto ticker = std::make_unique<ManualTicker>();
  auto* t = ticker.get();
  GlowModelDriver glow(std::move(ticker), true, true);  // reconnecting
  // The busy factor still has to fall from 1, so the ticker runs for a while even with animations
  // disabled, but the head angle and elapsed time must not move.
  glow.update(false, true, true);                      // connected, animations disabled
  const double head = glow.model().headAngle;
  int frames = 0;
  while (t->isActive() && frames < 2000) {
    t->frame(16ms);
    ++frames;
  }
  EXPECT_FALSE(t->isActive());
  EXPECT_LT(glow.model().busy, 0.002);
  EXPECT_DOUBLE_EQ(glow.model().headAngle, head);
  EXPECT_DOUBLE_EQ(glow.model().elapsedSeconds, 0.0);
  // Still but busy: the arcs turn.
  glow.update(true, true, true);
  // After a restart the first frame again only sets the time; the turning is seen in the second.
  t->frame(0us);
  t->frame(100ms);
  EXPECT_GT(glow.model().headAngle, head);
}

// With the arcs hidden there is nothing on screen to blend, so busy jumps from 0 to 1 in the
// update itself, without a frame.
TEST(GlowModel, SnapsTheBusyFactorWhileTheArcsAreHidden) {
  GlowModelDriver glow(std::make_unique<ManualTicker>(), false, false);
  EXPECT_EQ(glow.model().arcVisibility, 0.0);
  glow.update(true, false, false);
  EXPECT_DOUBLE_EQ(glow.model().busy, 1.0);
}

// The card's state on manual beats, with the haptics recorded.
class CardStateTest : public ::testing::Test {
 protected:
  // Not owned: the cards' drivers own the tickers, and make() hands each one a pointer to this
  // list.
  std::vector<ManualTicker*> tickers;
  std::vector<HapticKind> haptics;
  std::function<void(HapticKind)> previous;
  bool still = false;
  int connects = 0, disconnects = 0;
  ConnectCardCalls calls{
      .connect = [this](const Subscription&) { ++connects; return async::makeReady(); },
      .disconnect = [this] { ++disconnects; return async::makeReady(); },
  };
  Subscription subscription{.id = 7, .key = "https://example.invalid/sub", .isActive = true};

  void SetUp() override {
    // The handler is shared by the whole process and captures this fixture, so TearDown must put
    // the previous one back before the fixture is gone.
    previous = setHapticHandler([this](HapticKind k) { haptics.push_back(k); });
  }
  void TearDown() override { setHapticHandler(previous); }

  // The still callback reads the fixture's flag at each call, so a test can set it before or after
  // the card is made.
  std::unique_ptr<ConnectCardState> make(S first) {
    VpnStatus status;
    status.status = first;
    return std::make_unique<ConnectCardState>(
        status, ConnectCardState::Options{.newTicker = [this] { return std::make_unique<ManualTicker>(&tickers); },
                                          .still = [this] { return still; }});
  }
  // Runs every beat until nothing animates.
  void settle() {
    // 600 frames of 16 ms are 9.6 s, well beyond the 420 ms shake and the 900 ms ripple.
    for (int i = 0; i < 600; ++i)
      for (auto* t : tickers) t->frame(16ms);
  }
};

TEST_F(CardStateTest, PressesFollowThePhase) {
  struct Case {
    S phase;
    bool subscription;
    int connects, disconnects;
    std::optional<ConnectCardAction> pending;
  };
  const Case cases[] = {
      {S::disconnected, true, 1, 0, ConnectCardAction::connect},
      {S::error, true, 1, 0, ConnectCardAction::connect},
      {S::connected, true, 0, 1, ConnectCardAction::disconnect},
      {S::disconnected, false, 0, 0, std::nullopt},
      {S::preparing, true, 0, 0, std::nullopt},
      {S::starting, true, 0, 0, std::nullopt},
      {S::reconnecting, true, 0, 0, std::nullopt},
      {S::stopping, true, 0, 0, std::nullopt},
  };
  for (const auto& c : cases) {
    // The counters and haptics belong to the fixture and would otherwise carry over from the case
    // before.
    connects = disconnects = 0;
    haptics.clear();
    auto card = make(c.phase);
    card->press(c.phase, c.subscription ? std::optional(subscription) : std::nullopt, calls);
    EXPECT_EQ(connects, c.connects) << toString(c.phase);
    EXPECT_EQ(disconnects, c.disconnects) << toString(c.phase);
    EXPECT_EQ(card->pendingAction(), c.pending) << toString(c.phase);
    // A refused press must leave no trace at all: no call, no pending action and no haptic.
    EXPECT_EQ(haptics.size(), c.pending ? 1u : 0u) << toString(c.phase);
    if (c.pending) {
      EXPECT_EQ(haptics.front(), HapticKind::mediumImpact);
    }
  }
  EXPECT_FALSE(ConnectCardState::acceptsPress(S::connected, false));  // drawn but inert
  EXPECT_TRUE(ConnectCardState::acceptsPress(S::connected, true));
  EXPECT_FALSE(ConnectCardState::acceptsPress(S::reconnecting, true));
}

TEST_F(CardStateTest, AConnectThatComesUpPopsRipplesAndConfirms) {
  auto card = make(S::disconnected);
  card->press(S::disconnected, subscription, calls);
  card->onStatus(S::disconnected, S::preparing);
  card->onStatus(S::preparing, S::starting);
  EXPECT_EQ(card->pendingAction(), ConnectCardAction::connect);  // busy to busy keeps it
  card->onStatus(S::starting, S::connected);
  EXPECT_EQ(card->pendingAction(), std::nullopt);
  // The medium impact belongs to the press and the light one to its success; the busy phases
  // between them add nothing.
  EXPECT_EQ(haptics, (std::vector{HapticKind::mediumImpact, HapticKind::lightImpact}));
  EXPECT_TRUE(card->ripple().isAnimating());
  EXPECT_TRUE(card->pop().isAnimating());
  EXPECT_FALSE(card->shake().isAnimating());
  // Gives each running driver its starting time, so that the frames below count in full.
  for (auto* t : tickers) t->frame(0us);
  double peak = 1.0;
  for (int i = 0; i < 600; ++i) {
    for (auto* t : tickers) t->frame(16ms);
    // The peak is tracked because the overshoot is over long before the last frame and the final
    // value alone would not show it.
    peak = std::max(peak, card->pop().value());
  }
  EXPECT_GT(peak, 1.01);  // the overshoot bump
  EXPECT_DOUBLE_EQ(card->pop().value(), 1.0);
  EXPECT_DOUBLE_EQ(card->liveness().value(), 1.0);
  EXPECT_FALSE(card->ripple().isAnimating());
}

TEST_F(CardStateTest, AFailedConnectShakesOnceWithTheFailureHaptic) {
  auto card = make(S::disconnected);
  card->press(S::disconnected, subscription, calls);
  card->onStatus(S::disconnected, S::preparing);
  card->onStatus(S::preparing, S::error);
  EXPECT_EQ(haptics, (std::vector{HapticKind::mediumImpact, HapticKind::heavyImpact}));
  EXPECT_TRUE(card->shake().isAnimating());
  EXPECT_EQ(card->pendingAction(), std::nullopt);
  EXPECT_FALSE(card->ripple().isAnimating());
  settle();
  // At rest the card must be back in place, which holds because the damping factor 1 − s is 0 at s
  // = 1.
  EXPECT_DOUBLE_EQ(ConnectCardState::shakeOffset(card->shake().value()), 0.0);
  // A later error without a press of the user's does not shake again.
  card->onStatus(S::error, S::preparing);
  // The first failure cleared the pending connect, so this one finds no press to answer and the
  // haptics stay at two.
  card->onStatus(S::preparing, S::error);
  EXPECT_FALSE(card->shake().isAnimating());
  EXPECT_EQ(haptics.size(), 2u);
}

TEST_F(CardStateTest, ADisconnectEndsWithoutShakeOrHaptic) {
  auto card = make(S::connected);
  EXPECT_DOUBLE_EQ(card->liveness().value(), 1.0);
  card->press(S::connected, subscription, calls);
  card->onStatus(S::connected, S::stopping);
  // Going from busy to idle is also how a failed connect looks; only the pending disconnect tells
  // the two apart and keeps the card from shaking.
  card->onStatus(S::stopping, S::disconnected);
  EXPECT_EQ(haptics, (std::vector{HapticKind::mediumImpact}));
  EXPECT_FALSE(card->shake().isAnimating());
  EXPECT_EQ(card->pendingAction(), std::nullopt);
  settle();
  EXPECT_DOUBLE_EQ(card->liveness().value(), 0.0);
}

TEST_F(CardStateTest, ReconnectedGivesNoPopRippleOrHapticAndKeepsThePress) {
  auto card = make(S::disconnected);
  card->press(S::disconnected, subscription, calls);
  card->onStatus(S::disconnected, S::starting);
  // Liveness is reached here without passing through connected, which is the only phase that pops
  // and confirms.
  card->onStatus(S::starting, S::reconnecting);  // live: the liveness moves, no pop
  EXPECT_FALSE(card->pop().isAnimating());
  card->onStatus(S::reconnecting, S::connected);
  EXPECT_FALSE(card->pop().isAnimating());
  EXPECT_FALSE(card->ripple().isAnimating());
  EXPECT_EQ(haptics, (std::vector{HapticKind::mediumImpact}));
  // Neither branch that clears the pending action has run: the tunnel was live before connected
  // arrived, and no idle phase followed.
  EXPECT_EQ(card->pendingAction(), ConnectCardAction::connect);
}

TEST_F(CardStateTest, WithAnimationsDisabledValuesJumpAndOnlyHapticsRemain) {
  // Set before the card is made, so its constructor sees it too.
  still = true;
  auto card = make(S::disconnected);
  card->press(S::disconnected, subscription, calls);
  card->onStatus(S::disconnected, S::starting);
  card->onStatus(S::starting, S::connected);
  // Checked without running a frame: the value must have been set directly, not by a very short
  // animation.
  EXPECT_DOUBLE_EQ(card->liveness().value(), 1.0);
  EXPECT_FALSE(card->liveness().isAnimating());
  EXPECT_FALSE(card->pop().isAnimating());
  EXPECT_FALSE(card->ripple().isAnimating());
  EXPECT_EQ(haptics, (std::vector{HapticKind::mediumImpact, HapticKind::lightImpact}));
  card->onStatus(S::connected, S::disconnected);
  EXPECT_DOUBLE_EQ(card->liveness().value(), 0.0);
  // A second press is needed because the successful connect used up the first one.
  card->press(S::disconnected, subscription, calls);
  card->onStatus(S::disconnected, S::starting);
  card->onStatus(S::starting, S::error);
  EXPECT_FALSE(card->shake().isAnimating());
  EXPECT_EQ(haptics.back(), HapticKind::heavyImpact);
  // The setting also has to reach the glow, which takes it from the same callback on each status.
  EXPECT_TRUE(card->glow().model().still);
}

TEST(ConnectCardShake, ThreeSwingsDampedToRest) {
  EXPECT_DOUBLE_EQ(ConnectCardState::shakeOffset(0), 0.0);
  EXPECT_NEAR(ConnectCardState::shakeOffset(1), 0.0, 1e-12);
  // At s = 1/12 the sine is at its first crest, so the offset is 7 × 11/12 ≈ 6.42, slightly below
  // the full 7.
  EXPECT_NEAR(ConnectCardState::shakeOffset(1.0 / 12), 7 * (1 - 1.0 / 12), 1e-9);
  int crossings = 0;
  for (int i = 1; i < 1000; ++i) {
    const double a = ConnectCardState::shakeOffset((i - 1) / 1000.0), b = ConnectCardState::shakeOffset(i / 1000.0);
    // The sine changes sign at s = 1/6, 2/6, 3/6, 4/6 and 5/6; the zeros at both ends are not
    // crossings.
    if ((a > 0 && b < 0) || (a < 0 && b > 0)) ++crossings;
  }
  EXPECT_EQ(crossings, 5);  // three swings: out, back, out, back, out and home
}

}  // namespace
}  // namespace qv
