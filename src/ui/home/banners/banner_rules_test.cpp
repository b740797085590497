// The banner rules case by case, and the failover toasts' texts in both languages.
#include <gtest/gtest.h>

#include <chrono>

#include "connection/errors/vpn_error_code.h"
#include "connection/recovery/recovery_limiter.h"
#include "ui/home/banners/banner_rules.h"
#include "ui/home/banners/home_banner_texts.h"
#include "ui/home/banners/home_notices.h"

namespace qv {
namespace {

using namespace std::chrono_literals;

// The baseline in which a block is suspected. The dial fault and fragmentation flags are left out
// and keep their default of false, so each case below can spoil exactly one piece of evidence.
BlockingEvidence blocked() {
  return {.verdictPresent = true,
          .verdictLocation = "Amsterdam",
          .verdictHealth = EgressHealth::dead,
          .verdictFellBack = true,
          .locationInUse = std::string("Amsterdam"),
          .reachableBeforeSession = true};
}

TEST(HomeBannerRules, ABlockIsSuspectedOnlyWhenEveryPieceOfEvidenceHoldsAndFragmentationIsOff) {
  struct Case {
    const char* what;
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    void (*change)(BlockingEvidence&);
    bool suspect;
  };
  const Case cases[] = {
      {"all evidence", [](BlockingEvidence&) {}, true},
      {"fragmentation already on", [](BlockingEvidence& e) { e.fragmentEnabled = true; }, false},
      {"a dial fault", [](BlockingEvidence& e) { e.dialFault = true; }, false},
      {"no verdict", [](BlockingEvidence& e) { e.verdictPresent = false; }, false},
      {"verdict on another location", [](BlockingEvidence& e) { e.verdictLocation = "Berlin"; }, false},
      {"no location in use", [](BlockingEvidence& e) { e.locationInUse.reset(); }, false},
      {"verdict degraded", [](BlockingEvidence& e) { e.verdictHealth = EgressHealth::degraded; }, false},
      {"verdict does not blame it", [](BlockingEvidence& e) { e.verdictFellBack = false; }, false},
      {"never answered before", [](BlockingEvidence& e) { e.reachableBeforeSession = false; }, false},
  };
  for (const auto& c : cases) {
    // Built anew for each case, so that one case's change does not leak into the next.
    auto evidence = blocked();
    c.change(evidence);
    EXPECT_EQ(suspectsVpnBlocking(evidence), c.suspect) << c.what;
  }
}

TEST(HomeBannerRules, TheHealthCaseFollowsHealthThenFaultThenSuspicion) {
  struct Case {
    EgressHealth health;
    bool fault;
    bool suspect;
    HealthBannerCase expected;
  };
  // The first rows set both the fault and the suspicion to true, to show that neither matters
  // until the health is dead. The fourth shows the fault winning over the suspicion.
  const Case cases[] = {
      {EgressHealth::unknown, true, true, HealthBannerCase::none},
      {EgressHealth::ok, true, true, HealthBannerCase::none},
      {EgressHealth::degraded, true, true, HealthBannerCase::degraded},
      {EgressHealth::dead, true, true, HealthBannerCase::deadWithDialFault},
      {EgressHealth::dead, false, true, HealthBannerCase::deadSuspectedBlock},
      {EgressHealth::dead, false, false, HealthBannerCase::deadOther},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(healthBannerCase(c.health, c.fault, c.suspect), c.expected) << toString(c.health) << c.fault << c.suspect;
  }
}

TEST(HomeBannerRules, TheKillSwitchBannerNeedsAHelperAndAPhaseAtRest) {
  using S = ConnectionStatus;
  using P = KillSwitchLockPhase;
  using K = KillSwitchBannerCase;
  struct Case {
    bool helper;
    S status;
    P phase;
    K expected;
  };
  // The same phase gives different answers by status: armed is a banner when disconnected or in
  // error, but not when connected, and unavailable is the reverse. The four moving phases are all
  // paired with armed, which would show a banner if the status were at rest.
  const Case cases[] = {
      {false, S::disconnected, P::armed, K::none},  // this platform: never
      {false, S::connected, P::unavailable, K::none},
      {true, S::disconnected, P::armed, K::internetBlocked},
      {true, S::error, P::armed, K::internetBlocked},
      {true, S::connected, P::armed, K::none},
      {true, S::connected, P::unavailable, K::killSwitchBroken},
      {true, S::disconnected, P::unavailable, K::none},
      {true, S::preparing, P::armed, K::none},
      {true, S::starting, P::armed, K::none},
      {true, S::reconnecting, P::armed, K::none},
      {true, S::stopping, P::armed, K::none},
      {true, S::disconnected, P::off, K::none},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(killSwitchBannerCase(c.helper, c.status, c.phase), c.expected)
        << c.helper << toString(c.status) << toString(c.phase);
  }
}

TEST(HomeBannerRules, TheDnsTextBlamesTheRuleOnlyForARecordedRefusal) {
  const auto& en = homeBannerTexts.en;
  using M = ResolvConfMode;
  using F = LinuxDnsFailure;
  struct Case {
    std::optional<M> mode;
    std::optional<F> failure;
    std::string_view expected;
  };
  // The foreign rows come with and without a failure, because that mode is decided before the
  // failure is looked at. The last row has no mode either and must still produce a text.
  const Case cases[] = {
      {M::foreign, F::refused, en.dnsForeignResolvConf},  // whatever the last failure
      {M::foreign, std::nullopt, en.dnsForeignResolvConf},
      {M::stub, F::unavailable, en.dnsResolvedUnavailable},
      {M::stub, F::timedOut, en.dnsResolvedDidNotApply},
      {M::unknown, F::other, en.dnsResolvedDidNotApply},
      {M::stub, F::refused, en.dnsResolvedRefused},
      {M::stub, std::nullopt, en.dnsResolvedDidNotApply},  // nothing recorded: not a refusal
      {std::nullopt, std::nullopt, en.dnsResolvedDidNotApply},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dnsLeakWarningText(en, c.mode, c.failure), c.expected);
  }
  // Written out in full, unlike the table, which compares with the text fields themselves and
  // would not notice a changed wording.
  EXPECT_EQ(dnsLeakWarningText(homeBannerTexts.ru, M::stub, F::refused),
            "Адреса сайтов (DNS) определяются мимо VPN: systemd-resolved не принял настройки. Переустановите пакет "
            ".deb или .rpm — он ставит нужное правило.");
}

// A limiter on a clock the test moves.
struct LimiterFixture {
  // Starts at zero and moves only when a test adds to it, so no test has to wait for real time.
  async::Duration now{};
  // The clock callback captures this fixture's address. A copied or moved fixture would hold a
  // limiter that still reads the first one's clock, so tests create it in place and pass it by
  // reference.
  RecoveryLimiter limiter{[this] { return now; }, [](std::string) {}};
  // One granted and released recovery of the reason.
  bool grant(RecoveryReason reason) {
    // Releasing the ticket ends the recovery but does not give the budget back: the grants below
    // still add up. A refusal returns false, which callers assert on so that a test does not go on
    // with fewer grants than it counts.
    auto ticket = limiter.tryStartRecovery(reason);
    if (!ticket) return false;
    limiter.releaseRecoveryTicket(*ticket);
    return true;
  }
};

// Starts from the disconnected status and relies on withError to move it to the error phase,
// without which the rule would return false at once.
VpnStatus errorStatus(VpnErrorCode code) { return kDisconnectedStatus.withError(VpnError{code, {}}); }

TEST(HomeBannerRules, RecoveryIsUsedUpAfterTheNetworkBudgetAndNotAfterTheUsersOwnConnect) {
  LimiterFixture f;
  const auto coreDied = errorStatus(VpnErrorCode::coreDied);
  const auto other = errorStatus(VpnErrorCode::connectFailed);
  EXPECT_FALSE(recoveryAttemptsUsedUp(other, f.limiter));
  EXPECT_FALSE(recoveryAttemptsUsedUp(coreDied, f.limiter));

  // One network change leaves the budget at 1 of 2, so the answer stays false. The second makes it
  // 2 of 2 and, with just two recent grants, the budget alone turns the answer to true.
  ASSERT_TRUE(f.grant(RecoveryReason::networkChange));
  EXPECT_FALSE(recoveryAttemptsUsedUp(other, f.limiter));
  ASSERT_TRUE(f.grant(RecoveryReason::networkChange));
  EXPECT_TRUE(recoveryAttemptsUsedUp(other, f.limiter));
  // Only the error phase says so.
  auto connected = other;
  // Only the status differs from the case just above; the budget is still spent.
  connected.status = ConnectionStatus::connected;
  EXPECT_FALSE(recoveryAttemptsUsedUp(connected, f.limiter));
  // The user's own connect refills the budgets: the same error alone no longer does.
  f.limiter.resetRecoveryLimiter();
  EXPECT_FALSE(recoveryAttemptsUsedUp(other, f.limiter));
}

TEST(HomeBannerRules, ACoreDeathCountsItsOwnBudget) {
  LimiterFixture f;
  const auto coreDied = errorStatus(VpnErrorCode::coreDied);
  const auto other = errorStatus(VpnErrorCode::connectFailed);
  // A single grant spends the core-death budget. The count of recent grants is 1, far from six, so
  // the true below comes from that budget.
  ASSERT_TRUE(f.grant(RecoveryReason::coreDeath));
  EXPECT_TRUE(recoveryAttemptsUsedUp(coreDied, f.limiter));
  // The spent core-death budget does not count for another error, and the network budget is
  // untouched.
  EXPECT_FALSE(recoveryAttemptsUsedUp(other, f.limiter));
}

TEST(HomeBannerRules, SixRecentReconnectsCountForACoreDeathOrAfterANetworkChangeUntilTheyAge) {
  const auto coreDied = errorStatus(VpnErrorCode::coreDied);
  const auto other = errorStatus(VpnErrorCode::connectFailed);
  // Re-pins spend no budget: five of them 120 s apart (0 … 480 s), then one more grant at 480 s.
  auto fiveRepins = [](LimiterFixture& f) {
    for (int i = 0; i < 5; ++i) {
      // No step before the first grant, so the five fall at 0, 120, 240, 360 and 480 s.
      if (i > 0) f.now += 120s;
      // A failed assertion leaves just this lambda, not the test that called it, so the checks
      // after it would still run.
      ASSERT_TRUE(f.grant(RecoveryReason::repin));
    }
  };
  {
    LimiterFixture f;
    fiveRepins(f);
    ASSERT_TRUE(f.grant(RecoveryReason::networkChange));  // the network budget used once, not spent
    // Five re-pins and one network change make six recent grants, and the network budget stands at
    // 1 of 2. The answer is therefore due to the window rule and not to a spent budget.
    EXPECT_TRUE(recoveryAttemptsUsedUp(other, f.limiter));
    EXPECT_TRUE(recoveryAttemptsUsedUp(coreDied, f.limiter));
    // Ten minutes after the first grant it has aged out of the window.
    f.now += 120s;
    // The clock is now at 600 s and the grant from 0 s no longer counts. Five remain (120, 240,
    // 360 and twice 480 s), one short of the limit.
    EXPECT_FALSE(recoveryAttemptsUsedUp(other, f.limiter));
  }
  {
    LimiterFixture f;
    fiveRepins(f);
    ASSERT_TRUE(f.grant(RecoveryReason::repin));
    // Six recent grants again, but all of them re-pins, so the network count is 0 and the window
    // rule needs a core death.
    EXPECT_FALSE(recoveryAttemptsUsedUp(other, f.limiter));  // no core death, network never changed
    EXPECT_TRUE(recoveryAttemptsUsedUp(coreDied, f.limiter));
  }
  {
    LimiterFixture f;
    fiveRepins(f);
    // The core-death budget is untouched here, so this checks the lower edge of the window limit.
    EXPECT_FALSE(recoveryAttemptsUsedUp(coreDied, f.limiter));  // five are not six
  }
}

TEST(HomeNoticeTexts, EachFailoverKindHasItsSentenceDurationToneAndOnlySwitchedOffersTheWayBack) {
  using Kind = HomeFailoverNotice::Kind;
  struct Case {
    // Filled by position: the kind, then the location that failed or came back, then the one that
    // took over. Kinds whose sentence names fewer locations leave the rest at their defaults.
    HomeFailoverNotice notice;
    const char* english;
    const char* russian;
    // The table gives seconds, which convert to milliseconds without loss: 8s is compared as 8000
    // ms.
    std::chrono::milliseconds duration;
    QuToastTone tone;
  };
  const Case cases[] = {
      {{Kind::switched, "A", "B"}, "A isn't responding — switched to B", "A не отвечает — переключились на B", 8s,
       QuToastTone::neutral},
      {{Kind::twoDead},
       "Two locations in a row pass no traffic — the network looks like the cause, not the location. Auto-switch "
       "stopped.",
       "Две локации подряд не пропускают трафик — похоже, дело в сети, а не в локации. Автопереход остановлен.", 8s,
       QuToastTone::failure},
      {{Kind::onBackup, "A", "B"}, "A isn't responding — traffic goes through B for now",
       "A не отвечает — трафик временно идёт через B", 8s, QuToastTone::neutral},
      {{Kind::mainBack, "A"}, "A is back — traffic returned to it", "A снова работает — трафик вернулся", 4s,
       QuToastTone::neutral},
      {{Kind::bothDown, "A", "B"},
       "Neither A nor the backup B passes traffic — the network looks like the cause, not the location",
       "A и запасная B не пропускают трафик — похоже, дело в сети, а не в локации", 8s, QuToastTone::failure},
  };
  for (const auto& c : cases) {
    const auto en = failoverToastOf(homeBannerTexts.en, c.notice);
    const auto ru = failoverToastOf(homeBannerTexts.ru, c.notice);
    EXPECT_EQ(en.message, c.english);
    EXPECT_EQ(ru.message, c.russian);
    // Duration, tone and the way back are checked on the English toast alone; the Russian one is
    // checked for its message.
    EXPECT_EQ(en.duration, c.duration);
    EXPECT_EQ(en.tone, c.tone);
    EXPECT_EQ(en.switchBackTo.has_value(), c.notice.kind == Kind::switched);
  }
  // The way back leads to the location that was left, A, and not to B, which is now in use.
  EXPECT_EQ(failoverToastOf(homeBannerTexts.en, {Kind::switched, "A", "B"}).switchBackTo, "A");
}

}  // namespace
}  // namespace qv
