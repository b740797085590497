// The crash hooks in a real GTK program: an exception out of a button's click handler and a
// failed future nobody awaited reach the record log and the client, redacted, and the program
// goes on. The consent over a real settings file in a private folder.
#include <gtest/gtest.h>

#include <glibmm/exception.h>
#include <gtkmm/button.h>

#include "desktop/crash/crash_reporting.h"
#include "platform/async/async.h"
#include "platform/files/files.h"
#include "platform/prefs/prefs.h"
#include "shell/log/record_log.h"
#include "shell/settings/prefs_access.h"
#include "shell/settings/settings_list.h"
#include "support/gtk_test.h"

namespace qv {
namespace {

// Accepts every call and keeps its arguments in order, so a test can check both what arrived and
// how often.
struct RecordingClient final : CrashReportingClient {
  void start() override { ++starts; }
  void setCollectionEnabled(bool enabled) override { collection.push_back(enabled); }
  void recordError(std::string_view text, std::string_view, bool fatal) override {
    // Copied, because the view points into a temporary string that reportUncaughtError drops after
    // the call.
    errors.emplace_back(text);
    fatalFlags.push_back(fatal);
  }
  void recordFrameworkError(const FrameworkErrorDetails& redacted) override { framework.push_back(redacted); }
  int starts = 0;
  std::vector<bool> collection;
  std::vector<std::string> errors;
  std::vector<bool> fatalFlags;
  std::vector<FrameworkErrorDetails> framework;
};

// A made-up credential put into error texts: the tests look for its token, which must be gone, and
// for the marker that replaces it.
constexpr const char* kPlanted = "Authorization: Bearer sekret-4711";

// Installs the hooks for the whole process but gives each test its own recording client, which
// works because the hooks look the client up at every report.
class CrashReportingTest : public testing::Test {
 protected:
  void SetUp() override {
    installCrashHooks();
    // Called twice on purpose: the second call must change nothing, and the tests below count
    // exactly one record per error.
    installCrashHooks();
    useCrashReportingClient(client_);
  }
  void TearDown() override {
    // Work still queued runs while the recording client is in place; after the reset it would meet
    // this desktop's client instead.
    async::runPending();
    resetCrashReportingForTests();
  }
  // The record log is shared by the whole process and keeps records of earlier tests, so tests
  // compare with a count taken beforehand.
  std::size_t records() const { return recordLog().history().size(); }
  std::shared_ptr<RecordingClient> client_ = std::make_shared<RecordingClient>();
};

// The exception travels from the click handler through glibmm into onToolkitException before
// clicked() returns, so the record can be checked without running the loop.
TEST_F(CrashReportingTest, AThrowingClickHandlerIsRecordedRedactedOnceAndTheProgramGoesOn) {
  ASSERT_TRUE(crashHooksInstalled());
  Gtk::Button button("Crash");
  int clicks = 0;
  button.signal_clicked().connect([&] {
    ++clicks;
    // Only the first click throws; the second shows that the button and its handler still work.
    if (clicks == 1) throw std::runtime_error(std::string("click failed: ") + kPlanted);
  });
  const auto before = records();
  button.clicked();
  ASSERT_EQ(records(), before + 1) << "one record: the hooks are installed once";
  const auto record = recordLog().history().back();
  ASSERT_TRUE(record.error.has_value());
  EXPECT_NE(record.error->find("click failed"), std::string::npos) << *record.error;
  // The record log was handed the raw text, so this checks its own redaction, apart from the one
  // made for the client below.
  EXPECT_EQ(record.error->find("sekret-4711"), std::string::npos) << *record.error;

  ASSERT_EQ(client_->framework.size(), 1u);
  const auto& reported = client_->framework[0];
  EXPECT_EQ(reported.exception.find("sekret-4711"), std::string::npos) << reported.exception;
  EXPECT_NE(reported.exception.find("[REDACTED]"), std::string::npos) << reported.exception;
  ASSERT_TRUE(reported.context.has_value());
  EXPECT_EQ(reported.context->text, "") << "no text of the context is carried";

  button.clicked();
  EXPECT_EQ(clicks, 2) << "the next click is handled as usual";
  EXPECT_EQ(records(), before + 1);
}

TEST_F(CrashReportingTest, AFailedDetachedFutureIsRecordedRedactedAndNotFatal) {
  const auto before = records();
  [] () -> async::Future<void> {
    // Puts the throw behind a suspension, so the failure surfaces while the loop runs and not
    // inside the call that makes the future.
    co_await async::yieldNow();
    throw std::runtime_error(std::string("refresh failed: ") + kPlanted);
  }().detach();
  ASSERT_TRUE(test::pumpUntil([&] { return records() > before; }));
  EXPECT_EQ(records(), before + 1);
  const auto record = recordLog().history().back();
  EXPECT_EQ(record.error->find("sekret-4711"), std::string::npos) << *record.error;
  ASSERT_EQ(client_->errors.size(), 1u);
  EXPECT_EQ(client_->errors[0], "refresh failed: Authorization: [REDACTED]");
  EXPECT_EQ(client_->fatalFlags, std::vector<bool>{false});
}

// Checks the text made for each kind of exception, then the redacted copy field by field, and last
// the path through this desktop's client.
TEST_F(CrashReportingTest, WhatIsReportedOfAnError) {
  // A toolkit error whose text cannot be produced.
  struct Unprintable final : Glib::Exception {
    // Drives rawErrorText into its inner catch, where the type name takes the place of the text.
    Glib::ustring what() const override { throw std::bad_alloc(); }
  };
  struct NotAnException {};
  EXPECT_EQ(crashErrorText(std::make_exception_ptr(std::runtime_error(kPlanted))), "Authorization: [REDACTED]");
  // Searched for, not compared: the demangled name of a local type also carries the function
  // around it.
  EXPECT_NE(crashErrorText(std::make_exception_ptr(NotAnException{})).find("NotAnException"), std::string::npos)
      << "an error without a text is reported under its type's name";
  EXPECT_NE(crashErrorText(std::make_exception_ptr(Unprintable{})).find("Unprintable"), std::string::npos);

  int collected = 0;
  // Every field is set to something other than its default, so one that the copy dropped would
  // show up below.
  FrameworkErrorDetails details{
      .exception = kPlanted,
      .stackTrace = "#0 onClicked",
      .library = "gtkmm",
      .context = CrashInfoEntry{"error", "while drawing /home/alice/secret"},
      .informationCollector =
          [&] {
            ++collected;
            return std::vector<CrashInfoEntry>{{"error", "widget a"}, {"warning", "widget b"}};
          },
      .silent = true,
  };
  const auto copy = redactedFrameworkError(details);
  EXPECT_EQ(copy.exception, "Authorization: [REDACTED]");
  EXPECT_EQ(copy.stackTrace, "#0 onClicked");
  EXPECT_EQ(copy.library, "gtkmm");
  EXPECT_TRUE(copy.silent);
  EXPECT_EQ(copy.context, (CrashInfoEntry{"info", ""}));
  ASSERT_TRUE(copy.informationCollector);
  EXPECT_EQ(collected, 0) << "collected only when the copy's collector is called";
  // The "error" and "warning" levels are lost together with the texts; only the number of lines
  // survives.
  EXPECT_EQ(copy.informationCollector(), (std::vector<CrashInfoEntry>{{"info", ""}, {"info", ""}}));
  EXPECT_EQ(collected, 1);
  // Without a context or a collector the copy must not invent one, so that a client can tell none
  // from emptied.
  FrameworkErrorDetails bare{.exception = "x"};
  const auto bareCopy = redactedFrameworkError(bare);
  EXPECT_FALSE(bareCopy.context.has_value());
  EXPECT_FALSE(bareCopy.informationCollector);

  // This desktop's client fails at once, and a report through it stays in the record log.
  resetCrashReportingForTests();
  EXPECT_THROW(crashReportingClient().start(), std::runtime_error);
  const auto before = records();
  // The client throws here and runGuarded swallows it; the record log was written before that.
  reportFrameworkError(details);
  EXPECT_EQ(records(), before + 1);
  async::runUntil(initCrashReporting());
}

// Adds a settings file in a private folder and a switch that makes its writes fail. Every store is
// kept in opened_ so that TearDown can wait for its last write.
class CrashConsentTest : public CrashReportingTest {
 protected:
  void TearDown() override {
    // A refused value's roll-back is still being written: it would run the hook below after the
    // fixture is gone and make the folder again once it is removed.
    for (const auto& store : opened_) async::runUntil(store->whenPersisted());
    CrashReportingTest::TearDown();
  }
  std::shared_ptr<prefs::PrefsStore> open() {
    prefs::PrefsOptions options;
    // Reads refuse_ at each write, not when the store is opened, so a test can let the first
    // writes through and refuse later ones.
    options.beforeRename = [this](const std::filesystem::path&) {
      if (refuse_) throw std::runtime_error("disk full");
    };
    opened_.push_back(prefs::PrefsStore::openNow(dir_.path() / "prefs.json", "qv", options));
    return opened_.back();
  }
  // Each container has its own notifiers, so a second one over the same store starts with no
  // consent shown.
  std::shared_ptr<state::ProviderContainer> containerOver(std::shared_ptr<prefs::PrefsStore> s) {
    return std::make_shared<state::ProviderContainer>(
        std::vector<state::Override>{preferencesOverrideProvider.overrideWithValue(std::optional<PrefsStorePtr>(s))});
  }
  // Declared before opened_ and therefore destroyed after it: the fixture lets go of its stores
  // before the folder is removed.
  files::TempDir dir_{"qv-crash-consent-"};
  bool refuse_ = false;
  std::vector<std::shared_ptr<prefs::PrefsStore>> opened_;
};

TEST_F(CrashConsentTest, OnWhenNeverStoredStoresFalseAndAFailedWriteShowsOnAgain) {
  auto store = open();
  auto c = containerOver(store);
  EXPECT_TRUE(async::runUntil(c->read(crashReportingConsentProvider.future())));
  auto consent = c->read(crashReportingConsentProvider.notifier());
  async::runUntil(consent->setCrashReportingConsent(false));
  EXPECT_FALSE(c->read(crashReportingConsentProvider).value());
  EXPECT_EQ(client_->collection, std::vector<bool>{false}) << "applied to the client once stored";
  // The file is opened afresh below, so the write has to be on disk first; the first store could
  // answer from memory.
  async::runUntil(store->whenPersisted());
  EXPECT_EQ(prefs::PrefsStore::openNow(dir_.path() / "prefs.json", "qv")->getBool(settings::crashReportingEnabled.key), false);

  // Puts the shown value at true, which makes the roll-back of the refused false visible.
  async::runUntil(consent->setCrashReportingConsent(true));
  refuse_ = true;
  // The future is held back so that the value can be checked between the change and the failed
  // write.
  auto off = consent->setCrashReportingConsent(false);
  EXPECT_FALSE(c->read(crashReportingConsentProvider).value()) << "shown at once";
  async::runUntil(std::move(off));
  EXPECT_TRUE(c->read(crashReportingConsentProvider).value()) << "the switch is back on";
  EXPECT_EQ(client_->collection, (std::vector<bool>{false, true})) << "a refused value never reaches the client";

  // Refused before anything was shown: the opposite of the refused value.
  auto fresh = containerOver(store);
  auto early = fresh->read(crashReportingConsentProvider.notifier());
  async::runUntil(early->setCrashReportingConsent(false));
  EXPECT_TRUE(fresh->read(crashReportingConsentProvider).value());
}

// The start starts a client that can start and gives it the stored consent; this desktop's own
// client, which cannot, is left alone.
TEST_F(CrashConsentTest, TheStartStartsTheClientWithTheStoredConsent) {
  auto store = open();
  // False is stored because true is also the answer for a missing value and would not prove that
  // the store was read.
  ASSERT_TRUE(async::runUntil(store->setBool(settings::crashReportingEnabled.key, false)));
  // initCrashReporting reads through processPrefsStore and not through a container, so the
  // override used above would not reach it.
  resetPrefsStoreForTests([store] { return async::makeReady(PrefsStorePtr(store)); });
  async::runUntil(initCrashReporting());
  EXPECT_EQ(client_->starts, 1);
  EXPECT_EQ(client_->collection, std::vector<bool>{false});

  // With the client gone, initCrashReporting finds this desktop's and returns before start(); the
  // count on the old client stays at 1.
  resetCrashReportingForTests();
  async::runUntil(initCrashReporting());
  EXPECT_EQ(client_->starts, 1);
  resetPrefsStoreForTests();
}

}  // namespace
}  // namespace qv
