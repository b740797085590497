// The kill switch against a scripted helper that speaks the helper's JSON lines, on the
// virtual clock.
#include <gtest/gtest.h>

#include <deque>

#include "connection/kill_switch/kill_switch_controller.h"
#include "connection/kill_switch/kill_switch_port.h"
#include "platform/async/async.h"
#include "shell/app/shell_inputs.h"
#include "shell/log/app_log.h"

namespace qv {
namespace {

using namespace std::chrono_literals;

// Answers each request line with the next scripted reply (none: no answer), at once or when
// the test releases it.
class ScriptedHelper final : public HelperClient {
 public:
  // A default Reply has no line and is not held, which means "no answer, at once".
  struct Reply {
    std::optional<std::string> line;
    bool held = false;  // answered only by release()
  };
  std::deque<Reply> replies;
  std::vector<std::string> requests;
  std::deque<std::pair<async::Completer<std::optional<std::string>>, std::optional<std::string>>> heldReplies;

  async::Future<std::optional<std::string>> request(std::string line) override {
    // Recorded before a reply is chosen, so unanswered requests count in the tests' request checks
    // too.
    requests.push_back(line);
    Reply r;
    // An empty script gives the default Reply: an unscripted request resolves to no answer instead
    // of hanging the test.
    if (!replies.empty()) {
      r = replies.front();
      replies.pop_front();
    }
    if (!r.held) return async::makeReady(r.line);
    async::Completer<std::optional<std::string>> c;
    // The queued copy and the future returned below belong to the same completion, so completing
    // the copy later answers this caller.
    heldReplies.emplace_back(c, r.line);
    return c.future();
  }
  // Answers held requests in the order they were sent. At least one must be waiting, since front()
  // on an empty deque is undefined.
  void releaseNext() {
    auto [c, line] = heldReplies.front();
    heldReplies.pop_front();
    c.complete(line);
    async::runPending();
  }
};

// Forwards to the real HelperClientKillSwitchPort, so command building, reply parsing and refusal
// logging run as in the app. The service state alone is faked, through serviceStopped.
class ScriptedPort final : public KillSwitchHelperPort {
 public:
  explicit ScriptedPort(std::shared_ptr<ScriptedHelper> helper) : inner_(helper) {}
  async::Future<std::optional<KillSwitchReply>> queryKillSwitch() override { return inner_.queryKillSwitch(); }
  async::Future<std::optional<KillSwitchReply>> setKillSwitch(bool on, std::vector<std::string> tun) override {
    return inner_.setKillSwitch(on, std::move(tun));
  }
  async::Future<bool> isHelperServiceStopped() override { return async::makeReady(serviceStopped); }
  bool serviceStopped = false;

 private:
  HelperClientKillSwitchPort inner_;
};

const std::string kArmed = R"({"armed":true,"ok":true,"instance":"h1"})";
// Differs from kArmed in the instance alone: the block stands, but another helper process answers.
const std::string kArmedH2 = R"({"armed":true,"ok":true,"instance":"h2"})";
const std::string kNotArmedH2 = R"({"armed":false,"ok":true,"instance":"h2"})";
const std::string kLifted = R"({"armed":false,"ok":true})";
const std::string kRefused = R"({"armed":false,"ok":false,"error":"nft missing"})";
const std::vector<std::string> kTun = {"172.19.0.1/30", "fdfe:dcba:9876::1/126"};

// Counts log lines that contain the text, not occurrences: a line holding it twice adds 1.
// Fragments are enough, so a check can leave out the start of a message.
int logCount(std::string_view text) {
  int n = 0;
  for (const auto& e : appLogLinesSnapshot()) n += e.message.find(text) != std::string::npos;
  return n;
}

class KillSwitchTest : public testing::Test {
 protected:
  // The log outlives a single test, so lines left by an earlier one would upset the counts.
  void SetUp() override { resetAppLogForTests(); }

