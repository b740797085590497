// The install state's pure parts on the virtual clock: the progress throttle, the rate meter,
// the fraction, the time left and the details line, and the failure texts.
#include "desktop/updater/update_install.h"

#include <gtest/gtest.h>

#include <set>

#include "platform/async/test_clock.h"
#include "shell/l10n/app_l.h"
#include "shell/l10n/formatters.h"

namespace qv {
namespace {

using namespace std::chrono_literals;
using Phase = UpdateInstallPhase;

// The notifier alone, in a container of its own: progress needs nothing else.
struct Progress {
  // The member order matters. The notifier's meter takes the current clock when it is built, so
  // the test clock has to exist before the container creates the notifier. The counter precedes
  // the subscription that increments it, and the subscription, declared last, is destroyed first.
  async::TestClock clock;
  state::ProviderContainer container;
  std::shared_ptr<UpdateInstallNotifier> install = container.read(updateInstallProvider.notifier());
  int published = 0;
  async::Subscription watch = container.listen(updateInstallProvider, [this](const UpdateInstallState&) { ++published; });

  // Feeds one report; answers whether it was published.
  bool report(std::int64_t received, std::int64_t total) {
    // The count is compared before and after the call, so the listener has to run before
    // onDownloadProgress returns.
    const int before = published;
    install->onDownloadProgress(received, total);
    return published > before;
  }
  UpdateInstallState state() { return container.read(updateInstallProvider); }
};

TEST(UpdateInstallProgress, ThrottleStepsOfAKnownTotal) {
  Progress p;
  // The byte count and the per mille step are still 0, so it is the change of phase from idle to
  // downloading that publishes this one.
  EXPECT_TRUE(p.report(0, 1'000'000));  // the first report
  // With a known total the step is received × 1000 / total in whole numbers: 1 000 gives 1, 1 999
  // still gives 1, and 2 000 gives 2.
  EXPECT_TRUE(p.report(1'000, 1'000'000));
  EXPECT_FALSE(p.report(1'999, 1'000'000));  // per mille 1 both
  // A report held back by the throttle leaves the state untouched, so screens keep the last
  // published count.
  EXPECT_EQ(p.state().received, 1'000);
  EXPECT_TRUE(p.report(2'000, 1'000'000));
  EXPECT_TRUE(p.report(1'000'000, 1'000'000));   // completion, once
  EXPECT_FALSE(p.report(1'000'000, 1'000'000));
  // 1 200 000 would be 1 200 per mille, but counts past the total are treated as complete, the
  // step already published.
  EXPECT_FALSE(p.report(1'200'000, 1'000'000));  // past the end: already complete
  EXPECT_TRUE(p.report(1'000'000, 2'000'000));   // a changed total publishes at once
  // No rate: the clock never moved, so no two samples were half a second apart.
  EXPECT_EQ(p.state(), (UpdateInstallState{Phase::downloading, 1'000'000, 2'000'000, std::nullopt, std::nullopt}));
}

TEST(UpdateInstallProgress, ThrottleStepsOfAnUnknownTotal) {
  Progress p;
  EXPECT_TRUE(p.report(0, 0));
  EXPECT_FALSE(p.report(100'000, 0));
  EXPECT_FALSE(p.report(200'000, 0));
  // Without a total the step is 256 KiB, or 262 144 bytes. 100 000 and 200 000 fall in step 0,
  // this one opens step 1, 524 287 is the last byte count of step 1, and 524 288 opens step 2.
  EXPECT_TRUE(p.report(262'144, 0));
  EXPECT_FALSE(p.report(524'287, 0));
  EXPECT_TRUE(p.report(524'288, 0));
  EXPECT_TRUE(p.report(524'288, -1));  // another unknown total is still another total
}

TEST(UpdateInstallProgress, AnotherPhaseLetsTheNextReportThrough) {
  Progress p;
  p.install->onInstallerPhase(0);
  EXPECT_EQ(p.state(), UpdateInstallState{Phase::downloading});
  EXPECT_FALSE(p.report(0, 0));  // the same 256 KiB step of the same unknown total
  EXPECT_TRUE(p.report(0, 1'000));
  // Indexes past the known ones, such as 7, are taken as installerOpen.
  for (auto [index, phase] : std::vector<std::pair<int, Phase>>{
           {1, Phase::verifying}, {2, Phase::launching}, {3, Phase::installerOpen}, {7, Phase::installerOpen}}) {
    p.install->onInstallerPhase(index);
    // Entering a phase replaces the whole state: the total of 1 000 reported before the loop is
    // gone.
    EXPECT_EQ(p.state(), UpdateInstallState{phase}) << index;
  }
  // Progress after another phase brings the state back to downloading and is published whatever
  // its step.
  EXPECT_TRUE(p.report(5, 10));
  EXPECT_EQ(p.state().phase, Phase::downloading);
}

TEST(DownloadRate, SamplesHalfASecondApartAreSmoothed) {
  async::TestClock clock;
  DownloadRateMeter meter(clock);
  // The first sample only sets the starting point, since a rate needs an interval.
  meter.sample(0);
  EXPECT_EQ(meter.currentRate(), std::nullopt);
  clock.advance(300ms);
  meter.sample(100'000);  // too close: ignored
  EXPECT_EQ(meter.currentRate(), std::nullopt);
  clock.advance(200ms);   // 500 ms after the first sample
  // The ignored sample did not move the starting point, so this is 500 000 bytes over 0.5 s.
  // Exactly half a second is enough, and the first rate is taken as it is, without smoothing.
  meter.sample(500'000);
  EXPECT_EQ(meter.currentRate(), 1'000'000);
  clock.advance(300ms);
  meter.sample(900'000);  // 300 ms after the last: the rate stays
  EXPECT_EQ(meter.currentRate(), 1'000'000);
  clock.advance(700ms);   // 1 s after the last kept sample: 500 kB/s instant
  meter.sample(1'000'000);
  EXPECT_EQ(meter.currentRate(), 850'000);  // 1 000 000 + (500 000 − 1 000 000) × 0.3
  // No time has passed since the last sample, yet the rate is dropped: a falling byte count is
  // noticed before the half-second rule applies.
  meter.sample(10);  // a lower count starts over
  EXPECT_EQ(meter.currentRate(), std::nullopt);
}

TEST(DownloadRate, AWallClockJumpDoesNotSkewTheRate) {
  async::TestClock clock;
  DownloadRateMeter meter(clock);
  meter.sample(0);
  // Only wall time jumps here. Measured by it, 1 000 bytes over about 36 001 s would round to a
  // rate of 0.
  clock.setWallTime(clock.now() + 10h);  // the user sets the clock forward
  clock.advance(1s);
  meter.sample(1'000);
  EXPECT_EQ(meter.currentRate(), 1'000);
}

TEST(DownloadRate, PublishedReportsCarryTheMetersRate) {
  Progress p;
  p.report(0, 10'000'000);
  p.clock.advance(1s);
  // The meter is sampled before the state is published, so this report already carries the rate of
  // its own interval: 2 000 000 bytes in 1 s.
  p.report(2'000'000, 10'000'000);
  EXPECT_EQ(p.state().bytesPerSecond, 2'000'000);
}

TEST(DownloadEta, TimeLeftAndItsText) {
  const auto& en = *appLEn();
  const auto& ru = *appLRu();
  struct Case {
    double seconds;
    const char* en;
    const char* ru;
  };
  // Below a minute the seconds are rounded up and are at least 1. From 60 on, whole minutes are
  // shown, also rounded up, so 61 s gives 2 min. There is no hour unit: 3 600 s stays 60 min.
  const Case cases[] = {
      {59, "~59 s left", "ещё ~59 с"}, {60, "~1 min left", "ещё ~1 мин"}, {61, "~2 min left", "ещё ~2 мин"},
      {0.4, "~1 s left", "ещё ~1 с"},  {0, "~1 s left", "ещё ~1 с"},     {3600, "~60 min left", "ещё ~60 мин"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(formatEta(en, c.seconds), c.en) << c.seconds;
    EXPECT_EQ(formatEta(ru, c.seconds), c.ru) << c.seconds;
  }
  // 600 bytes are left at 100 bytes per second, which gives 6 s.
  const UpdateInstallState running{Phase::downloading, 400, 1'000, 100, std::nullopt};
  EXPECT_EQ(downloadEta(running), 6);
  EXPECT_EQ(downloadEta(UpdateInstallState{Phase::downloading, 401, 1'000, 100, std::nullopt}), 6);  // 5.99 up
  // With nothing left the answer is none and not 0, so no time is shown at the end. An unknown
  // total, a missing rate or another phase gives none too.
  EXPECT_EQ(downloadEta(UpdateInstallState{Phase::downloading, 1'000, 1'000, 100, std::nullopt}), std::nullopt);
  EXPECT_EQ(downloadEta(UpdateInstallState{Phase::downloading, 400, 0, 100, std::nullopt}), std::nullopt);
  EXPECT_EQ(downloadEta(UpdateInstallState{Phase::downloading, 400, 1'000, std::nullopt, std::nullopt}), std::nullopt);
  EXPECT_EQ(downloadEta(UpdateInstallState{Phase::verifying, 400, 1'000, 100, std::nullopt}), std::nullopt);
}

TEST(DownloadFraction, OnlyWhileDownloadingWithAKnownTotal) {
  EXPECT_EQ(downloadFraction({Phase::downloading, 250, 1'000}), 0.25);
  // More bytes than the total are capped at 1.0, so a progress bar cannot overrun.
  EXPECT_EQ(downloadFraction({Phase::downloading, 2'000, 1'000}), 1.0);
  EXPECT_EQ(downloadFraction({Phase::downloading, 250, 0}), std::nullopt);
  EXPECT_EQ(downloadFraction({Phase::preparing}), std::nullopt);
}

TEST(DownloadDetails, SizesRateAndTimeLeft) {
  const auto& en = *appLEn();
  const auto& ru = *appLRu();
  EXPECT_EQ(downloadDetailsLine(en, {Phase::downloading, 1'572'864, 0}), "1.5 MB");
  // Sizes use units of 1 024: 1 572 864 / 1 048 576 = 1.5 MB. The 8 912 896 bytes left take 8.5 s
  // at this rate, rounded up to 9.
  EXPECT_EQ(downloadDetailsLine(en, {Phase::downloading, 1'572'864, 10'485'760, 1'048'576}),
            "1.5 MB / 10.0 MB · 1.0 MB/s · ~9 s left");
  // A complete download has no time left, so that part and its separator are dropped.
  EXPECT_EQ(downloadDetailsLine(en, {Phase::downloading, 10'485'760, 10'485'760, 1'048'576}),
            "10.0 MB / 10.0 MB · 1.0 MB/s");
  // The last value is the rate: at 0 both the rate and the time left are omitted.
  EXPECT_EQ(downloadDetailsLine(en, {Phase::downloading, 1'024, 2'048, 0}), "1.0 KB / 2.0 KB");
  // The whole line follows the table given, whatever the interface language of the moment.
  for (const bool englishInterface : {true, false}) {
    // The interface language is shared by the whole process, so it is reset after the loop to keep
    // it from leaking into later tests.
    setUiIsEnglish(englishInterface);
    EXPECT_EQ(downloadDetailsLine(ru, {Phase::downloading, 1'572'864, 10'485'760, 1'048'576}),
              "1,5 МБ / 10,0 МБ · 1,0 МБ/с · ещё ~9 с");
    EXPECT_EQ(downloadDetailsLine(en, {Phase::downloading, 1'572'864, 10'485'760, 1'048'576}),
              "1.5 MB / 10.0 MB · 1.0 MB/s · ~9 s left");
  }
  resetUiIsEnglishForTests();
}

TEST(UpdateFailureText, EveryKindInBothLanguages) {
  const auto& en = *appLEn();
  const auto& ru = *appLRu();
  EXPECT_EQ(updateFailureText(en, UpdateFailure::noInstaller), "Couldn't find the update installer.");
  EXPECT_EQ(updateFailureText(ru, UpdateFailure::noInstaller), "Не удалось найти установщик обновления.");
  EXPECT_EQ(updateFailureText(en, UpdateFailure::unknown), "Update failed: Something went wrong. Please try again.");
  // A state that has no failure kind reads the same as unknown.
  EXPECT_EQ(updateFailureText(en, std::nullopt), updateFailureText(en, UpdateFailure::unknown));
  EXPECT_EQ(updateFailureText(ru, UpdateFailure::unknown), "Не удалось обновить: Что-то пошло не так. Попробуйте ещё раз.");
  EXPECT_EQ(updateFailureText(en, UpdateFailure::network),
            "Couldn't download the update: no connection to the server. Check your internet and try again.");
  EXPECT_EQ(updateFailureText(ru, UpdateFailure::blocked),
            "Скачанный файл обновления пропал или заблокирован — обычно так делает антивирус. Добавьте Quorvane в "
            "его исключения и повторите.");
  // Each kind has its own text.
  std::set<std::string> seen;
  // The list is kept by hand, so a new UpdateFailure value has to be added here to be covered.
  // insert answers false in second when two kinds share a text.
  for (auto kind : {UpdateFailure::integrity, UpdateFailure::oversize, UpdateFailure::manifest, UpdateFailure::noInstaller,
                    UpdateFailure::launchFailed, UpdateFailure::network, UpdateFailure::storage, UpdateFailure::blocked,
                    UpdateFailure::unknown}) {
    EXPECT_TRUE(seen.insert(updateFailureText(en, kind)).second) << toString(kind);
    EXPECT_NE(updateFailureText(ru, kind), updateFailureText(en, kind)) << toString(kind);
  }
  // what() joins the type name, the kind's name and the message, which suits logs; the text users
  // read comes from updateFailureText.
  EXPECT_STREQ(UpdateFailedException(UpdateFailure::noInstaller, "In-app update is not supported here").what(),
               "UpdateFailedException(noInstaller): In-app update is not supported here");
}

}  // namespace
}  // namespace qv
