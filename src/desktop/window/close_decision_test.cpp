// The close decision without a window on screen (so every hide and minimise fails and ends in a
// quit), the tray host probe's tool order over a scripted runner, and the restore rule.
#include "desktop/window/close_decision.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include "desktop/window/desktop_window.h"
#include "desktop/window/tray_host_probe.h"
#include "platform/async/async.h"

namespace qv {
namespace {

using namespace std::chrono_literals;

// The defaults lead to the prompt: nothing stored, icon up, host present, prompt supplied. A test
// row therefore names only what differs from that; readFails takes precedence over stored.
struct Scene {
  std::optional<bool> stored;
  bool readFails = false;
  bool iconUp = true;
  bool iconAnswers = true;  // false: the readiness never settles
  bool host = true;
  bool promptSupplied = true;
  std::optional<ClosePromptChoice> answer;
};

// Held through a shared pointer, because the ports that write to it are copied into the coroutine.
struct Seen {
  int prompts = 0;
  int probes = 0;
  std::vector<bool> written;
  std::vector<std::string> quits;
};

// Turns a Scene into working ports and a prompt. The test completes icon and promptAnswer or moves
// the clock to drive the coroutine forward step by step.
struct Decision {
  async::TestClock clock;
  async::Completer<bool> icon;
  async::Completer<std::optional<ClosePromptChoice>> promptAnswer;
  std::shared_ptr<Seen> seen = std::make_shared<Seen>();
  CloseDecisionPorts ports;
  ClosePrompt prompt;

  explicit Decision(const Scene& s) {
    desktopWindow().resetForTests();
    // With no window to resolve, hide and minimise report failure, so a choice of true ends in the
    // quit port.
    desktopWindow().setResolver([] { return nullptr; });
    // Left uncompleted, the icon future can be ended only by the timeout on the test clock.
    if (s.iconAnswers) icon.complete(s.iconUp);
    ports.readCloseToTray = [s]() -> async::Future<std::optional<bool>> {
      if (s.readFails) return async::makeFailed<std::optional<bool>>(std::runtime_error("not a bool"));
      return async::makeReady(s.stored);
    };
    ports.writeCloseToTray = [seen = seen](bool v) {
      seen->written.push_back(v);
      return async::makeReady();
    };
    ports.probe = [s, seen = seen] {
      ++seen->probes;
      return async::makeReady(s.host);
    };
    ports.quit = [seen = seen](std::string reason) {
      seen->quits.push_back(std::move(reason));
      return async::makeReady();
    };
    ports.disposed = [] { return false; };
    ports.clock = &clock;
    if (s.promptSupplied) {
      // The captured completer has to share its state with promptAnswer, since the test completes
      // the member after the prompt has handed out its future.
      prompt = [seen = seen, answer = promptAnswer] {
        ++seen->prompts;
        return answer.future();
      };
    }
  }
  ~Decision() { desktopWindow().resetForTests(); }

