/*
 * Drives the hidden start through fake inputs and a virtual clock, and checks how it ends, how
 * often it probed and what it logged. The first two tests call hideToTrayWhenHostReady with
 * futures and callbacks they control, advance the clock past the waits and read the result. The
 * expected probe counts show the order of its stages: the icon, then a host, then a visible
 * window, then the hide. The last test covers watchWindowTakeover, which runs a routine between a
 * watcher's start and stop. Log lines come from the application-wide log, so it is cleared before
 * each case.
 */
#include "desktop/shell_host/hidden_start.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/async/async.h"
#include "platform/async/async_test_support.h"
#include "shell/log/app_log.h"

namespace qv {
namespace {

using namespace std::chrono_literals;

// Returns the hidden start's log lines without their prefix. The search is pinned to position 0,
// so a line that merely contains the prefix is not taken. 30 is the prefix's length: the text and
// the number must change together.
std::vector<std::string> startupLines() {
  std::vector<std::string> lines;
  for (const auto& e : appLogLinesSnapshot()) {
    if (e.message.rfind("[startup] linux hidden start: ", 0) == 0) lines.push_back(e.message.substr(30));
  }
  return lines;
}

// The desktop as one case sees it: when the icon comes up, from which probe on a host answers,
// whether the window shows and can be hidden, and when the user acts.
struct Desktop {
  // The defaults describe a desktop where everything works, so {} ends hidden after one probe; a
  // case overrides just what differs.
  std::optional<async::Duration> iconAfter = 0ms;  // none: never
  bool iconReady = true;
  int hostFromProbe = 1;  // 0: never
  bool probeFails = false;
  std::optional<async::Duration> visibleAfter = 0ms;  // none: never
  bool hideWorks = true;
  std::optional<async::Duration> userActsAt;  // none: never
};

struct Outcome {
  bool hidden = false;
  int probes = 0;
  // Kept apart from hidden, because a hide that was asked for can still fail.
  bool hideCalled = false;
  std::vector<std::string> lines;
};

class HiddenStartTest : public async::AsyncTest {
 protected:
  void SetUp() override {
    AsyncTest::SetUp();
    resetAppLogForTests();
  }

  Outcome run(const Desktop& d) {
    async::TestClock clock;
    async::Completer<void> takeover, firstFrame;
    async::Completer<bool> icon;
    async::Timer iconTimer, userTimer;
    // Without iconAfter the icon's future stays pending for good, which is how an icon that never
    // reports is played. The user's takeover works the same way.
    if (d.iconAfter) iconTimer = async::Timer::oneShot(*d.iconAfter, [&] { icon.complete(d.iconReady); }, clock);
    if (d.userActsAt) userTimer = async::Timer::oneShot(*d.userActsAt, [&] { takeover.complete(); }, clock);
    firstFrame.complete();
    const auto begin = clock.monotonicNow();
    auto out = std::make_shared<Outcome>();
    HiddenStartInputs in;
    in.takeover = takeover.future();
    in.firstFrame = firstFrame.future();
    in.iconReady = icon.future();
    in.probe = [&d, out]() -> async::Future<bool> {
      ++out->probes;
      if (d.probeFails) return async::makeFailed<bool>(std::runtime_error("bus gone"));
      // The test for 0 is needed: a count is always at least 0, so without it "never" would answer
      // from the first probe.
      return async::makeReady(d.hostFromProbe != 0 && out->probes >= d.hostFromProbe);
    };
    in.isVisible = [&] () -> std::optional<bool> {
      return d.visibleAfter && clock.monotonicNow() - begin >= *d.visibleAfter;
    };
    in.hideToTray = [&d, out] {
      out->hideCalled = true;
      return async::makeReady(d.hideWorks);
    };
    in.clock = &clock;
    auto result = hideToTrayWhenHostReady(std::move(in));
    // Longer than the 30 s of probing, so an attempt that finds no host has ended by the time its
    // result is read.
    clock.advance(60s);
    EXPECT_TRUE(result.isReady());
    out->hidden = result.isReady() && result.value();
    out->lines = startupLines();
    return *out;
  }
};

TEST_F(HiddenStartTest, HidesOnlyWhenAnIconAndAHostAreThereAndTheUserHasNotActed) {
  const std::string noHost =
      "no StatusNotifier host after 16 probes — the tray icon would be invisible, window left on screen";
  struct Case {
    const char* name;
    Desktop desktop;
    bool hidden;
    int probes;
    std::vector<std::string> lines;
  };
  // Probes come at 0, 2, 4 s and so on. A host from probe 4 is thus found at 6 s, and a user
  // acting at 3 s ends the search after the probes at 0 and 2 s. A count of 0 means the icon stage
  // already ended the attempt; a count of 1 with the window left on screen means a host was there
  // and a later stage ended it.
  const std::vector<Case> cases{
      {"host at once", {}, true, 1, {"started hidden in the tray"}},
      {"host after the third probe", {.hostFromProbe = 4}, true, 4,
       {"tray host appeared after 4 probes", "started hidden in the tray"}},
      {"icon never ready", {.iconAfter = std::nullopt}, false, 0, {"tray icon did not come up — window left on screen"}},
      {"icon reports false", {.iconReady = false}, false, 0, {"tray icon did not come up — window left on screen"}},
      {"icon after 11 s", {.iconAfter = 11s}, false, 0, {"tray icon did not come up — window left on screen"}},
      {"no host ever", {.hostFromProbe = 0}, false, 16, {noHost}},
      {"probe errors count as no host", {.probeFails = true}, false, 16, {noHost}},
      {"user acts before the host", {.hostFromProbe = 0, .userActsAt = 3s}, false, 2,
       {"window in use before a tray host appeared — left on screen"}},
      {"user acts before the window shows", {.visibleAfter = 1s, .userActsAt = 500ms}, false, 1,
       {"window in use — not hiding it"}},
      {"window never shows", {.visibleAfter = std::nullopt}, false, 1, {"window never showed — not hiding it"}},
      {"window shows after 2 s", {.visibleAfter = 2s}, true, 1, {"started hidden in the tray"}},
      {"hide fails", {.hideWorks = false}, false, 1, {"conceal failed"}},
  };
  for (const auto& c : cases) {
    resetAppLogForTests();
    const Outcome o = run(c.desktop);
    EXPECT_EQ(o.hidden, c.hidden) << c.name;
    EXPECT_EQ(o.probes, c.probes) << c.name;
    EXPECT_EQ(o.lines, c.lines) << c.name;
    // The hide is asked for in the successful cases and in the one where it fails. That one is
    // found by its name, so renaming the case means changing this line.
    EXPECT_EQ(o.hideCalled, c.hidden || std::string(c.name) == "hide fails") << c.name;
  }
}

// With quick answers the probes fall at 0, 2, ... 30 s, which makes 16, and an answer of 1900 ms
// still fits the 2 s beat. At 3 s each they start at 0, 3, ... 27 s: the tenth ends at 30 s and no
// other begins.
TEST_F(HiddenStartTest, ProbesKeepATwoSecondBeatWithinThirtySeconds) {
  struct Case {
    async::Duration answerTakes;
    int probes;
  };
  // A quick answer (a spawned tool's) still leaves room for all 16; answers slower than the beat
  // run back to back until 30 s have passed.
  for (const Case c : {Case{0ms, 16}, Case{150ms, 16}, Case{1900ms, 16}, Case{3s, 10}}) {
    SCOPED_TRACE(c.answerTakes.count());
    resetAppLogForTests();
    async::TestClock clock;
    async::Completer<void> takeover, firstFrame;
    int probes = 0;
    HiddenStartInputs in;
    in.takeover = takeover.future();
    in.firstFrame = firstFrame.future();
    in.iconReady = async::makeReady(true);
    in.probe = [&]() -> async::Future<bool> {
      ++probes;
      if (c.answerTakes == async::Duration::zero()) return async::makeReady(false);
      // The answer arrives through the same virtual clock, so the time a probe takes counts
      // towards the 30 s.
      return async::delay(c.answerTakes, clock).then([] { return false; });
    };
    // The icon, the window and the hide all succeed here, which leaves the missing host as the one
    // cause of a false result.
    in.isVisible = [] { return std::optional<bool>(true); };
    in.hideToTray = [] { return async::makeReady(true); };
    in.clock = &clock;
    auto result = hideToTrayWhenHostReady(std::move(in));
    clock.advance(120s);
    ASSERT_TRUE(result.isReady());
    EXPECT_FALSE(result.value());
    EXPECT_EQ(probes, c.probes);
    const auto lines = startupLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].find(fmt::format("no StatusNotifier host after {} probes", c.probes)), 0u) << lines[0];
  }
}