  // A second call within one test replaces the container and its controller, so a reference from
  // the first call must not be used afterwards. The scripted helper, its request list and the log
  // carry over.
  KillSwitchController& controller(bool supported = true) {
    container_ = std::make_unique<state::ProviderContainer>(std::vector<state::Override>{
        helperServiceSupportedProvider.overrideWithValue(supported),
        killSwitchHelperPortProvider.overrideWithValue(std::static_pointer_cast<KillSwitchHelperPort>(port_))});
    container_->read(killSwitchProvider);
    return *container_->read(killSwitchProvider.notifier());
  }
  KillSwitchState state() { return container_->read(killSwitchProvider); }
  // Replies are taken strictly in order, whatever the request. Queue them in the order the
  // controller will send: for a watch tick, the query's reply first, then that of the arm or lift.
  void answer(std::optional<std::string> line, bool held = false) { helper_->replies.push_back({std::move(line), held}); }

  // Declared before the container so that it is destroyed after it: the controller's watch timer
  // goes while the virtual clock still exists.
  async::TestClock clock_;
  std::shared_ptr<ScriptedHelper> helper_ = std::make_shared<ScriptedHelper>();
  std::shared_ptr<ScriptedPort> port_ = std::make_shared<ScriptedPort>(helper_);
  std::unique_ptr<state::ProviderContainer> container_;
};

TEST(KillSwitchWire, RequestLinesRepliesAndRefusals) {
  EXPECT_EQ(killSwitchCommand(), R"({"cmd":"killswitch"})");
  EXPECT_EQ(killSwitchCommand(true, kTun), R"({"cmd":"killswitch","on":true,"tun":["172.19.0.1/30","fdfe:dcba:9876::1/126"]})");
  // An arm without addresses still sends an empty "tun", whereas a lift drops even the addresses
  // it was given.
  EXPECT_EQ(killSwitchCommand(true), R"({"cmd":"killswitch","on":true,"tun":[]})");
  EXPECT_EQ(killSwitchCommand(false, kTun), R"({"cmd":"killswitch","on":false})");

  struct Case {
    std::optional<std::string> line;
    std::optional<KillSwitchReply> reply;
  };
  // The first six lines are no answer at all, the last two of them because a bool "armed" is
  // missing. In the others, an empty "error" text is kept, while the number 7 is not a text and
  // becomes "refused".
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {"not json", std::nullopt},
      {"[true]", std::nullopt},
      {R"({"ok":true})", std::nullopt},
      {R"({"armed":"yes"})", std::nullopt},
      {kArmed, KillSwitchReply{true, std::nullopt, "h1"}},
      {R"({"armed":false,"instance":""})", KillSwitchReply{false, "refused", std::nullopt}},
      {R"({"armed":false,"error":""})", KillSwitchReply{false, "", std::nullopt}},
      {R"({"armed":true,"ok":false,"error":7})", KillSwitchReply{true, "refused", std::nullopt}},
      {kRefused, KillSwitchReply{false, "nft missing", std::nullopt}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line.value_or("(none)"));
    EXPECT_EQ(parseKillSwitchReply(c.line), c.reply);
  }

