#pragma once
// Crash reporting as the start-up drives it: the hooks that route the toolkit's and the
// runtime's errors to the crash path, and the start of the reporter with the stored consent.
// This desktop has no native crash reporter, so the reporter's start fails and nothing is
// ever sent; the hooks still put every uncaught error, redacted, into the record log.

#include <functional>
#include <string_view>

#include "platform/async/future.h"

namespace qv {

inline constexpr std::string_view kCrashReportingKey = "quor.crash_reporting_enabled";

// Once per process: GLib's log writer and the asynchronous runtime's uncaught-error handler
// point at the crash path. A second call does nothing.
void installCrashHooks();

// What the crash path does with one uncaught error: its text redacted at `crash` goes to the
// app log under "async" and, with its stack trace, to the record log.
void reportUncaughtError(std::string_view errorText, std::string_view stackTrace);

// Starts the reporter, then applies the stored consent (on when never stored). Errors are
// swallowed: on this desktop the start fails and collection stays off.
async::Future<void> initCrashReporting();

// Whether the reporter collects reports (false until a start succeeded with consent on).
bool crashCollectionEnabled();
void resetCrashReportingForTests();

}  // namespace qv
