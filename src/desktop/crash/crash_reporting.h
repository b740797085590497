#pragma once
// Crash reporting: two hooks, installed first thing at start, catch every error that escapes
// the application's code (an exception out of a GTK signal handler, a failure nobody awaited)
// and hand it to the record log and, redacted, to the crash reporting client. Whether the
// client may collect is the user's consent, on unless switched off. This desktop's client has
// no native counterpart: its start fails at once and every later call stops at its first step,
// so nothing leaves the machine while the hooks, the record log and the consent work as usual.

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/async/future.h"
#include "platform/state/state.h"
#include "shell/settings/settings_list.h"
#include "shell/settings/stored_setting_notifier.h"

namespace qv {

// One line of a framework error's context or information, by level ("info").
struct CrashInfoEntry {
  std::string level;
  std::string text;
  bool operator==(const CrashInfoEntry&) const = default;
};

// An error the UI framework caught while it ran application code, as it is reported.
struct FrameworkErrorDetails {
  std::string exception;
  std::string stackTrace;
  std::string library;
  std::optional<CrashInfoEntry> context;
  std::function<std::vector<CrashInfoEntry>()> informationCollector;
  bool silent = false;
};

// The crash reporting service's client.
class CrashReportingClient {
 public:
  virtual ~CrashReportingClient() = default;
  virtual void start() = 0;
  virtual void setCollectionEnabled(bool enabled) = 0;
  virtual void recordError(std::string_view text, std::string_view stackTrace, bool fatal) = 0;
  virtual void recordFrameworkError(const FrameworkErrorDetails& redacted) = 0;
};

// This desktop's client: no native counterpart, so every call fails at once, never waiting.
class UnavailableCrashReportingClient final : public CrashReportingClient {
 public:
  void start() override;
  void setCollectionEnabled(bool enabled) override;
  void recordError(std::string_view text, std::string_view stackTrace, bool fatal) override;
  void recordFrameworkError(const FrameworkErrorDetails& redacted) override;
};

// The process's client (this desktop's unless a test put another in place).
CrashReportingClient& crashReportingClient();
// Puts `client` in place of the process's client; none restores this desktop's.
void useCrashReportingClient(std::shared_ptr<CrashReportingClient> client);

// The text at the crash level of redaction.
std::string redactForCrash(std::string_view text);
// The error's own text, or the name of its type when producing that text throws; redacted.
std::string crashErrorText(std::exception_ptr error);
// Calls `fn` and swallows whatever it throws: reporting an error never raises another.
template <class F>
void runGuarded(F&& fn) noexcept {
  try {
    std::forward<F>(fn)();
  } catch (...) {
    // Not even a log line: this runs while an error is being reported, where the log may be what failed.
  }
}

// What is reported of a framework error: its exception redacted, the context and every
// information line kept only as empty info-level entries, the rest unchanged.
FrameworkErrorDetails redactedFrameworkError(const FrameworkErrorDetails& details);

// The framework-error path: the record log gets the error, the client its redacted copy as
// fatal.
void reportFrameworkError(const FrameworkErrorDetails& details);
// The asynchronous-error path: the record log gets the error, the client its text, not fatal.
// The error counts as handled afterwards.
void reportUncaughtError(std::exception_ptr error);

// Once per process: exceptions out of GTK signal handlers take the framework-error path, and
// the asynchronous runtime's uncaught errors the asynchronous one. GLib's own warnings go to
// the app log. A second call does nothing.
void installCrashHooks();
bool crashHooksInstalled();

// Starts the client, then sets its collection switch to the stored consent. Never fails; on
// this desktop it ends at the client's start.
async::Future<void> initCrashReporting();

// The stored consent, on when never stored.
async::Future<bool> crashReportingConsent();

// The consent as the settings screen shows and changes it.
class CrashReportingConsentNotifier final : public StoredSettingNotifier<bool, BoolSettingCodec> {
 public:
  CrashReportingConsentNotifier() : StoredSettingNotifier(settings::crashReportingEnabled) {}
  // Shows the value at once, stores it, then sets the client's collection switch to it. A
  // value that could not be stored is shown as before (the opposite while nothing was shown).
  async::Future<void> setCrashReportingConsent(bool value) { return setSetting(value); }

 protected:
  void afterStored(const bool& value) override;
  void onWriteFailed(const bool& value, const std::optional<bool>& shownBefore, const std::optional<bool>& storedBefore,
                     std::exception_ptr failure) override;
};

extern const state::AsyncNotifierProvider<CrashReportingConsentNotifier> crashReportingConsentProvider;

void resetCrashReportingForTests();

}  // namespace qv
