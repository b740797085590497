/*
 * Decides, right after launch, whether the window may go into the tray. The routine waits for the
 * icon, probes for a tray host, then waits until the window has been seen on screen and hides it.
 * A takeover by the user, noted in a shared flag, stops it at the checks between these steps.
 * watchWindowTakeover wraps such a routine: it starts the watcher, hands over its takeover future
 * and stops it again whatever the outcome.
 */
#include "desktop/shell_host/hidden_start.h"

#include <exception>
#include <memory>

#include <fmt/format.h>

#include "platform/async/timer.h"
#include "shell/log/app_log.h"
#include "shell/log/best_effort.h"

namespace qv {

namespace {

// Completes after `d` or as soon as `signal` completes, whichever comes first.
async::Future<void> delayOrSignal(async::Duration d, async::Future<void> signal, async::Clock& clock) {
  struct Race {
    async::Completer<void> done;
    async::Timer timer;
  };
  auto race = std::make_shared<Race>();
  auto result = race->done.future();
  // The timer lives inside the race, so its callback holds a weak pointer; a shared one would make
  // the race own itself. The signal's callback below holds the strong reference that keeps the
  // race alive after this function returns.
  race->timer = async::Timer::oneShot(
      d,
      [weak = std::weak_ptr<Race>(race)] {
        if (auto r = weak.lock(); r && !r->done.isCompleted()) r->done.complete();
      },
      clock);
  signal.onComplete([race](const async::Future<void>& done) {
    if (!done.hasValue()) return;  // a watcher that went away is not the user acting
    race->timer.cancel();
    // Either side may come second, and a completer can be completed only once, so both sides check
    // first.
    if (!race->done.isCompleted()) race->done.complete();
  });
  return result;
}

}  // namespace

void logHiddenStart(const std::string& text) { appLogWrite("startup", "linux hidden start: " + text, AppLogLevel::info); }

async::Future<bool> hideToTrayWhenHostReady(HiddenStartInputs in) {
  async::Clock& clock = in.clock ? *in.clock : async::currentClock();
  // The flag is shared because the takeover callback may run after this coroutine has ended.
  auto takenOver = std::make_shared<bool>(false);
  in.takeover.onComplete([takenOver](const async::Future<void>& done) {
    if (done.hasValue()) *takenOver = true;
  });

  bool iconUp = false;
  try {
    // An icon that is not ready within kTrayIconWait ends up in the catch and counts as one that
    // did not come up.
    auto waiting = async::timeout(in.iconReady, kTrayIconWait, clock);
    iconUp = co_await waiting;
  } catch (...) {
    noteDropped("startup", "hidden start: the wait for the tray icon", std::current_exception());
    iconUp = false;
  }
  if (!iconUp) {
    logHiddenStart("tray icon did not come up — window left on screen");
    co_return false;
  }

  // Both the beat of the probes and the 30 s window are measured from this moment, not from
  // launch.
  const auto iconAt = clock.monotonicNow();
  int probes = 0;
  while (true) {
    ++probes;
    bool host = false;
    try {
      auto probing = in.probe();
      host = co_await probing;
    } catch (...) {
      noteDropped("startup", "hidden start: the tray host probe", std::current_exception());
      host = false;
    }
    if (host) {
      if (probes > 1) logHiddenStart(fmt::format("tray host appeared after {} probes", probes));
      // A missing first frame is only noted. The visibility check that follows decides whether the
      // window can be hidden.
      try {
        auto frame = async::timeout(in.firstFrame, kHiddenStartFrameWait, clock);
        co_await frame;
      } catch (...) {
        noteDropped("startup", "hidden start: the wait for the first frame", std::current_exception());
      }
      const auto pollStart = clock.monotonicNow();
      bool visible = false;
      while (true) {
        // Reset in each round, so a query that throws counts as not visible and not as the
        // previous answer.
        visible = false;
        bestEffort("startup", "hidden start: the window's visibility", [&] { visible = in.isVisible().value_or(false); });
        if (visible || clock.monotonicNow() - pollStart >= kHiddenStartShowWait) break;
        auto step = async::delay(kVisibilityPollStep, clock);
        co_await step;
      }
      if (!visible) {
        logHiddenStart("window never showed — not hiding it");
        co_return false;
      }
      // Checked last before the hide, because the user may have acted during the probe or the
      // waits above.
      if (*takenOver) {
        logHiddenStart("window in use — not hiding it");
        co_return false;
      }
      bool hidden = false;
      try {
        auto hiding = in.hideToTray();
        hidden = co_await hiding;
      } catch (...) {
        noteDropped("startup", "hidden start: the hide to the tray", std::current_exception());
      }
      logHiddenStart(hidden ? "started hidden in the tray" : "conceal failed");
      co_return hidden;
    }
    if (*takenOver) {
      logHiddenStart("window in use before a tray host appeared — left on screen");
      co_return false;
    }
    // On an undisturbed beat both limits meet: probe 1 starts at 0 s and probe 16 at 30 s. When
    // probes run slow, the time limit can end the search with fewer.
    if (probes >= kTrayHostProbeLimit || clock.monotonicNow() - iconAt >= kTrayHostProbeWindow) {
      logHiddenStart(fmt::format(
          "no StatusNotifier host after {} probes — the tray icon would be invisible, window left on screen", probes));
      co_return false;
    }
    // Probes keep a 2 s beat from the first one: the time a probe itself takes (two spawned
    // tools) must not push the 16th past the 30 s window.
    const auto nextAt = iconAt + probes * kTrayHostProbeStep;
    const auto now = clock.monotonicNow();
    // After probe 3 the next is due at 6 s: if it ended at 4.5 s the wait is 1.5 s, and if it
    // ended at 7 s the wait is zero and never negative.
    const async::Duration wait =
        nextAt > now ? std::chrono::duration_cast<async::Duration>(nextAt - now) : async::Duration::zero();
    // A takeover cuts the pause short, so the search ends at once and not at the next beat.
    auto pause = delayOrSignal(wait, in.takeover, clock);
    co_await pause;
    if (*takenOver) {
      logHiddenStart("window in use before a tray host appeared — left on screen");
      co_return false;
    }
  }
}

// The watcher is held by reference across the wait, so it must outlive the returned future.
async::Future<bool> watchWindowTakeover(HiddenStartRoutine routine, TakeoverWatch& watcher) {
  watcher.start();
  // The error is kept and thrown again at the end, so that the stop and the log line happen on
  // failure too.
  std::exception_ptr failure;
  bool result = false;
  try {
    auto running = routine(watcher.takeover());
    result = co_await running;
  } catch (...) {
    failure = std::current_exception();
  }
  watcher.stop();
  // The kind is read after stop(), so a watcher has to keep it past that call.
  if (const std::string kind = watcher.kind(); !kind.empty()) {
    logHiddenStart("window taken over by the user (" + kind + ")");
  }
  if (failure) std::rethrow_exception(failure);
  co_return result;
}

}  // namespace qv