  EXPECT_EQ(helperRefusalText(std::nullopt), std::nullopt);
  EXPECT_EQ(helperRefusalText(""), std::nullopt);
  EXPECT_EQ(helperRefusalText(kLifted), std::nullopt);
  EXPECT_EQ(helperRefusalText(kRefused), "nft missing");
  // An empty "error" says nothing, so the whole raw line is returned.
  EXPECT_EQ(helperRefusalText(R"({"ok":false,"error":""})"), R"({"ok":false,"error":""})");
  EXPECT_EQ(helperRefusalText("busy"), "busy");
}

TEST_F(KillSwitchTest, WithoutAHelperEveryStepDoesNothingAndStaysSilent) {
  auto& ks = controller(false);
  // The setting is on and the plan below has TUN addresses, so the helper check is the one thing
  // that can stop the arm.
  KillSwitchPort port({[] { return false; }, [] { return async::makeReady(true); }, [] { return std::optional(true); },
                       [this] { return state(); }, [&ks] { return &ks; }});
  CoreLaunchPlan plan;
  plan.tun = true;
  plan.tunAddresses = kTun;
  EXPECT_FALSE(async::runUntil(port.armKillSwitchForSession(plan)));
  EXPECT_FALSE(async::runUntil(ks.armKillSwitch(kTun)));
  async::runUntil(ks.liftKillSwitch());
  async::runUntil(ks.noteHeldKillSwitch());
  async::runUntil(port.releaseKillSwitch());
  async::runUntil(port.applyKillSwitchOnChain(true, true, kTun));
  async::runUntil(port.liftKillSwitchByUser());
  EXPECT_EQ(state(), KillSwitchState{});
  EXPECT_FALSE(ks.watching());
  EXPECT_TRUE(helper_->requests.empty());
  // Covers the user's lift as well, which logs a line of its own once a helper is supported.
  EXPECT_TRUE(appLogLinesSnapshot().empty());
}

TEST_F(KillSwitchTest, AnUnansweredArmWatchesUntilTheHelperAnswersAgain) {
  auto& ks = controller();
  // No answer to the arm. It stays wanted, so the watch has to run on and try again.
  answer(std::nullopt);
  EXPECT_FALSE(async::runUntil(ks.armKillSwitch(kTun)));
  EXPECT_EQ(state(), (KillSwitchState{KillSwitchLockPhase::unavailable, "helper service not reachable"}));
  EXPECT_TRUE(ks.watching());
  EXPECT_EQ(helper_->requests.back(), killSwitchCommand(true, kTun));

  // A malformed reply to the watch's query is no answer: nothing changes.
  answer("{armed:true");
  clock_.advance(20s);
  EXPECT_EQ(state().phase, KillSwitchLockPhase::unavailable);
  // The arm and one query: without a readable answer the tick sends no re-arm.
  ASSERT_EQ(helper_->requests.size(), 2u);

  answer(kArmed);  // the query
  answer(kArmed);  // the re-arm
  // One tick uses both replies. The query already says armed, yet the arm is sent again on the
  // remembered addresses, because the first one was never confirmed.
  clock_.advance(20s);
  EXPECT_EQ(helper_->requests.back(), killSwitchCommand(true, kTun));
  EXPECT_EQ(state(), (KillSwitchState{KillSwitchLockPhase::armed, std::nullopt}));
  EXPECT_EQ(logCount("the helper answers again — the kill switch is armed on 172.19.0.1/30, fdfe:dcba:9876::1/126"), 1);
  EXPECT_EQ(ks.helperInstance(), "h1");
  EXPECT_EQ(logCount("[kill-switch] unavailable (helper service not reachable) → armed"), 1);
}

TEST_F(KillSwitchTest, ALiftAskedBeforeTheArmAnsweredWinsAndLiftsAgain) {
  auto& ks = controller();
  // Both replies are held so that the arm and the lift are in flight together.
  answer(kArmed, /*held=*/true);
  answer(kLifted, /*held=*/true);
  auto arm = ks.armKillSwitch(kTun);
  auto lift = ks.liftKillSwitch();
  EXPECT_EQ(ks.inFlight(), 2);
  // Queued after both requests have taken their replies, so it goes to the third request, the lift
  // that the late arm answer sets off.
  answer(kLifted);  // the second lift
  helper_->releaseNext();  // the arm answers armed after the lift was asked for
  // False although the helper said armed: the lift was asked for later and wins.
  EXPECT_FALSE(async::runUntil(arm));
  EXPECT_EQ(logCount("an arm answered after the lift that followed it — lifting again"), 1);
  // The lift asked for first is answered last; it must leave the phase off and bring the in-flight
  // count from 1 to 0.
  helper_->releaseNext();
  async::runUntil(lift);
  EXPECT_EQ(helper_->requests,
            (std::vector{killSwitchCommand(true, kTun), killSwitchCommand(false), killSwitchCommand(false)}));
  EXPECT_EQ(state().phase, KillSwitchLockPhase::off);
  EXPECT_EQ(ks.inFlight(), 0);
  EXPECT_FALSE(ks.watching());
}

TEST_F(KillSwitchTest, RefusalsAreLoggedOncePerStateAndAnArmedRefusalKeepsTheFilterSet) {
  auto& ks = controller();
  answer(kRefused);
  // The same refusal twice leaves the state unchanged, so the count below stays at 1.
  answer(kRefused);
  EXPECT_FALSE(async::runUntil(ks.armKillSwitch(kTun)));
  EXPECT_FALSE(async::runUntil(ks.armKillSwitch(kTun)));
  EXPECT_EQ(logCount("helper refused to arm (172.19.0.1/30, fdfe:dcba:9876::1/126): nft missing"), 1);
  EXPECT_EQ(logCount("[helper]"), 0) << "an arm's refusal is the controller's line";
  EXPECT_EQ(state(), (KillSwitchState{KillSwitchLockPhase::unavailable, "nft missing"}));
  EXPECT_TRUE(ks.watching()) << "wanted, with addresses to re-arm on";

  answer(kArmed);
  // Arms on a different address, so that the next refusal shows which set is kept.
  ASSERT_TRUE(async::runUntil(ks.armKillSwitch({"10.0.0.1/30"})));
  EXPECT_EQ(ks.armedOn(), (std::vector<std::string>{"10.0.0.1/30"}));
  answer(R"({"armed":true,"ok":false,"error":"rule set busy"})");
  EXPECT_TRUE(async::runUntil(ks.armKillSwitch(kTun)));
  EXPECT_EQ(ks.armedOn(), (std::vector<std::string>{"10.0.0.1/30"}));
  EXPECT_EQ(logCount("helper refused to arm (172.19.0.1/30, fdfe:dcba:9876::1/126): rule set busy — the previous "
                     "filter set is still in force"),
            1);

  // A refused lift is the helper client's line.
  answer(R"({"armed":true,"ok":false,"error":"locked"})");
  async::runUntil(ks.liftKillSwitch());
  EXPECT_EQ(logCount("[helper] killswitch refused: locked"), 1);
  // The refusal itself reports "armed": true, so the phase must not claim that traffic is free.
  EXPECT_EQ(state().phase, KillSwitchLockPhase::armed);
}

TEST_F(KillSwitchTest, TheWatchReArmsAfterAHelperRestartAndDropsAnAdoptedBlock) {
  auto& ks = controller();
  answer(kArmed);
  ASSERT_TRUE(async::runUntil(ks.armKillSwitch(kTun)));
  answer(kArmedH2);  // same block, a new instance: remembered, nothing re-armed
  clock_.advance(20s);
  EXPECT_EQ(ks.helperInstance(), "h2");
  // A new instance that is not armed: the block went with the old process, and the addresses from
  // the first arm are still known.
  answer(R"({"armed":false,"ok":true,"instance":"h3"})");
  // Answers the re-arm. It names h1 again, which does no harm here as the instance is not checked
  // after this.
  answer(kArmed);
  clock_.advance(20s);
  EXPECT_EQ(logCount("the helper restarted (h2 → h3) and its filters went with it — re-arming on 172.19.0.1/30, "
                     "fdfe:dcba:9876::1/126"),
            1);
  EXPECT_EQ(helper_->requests.back(), killSwitchCommand(true, kTun));
  EXPECT_EQ(state().phase, KillSwitchLockPhase::armed);

  // A block adopted at build has nothing to re-arm on once the helper loses it.
  auto& adopted = controller();
  answer(kArmed);
  // Adoption learns from the reply that a block is held but not on which addresses, so armedOn
  // stays empty.
  async::runUntil(adopted.noteHeldKillSwitch());
  EXPECT_EQ(logCount("the helper is holding the kill switch from an earlier session"), 1);
  EXPECT_EQ(state().phase, KillSwitchLockPhase::armed);
  EXPECT_FALSE(adopted.armedOn());
  answer(kNotArmedH2);
  clock_.advance(20s);
  EXPECT_EQ(logCount("there is nothing to re-arm it on"), 1);
  EXPECT_EQ(state().phase, KillSwitchLockPhase::off);
  // With the block gone and no addresses to arm on, there is nothing left to watch.
  EXPECT_FALSE(adopted.watching());
}

TEST_F(KillSwitchTest, ALiftWithoutAnswerIsSettledByTheWatch) {
  auto& ks = controller();
  answer(kArmed);
  ASSERT_TRUE(async::runUntil(ks.armKillSwitch(kTun)));
  answer(std::nullopt);
  async::runUntil(ks.liftKillSwitch());
  EXPECT_EQ(logCount("could not reach the helper to lift the kill switch — it may still be blocking traffic"), 1);
  // No answer proves nothing about the filters, so the phase stays armed until a later tick learns
  // more.
  EXPECT_EQ(state().phase, KillSwitchLockPhase::armed);
  answer(kArmed);   // the watch's query: still armed
  answer(kLifted);  // the lift it sends again
  // A single tick sends the query, hears that the block still stands, and repeats the lift.
  clock_.advance(20s);
  EXPECT_EQ(logCount("the helper still holds a kill switch that was lifted — lifting again"), 1);
  EXPECT_EQ(state().phase, KillSwitchLockPhase::off);

  // A stopped helper service takes its filters with it.
  answer(kArmed);
  ASSERT_TRUE(async::runUntil(ks.armKillSwitch(kTun)));
  // Set before the tick: when the query gets no answer, the service state separates a stopped
  // helper from one that is merely silent. A silent one would leave the phase as it was.
  port_->serviceStopped = true;
  answer(std::nullopt);
  clock_.advance(20s);
  EXPECT_EQ(logCount("the helper service is stopped — its filters went with it; the kill switch is not holding"), 1);
  EXPECT_EQ(state(), (KillSwitchState{KillSwitchLockPhase::unavailable, "helper service stopped"}));
}

TEST_F(KillSwitchTest, TheSessionPortArmsTunSessionsAndLiftsWhatTheyDoNotWant) {
  auto& ks = controller();
  // The hooks capture this by reference, so changing it later changes what the port reads.
  bool setting = true;
  KillSwitchPort port({[] { return true; }, [&] { return async::makeReady(setting); },
                       [&] { return std::optional(setting); }, [this] { return state(); }, [&ks] { return &ks; }});
  CoreLaunchPlan tunPlan;
  tunPlan.tun = true;
  tunPlan.tunAddresses = kTun;
  answer(std::nullopt);
  // True though the arm got no answer: the result reports the attempt, and the log line carries
  // the failure.
  EXPECT_TRUE(async::runUntil(port.armKillSwitchForSession(tunPlan)));
  EXPECT_EQ(logCount("connecting WITHOUT the kill switch: unavailable (helper service not reachable)"), 1);

  answer(kArmed);
  EXPECT_TRUE(async::runUntil(port.armKillSwitchForSession(tunPlan)));
  EXPECT_TRUE(port.isKillSwitchArmed());
  // Has neither TUN nor addresses, so with the setting on and a block in force the port must lift
  // it.
  CoreLaunchPlan proxyPlan;
  answer(kLifted);
  EXPECT_TRUE(async::runUntil(port.armKillSwitchForSession(proxyPlan)));
  EXPECT_EQ(logCount("this session has no TUN (proxy mode) — lifting the kill switch"), 1);
  EXPECT_FALSE(async::runUntil(port.armKillSwitchForSession(proxyPlan))) << "nothing to do when off";

  // Toggled on while disconnected arms nothing; off while armed lifts at once.
  const auto before = helper_->requests.size();
  async::runUntil(port.applyKillSwitchOnChain(true, false, kTun));
  // Toggled on without a connection, nothing is sent, even though addresses were passed.
  EXPECT_EQ(helper_->requests.size(), before);
  answer(kArmed);
  async::runUntil(port.applyKillSwitchOnChain(true, true, kTun));
  EXPECT_TRUE(port.isKillSwitchArmed());
  answer(kLifted);
  async::runUntil(port.applyKillSwitchOnChain(false, true, kTun));
  EXPECT_EQ(state().phase, KillSwitchLockPhase::off);

  // Setting and phase are both off now, the one combination in which a release sends nothing.
  setting = false;
  const auto quiet = helper_->requests.size();
  async::runUntil(port.releaseKillSwitch());
  EXPECT_EQ(helper_->requests.size(), quiet) << "off and not wanted: nothing to release";
  setting = true;
  answer(kLifted);
  async::runUntil(port.releaseKillSwitch());
  // With the setting on, a release sends a lift even though the phase is already off: one request
  // more than before.
  EXPECT_EQ(helper_->requests.size(), quiet + 1);
}

}  // namespace
}  // namespace qv