class FakeWatch final : public TakeoverWatch {
 public:
  void start() override { ++starts; }
  void stop() override { ++stops; }
  async::Future<void> takeover() override { return done.future(); }
  std::string kind() const override { return kind_; }
  void act(std::string kind) {
    // The kind is set before the future completes, so whoever reacts to the takeover reads the
    // right one.
    kind_ = std::move(kind);
    done.complete();
  }
  int starts = 0, stops = 0;
  async::Completer<void> done;
  std::string kind_;
};

TEST_F(HiddenStartTest, TakeoverWatchWrapsTheRoutineAndNamesHowTheUserActed) {
  struct Case {
    const char* name;
    bool userActs;
    bool routineFails;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases{
      {"nobody acted", false, false, {}},
      {"a key first", true, false, {"window taken over by the user (key)"}},
      {"routine fails after a key", true, true, {"window taken over by the user (key)"}},
  };
  for (const auto& c : cases) {
    resetAppLogForTests();
    FakeWatch watch;
    async::Completer<bool> routineDone;
    bool sawTakeover = false;
    auto result = watchWindowTakeover(
        [&](async::Future<void> takeover) {
          EXPECT_EQ(watch.starts, 1) << c.name << ": the watcher listens before the routine runs";
          // hasValue tells a real takeover from a future that ended in an error.
          takeover.onComplete([&](const async::Future<void>& f) { sawTakeover = f.hasValue(); });
          return routineDone.future();
        },
        watch);
    if (c.userActs) watch.act("key");
    async::runPending();
    // The user's act does not end the watch: it stays on until the routine's own future settles.
    EXPECT_EQ(watch.stops, 0) << c.name;
    if (c.routineFails) {
      routineDone.completeError(std::runtime_error("broken"));
    } else {
      routineDone.complete(false);
    }
    async::runPending();
    ASSERT_TRUE(result.isReady()) << c.name;
    // The watch stops once whether the routine succeeds or fails, and the routine's error still
    // reaches the caller.
    EXPECT_EQ(watch.stops, 1) << c.name;
    EXPECT_EQ(result.hasError(), c.routineFails) << c.name;
    if (result.hasError()) (void)result.error();
    EXPECT_EQ(sawTakeover, c.userActs) << c.name;
    EXPECT_EQ(startupLines(), c.lines) << c.name;
  }
}

}  // namespace
}  // namespace qv