  // The ports are copied per call, but promptOpen is a shared pointer, so two closes on one
  // Decision see the same flag.
  async::Future<void> close() { return handleWindowClose(icon.future(), prompt, ports); }
};

// Runs one close per row and compares prompts, stored values, probes and quits. Only the dismissed
// prompt leaves the application running; the rows that choose the tray still quit because the
// window commands fail here.
TEST(CloseDecision, ActsOnTheStoredChoiceAndTheTray) {
  struct Case {
    const char* name;
    Scene scene;
    bool prompted;
    std::vector<bool> written;
    bool quits;
    int probes;
  };
  // A stored false still counts one probe, since tray availability is worked out before the choice
  // is used. The probe count is 0 only where the icon is not up.
  const std::vector<Case> cases{
      {"false quits at once", {.stored = false}, false, {}, true, 1},
      {"unreadable setting quits", {.readFails = true}, false, {}, true, 1},
      {"unset without a host quits without asking", {.host = false}, false, {}, true, 1},
      {"unset with an icon that never comes up quits, no probe", {.iconAnswers = false}, false, {}, true, 0},
      {"unset with an icon given up quits, no probe", {.iconUp = false}, false, {}, true, 0},
      {"unset with no prompt supplied quits", {.promptSupplied = false}, false, {}, true, 1},
      {"dismissed prompt leaves the window and the setting", {.answer = std::nullopt}, true, {}, false, 1},
      {"Close stores false and quits", {.answer = ClosePromptChoice::quit}, true, {false}, true, 1},
      // No window to hide here: the hide fails and the close still ends the app.
      {"Minimize to tray stores true; a failed hide quits", {.answer = ClosePromptChoice::hideToTray}, true, {true},
       true, 1},
      {"true without a host minimises; a failed minimise quits", {.stored = true, .host = false}, false, {}, true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Decision d(c.scene);
    auto done = d.close();
    // Needed for the row whose icon never answers: 2 s exceeds the 1 s limit, the wait throws, and
    // the icon counts as not up.
    d.clock.advance(2s);  // past the icon's 1 s wait
    if (c.prompted) {
      // A failed ASSERT leaves the whole test, so no answer is completed for a prompt that was not
      // opened.
      ASSERT_EQ(d.seen->prompts, 1);
      d.promptAnswer.complete(c.scene.answer);
    }
    async::drainMicrotasks();
    ASSERT_TRUE(done.isReady());
    EXPECT_FALSE(done.hasError());
    EXPECT_EQ(d.seen->prompts, c.prompted ? 1 : 0);
    EXPECT_EQ(d.seen->written, c.written);
    EXPECT_EQ(d.seen->probes, c.probes);
    EXPECT_EQ(d.seen->quits, c.quits ? std::vector<std::string>{"window close"} : std::vector<std::string>{});
  }
}

// The default scene makes the first close prompt, and the second finds promptOpen set and returns.
// The answer would normally store false and quit, but disposed is read after the answer arrives,
// so nothing is written. The flag is lowered before that check, which is why it ends up false.
TEST(CloseDecision, ASecondCloseWhileThePromptIsOpenDoesNothingAndADisposedTrayIgnoresTheAnswer) {
  Decision d({});
  bool disposed = false;
  d.ports.disposed = [&disposed] { return disposed; };
  auto first = d.close();
  auto second = d.close();
  async::drainMicrotasks();
  EXPECT_EQ(d.seen->prompts, 1);
  EXPECT_TRUE(second.isReady()) << "swallowed by the open prompt";
  disposed = true;
  d.promptAnswer.complete(ClosePromptChoice::quit);
  async::drainMicrotasks();
  ASSERT_TRUE(first.isReady());
  EXPECT_TRUE(d.seen->written.empty());
  EXPECT_TRUE(d.seen->quits.empty());
  EXPECT_FALSE(*d.ports.promptOpen) << "the next close may ask again";
}

// The exception leaves the choice empty, the same state as a dismissal, so the coroutine returns
// before writing or quitting.
TEST(CloseDecision, APromptThatFailsCountsAsDismissed) {
  Decision d({});
  d.prompt = [] { return async::makeFailed<std::optional<ClosePromptChoice>>(std::runtime_error("no overlay")); };
  auto done = d.close();
  async::drainMicrotasks();
  ASSERT_TRUE(done.isReady());
  EXPECT_TRUE(d.seen->quits.empty());
  EXPECT_TRUE(d.seen->written.empty());
}

// The scripted runner records the programs asked for. A gdbus run with exit code 0 is final even
// when its output is unreadable, which counts as false; only a failed start or a nonzero exit
// moves on to busctl.
TEST(TrayHostProbe, TriesTheToolsInOrderAndTheFirstAnswerSettlesIt) {
  struct Step {
    bool fails = false;
    int exit = 0;
    std::string out;
  };
  struct Case {
    const char* name;
    Step gdbus;
    std::optional<Step> busctl;  // none: must not be asked
    bool registered;
  };
  const std::vector<Case> cases{
      {"gdbus says true", {.out = "(<true>,)\n"}, std::nullopt, true},
      {"gdbus says false: busctl is not asked", {.out = "(<false>,)\n"}, std::nullopt, false},
      {"gdbus answers something else", {.out = "garbage"}, std::nullopt, false},
      {"gdbus missing, busctl true", {.fails = true}, Step{.out = "b true\n"}, true},
      {"gdbus fails with an exit code, busctl false", {.exit = 1}, Step{.out = "b false\n"}, false},
      {"both fail", {.fails = true}, Step{.exit = 1}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> asked;
    ProbeRunner runner = [&](std::string program, std::vector<std::string> args, async::Duration limit) {
      asked.push_back(program);
      EXPECT_EQ(limit, std::chrono::duration_cast<async::Duration>(3s));
      // An unexpected busctl call gets a failing step, and the size check below then reports two
      // programs instead of one.
      const Step& step = program == "gdbus" ? c.gdbus : c.busctl.value_or(Step{.fails = true});
      if (step.fails) return async::makeFailed<ProcessOutcome>(std::runtime_error("ProgramNotFound"));
      return async::makeReady(ProcessOutcome{step.exit, step.out, ""});
    };
    auto probing = probeTrayHost(runner);
    async::drainMicrotasks();
    ASSERT_TRUE(probing.isReady());
    EXPECT_EQ(probing.value(), c.registered);
    EXPECT_EQ(asked.size(), c.busctl ? 2u : 1u);
  }
}

// Feeds native events through a mapper and checks that a restore is read from the states that came
// before it.
TEST(WindowEventMapper, ARestoreFollowsWhatCameBefore) {
  using N = NativeWindowEvent;
  using E = DesktopWindowEvent;
  struct Case {
    const char* name;
    std::vector<N> native;
    std::vector<E> mapped;
  };
  // In the third row both flags are set when the first restore arrives: it clears the minimised
  // one and gives restore, and the second clears the maximised one and gives unmaximize.
  const std::vector<Case> cases{
      {"after a minimise", {N::minimized, N::restored}, {E::minimize, E::restore}},
      {"after a maximise", {N::maximized, N::restored}, {E::maximize, E::unmaximize}},
      {"minimise wins over maximise, then maximise", {N::maximized, N::minimized, N::restored, N::restored},
       {E::maximize, E::minimize, E::restore, E::unmaximize}},
      {"a bare restore", {N::restored}, {E::restore}},
      {"close requests are not events", {N::closeRequested, N::focused, N::blurred, N::moved, N::resized},
       {E::focus, E::blur, E::moved, E::resized}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new mapper per row, so remembered states don't carry over.
    WindowEventMapper mapper;
    std::vector<E> out;
    for (N n : c.native) {
      // A close request maps to nothing and is skipped: the last row sends five native events and
      // expects four.
      if (auto e = mapper.map(n)) out.push_back(*e);
    }
    EXPECT_EQ(out, c.mapped);
  }
  EXPECT_EQ(toText(DesktopWindowEvent::unmaximize), "DesktopWindowEvent.unmaximize");
  EXPECT_EQ(toText(ClosePromptChoice::hideToTray), "ClosePromptChoice.hideToTray");
}

}  // namespace
}  // namespace qv
