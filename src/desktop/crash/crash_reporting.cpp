#include "desktop/crash/crash_reporting.h"

#include <exception>
#include <stdexcept>
#include <string>

#include "platform/async/errors.h"
#include "shell/log/app_log.h"
#include "shell/log/glib_log_route.h"
#include "shell/log/record_log.h"
#include "shell/log/redaction.h"
#include "shell/settings/prefs_access.h"

namespace qv {

namespace {

struct CrashState {
  bool hooksInstalled = false;
  bool collection = false;
};

CrashState& crashState() {
  static CrashState s;
  return s;
}

// The platform's crash reporter. This desktop has none, so starting it fails.
void startNativeReporter() { throw std::runtime_error("no crash reporter on this desktop"); }

}  // namespace

void reportUncaughtError(std::string_view errorText, std::string_view stackTrace) {
  const std::string redacted = applyRedaction(errorText, RedactionLevel::crash);
  appLogWrite("async", "uncaught error: " + redacted, AppLogLevel::error);
  recordLog().handleError(redacted, applyRedaction(stackTrace, RedactionLevel::crash));
}

void installCrashHooks() {
  auto& s = crashState();
  if (s.hooksInstalled) return;
  s.hooksInstalled = true;
  // Toolkit criticals and warnings land in the app log instead of on stderr.
  routeGlibLogToAppLog();
  async::setUncaughtErrorHandler([](std::exception_ptr error) { reportUncaughtError(async::errorMessage(error), ""); });
}

async::Future<void> initCrashReporting() {
  try {
    startNativeReporter();
    auto pending = processPrefsStore();
    auto prefs = co_await pending;
    bool consent = true;
    try {
      consent = prefs->getBool(kCrashReportingKey).value_or(true);
    } catch (...) {
      consent = true;
    }
    crashState().collection = consent;
  } catch (...) {
    // Crash reporting never stands in the way of the application.
  }
}

bool crashCollectionEnabled() { return crashState().collection; }

void resetCrashReportingForTests() { crashState() = CrashState{}; }

}  // namespace qv
