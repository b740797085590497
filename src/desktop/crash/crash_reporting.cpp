/*
 * Turns errors that escape application code into reports: each hook takes the error's text and
 * hands it raw to the record log and redacted to the current client, every hand-over in its own
 * runGuarded so that one failing does not stop the next. One process-wide CrashState holds the
 * client and the flag for the hooks; the client is looked up at each report, so it may be changed
 * after the hooks are in place. Consent reaches the client on two paths: from the stored setting
 * at start, and from the notifier once a new value is stored.
 */
#include "desktop/crash/crash_reporting.h"

#include <cxxabi.h>

#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <string>
#include <typeinfo>

#include <glibmm/exceptionhandler.h>
#include <glibmm/error.h>

#include "platform/async/microtask.h"
#include "shell/log/app_log.h"
#include "shell/log/glib_log_route.h"
#include "shell/log/record_log.h"
#include "shell/log/redaction.h"
#include "shell/settings/prefs_access.h"
#include "shell/settings/setting_access.h"
#include "shell/settings/settings_list.h"

namespace qv {

namespace {

class CrashReporterUnavailable : public std::runtime_error {
 public:
  CrashReporterUnavailable() : std::runtime_error("no crash reporter on this desktop") {}
};

struct CrashState {
  // Goes from false to true once and stays so: resetCrashReportingForTests drops the client only.
  bool hooksInstalled = false;
  std::shared_ptr<CrashReportingClient> client;
};

CrashState& crashState() {
  static CrashState s;
  return s;
}

std::string demangled(const char* name) {
  int status = 0;
  // With no buffer given, the result comes from malloc, so it is copied into `out` and then freed
  // with std::free; a null result after a failure is harmless there.
  char* readable = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  std::string out = status == 0 && readable ? readable : name;
  std::free(readable);
  return out;
}

// The name of the type of the exception being handled.
std::string currentExceptionTypeName() {
  // Null unless an exception is being handled, so call this from inside a catch block, as
  // rawErrorText does.
  const std::type_info* type = abi::__cxa_current_exception_type();
  return type ? demangled(type->name()) : "unknown error";
}

// The error's own text, unredacted: the record log redacts at rest by itself.
std::string rawErrorText(std::exception_ptr error) {
  if (!error) return "unknown error";
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();  // noexcept by its declaration
  } catch (const Glib::Exception& e) {
    try {
      return e.what();
    } catch (...) {
      // Glib's what() builds a Glib::ustring and may itself throw. The type name is the fallback;
      // typeid on the reference gives the derived type, not Glib::Exception.
      return demangled(typeid(e).name());
    }
  } catch (...) {
    return currentExceptionTypeName();
  }
}

// gtkmm calls this inside its catch block when a signal handler of ours threw; the toolkit
// goes on with the next event.
void onToolkitException() {
  // A normal return tells glibmm that the exception is dealt with, so nothing is rethrown here.
  FrameworkErrorDetails details;
  details.exception = rawErrorText(std::current_exception());
  details.library = "gtkmm";
  details.context = CrashInfoEntry{"info", "while a GTK signal handler ran"};
  reportFrameworkError(details);
}

}  // namespace

void UnavailableCrashReportingClient::start() { throw CrashReporterUnavailable(); }
void UnavailableCrashReportingClient::setCollectionEnabled(bool) { throw CrashReporterUnavailable(); }
void UnavailableCrashReportingClient::recordError(std::string_view, std::string_view, bool) {
  throw CrashReporterUnavailable();
}
void UnavailableCrashReportingClient::recordFrameworkError(const FrameworkErrorDetails&) {
  throw CrashReporterUnavailable();
}

// The client is made on first use and again after a reset. Call this anew instead of keeping the
// reference, which may dangle once another client is put in place.
CrashReportingClient& crashReportingClient() {
  auto& s = crashState();
  if (!s.client) s.client = std::make_shared<UnavailableCrashReportingClient>();
  return *s.client;
}

void useCrashReportingClient(std::shared_ptr<CrashReportingClient> client) { crashState().client = std::move(client); }

std::string redactForCrash(std::string_view text) { return applyRedaction(text, RedactionLevel::crash); }

std::string crashErrorText(std::exception_ptr error) { return redactForCrash(rawErrorText(error)); }

FrameworkErrorDetails redactedFrameworkError(const FrameworkErrorDetails& details) {
  // Built up from an empty value, so a field added to the struct later stays out of the report
  // until it is set here.
  FrameworkErrorDetails copy;
  copy.exception = redactForCrash(details.exception);
  copy.stackTrace = details.stackTrace;
  copy.library = details.library;
  copy.silent = details.silent;
  if (details.context) copy.context = CrashInfoEntry{"info", redactForCrash("")};
  if (details.informationCollector) {
    // The original collector is copied into the lambda, since `details` may be gone when the
    // client calls it.
    copy.informationCollector = [collect = details.informationCollector] {
      std::vector<CrashInfoEntry> entries;
      // The size is read once, so the original collector runs once per call, not once per line;
      // two lines give two empty entries.
      for (std::size_t i = 0, n = collect().size(); i < n; ++i) entries.push_back({"info", ""});
      return entries;
    };
  }
  return copy;
}

void reportFrameworkError(const FrameworkErrorDetails& details) {
  runGuarded([&] { recordLog().handleError(details.exception, details.stackTrace); });
  runGuarded([&] { crashReportingClient().recordFrameworkError(redactedFrameworkError(details)); });
}

void reportUncaughtError(std::exception_ptr error) {
  const std::string text = rawErrorText(error);
  runGuarded([&] { appLogWrite("async", "uncaught error: " + redactForCrash(text), AppLogLevel::error); });
  runGuarded([&] { recordLog().handleError(text, ""); });
  runGuarded([&] { crashReportingClient().recordError(crashErrorText(error), "", false); });
}

void installCrashHooks() {
  auto& s = crashState();
  if (s.hooksInstalled) return;
  // Set before the steps below: if one of them throws, a later call does not register the earlier
  // ones twice.
  s.hooksInstalled = true;
  routeGlibLogToAppLog();
  Glib::add_exception_handler(sigc::ptr_fun(&onToolkitException));
  async::setUncaughtErrorHandler([](std::exception_ptr error) { reportUncaughtError(error); });
}

bool crashHooksInstalled() { return crashState().hooksInstalled; }

async::Future<bool> crashReportingConsent() {
  auto pending = processPrefsStore();
  auto prefs = co_await pending;
  co_return readSetting(*prefs, settings::crashReportingEnabled);
}

async::Future<void> initCrashReporting() {
  // This desktop's client fails every call: nothing to start, and no exception thrown on every
  // start for it.
  if (dynamic_cast<const UnavailableCrashReportingClient*>(&crashReportingClient()) != nullptr) co_return;
  // If start() throws, the consent is not read; if reading it throws, the collection switch is
  // left untouched.
  try {
    crashReportingClient().start();
    auto reading = crashReportingConsent();
    const bool consent = co_await reading;
    // Looked up again, as the client may have been replaced during the co_await.
    runGuarded([&] { crashReportingClient().setCollectionEnabled(consent); });
  } catch (...) {
    // Crash reporting never stands in the way of the application.
  }
}

void CrashReportingConsentNotifier::afterStored(const bool& value) {
  // The value is already stored here, so a client that throws must not turn the change into a
  // failure.
  runGuarded([&] { crashReportingClient().setCollectionEnabled(value); });
}

void CrashReportingConsentNotifier::onWriteFailed(const bool& value, const std::optional<bool>& shownBefore,
                                                  const std::optional<bool>&, std::exception_ptr failure) {
  appLogWrite("crash", "crash-report consent not stored: " + rawErrorText(failure), AppLogLevel::debug);
  // Rolls back to what was shown, not to what was stored. With nothing shown, a refused false
  // becomes true.
  setState(state::AsyncValue<bool>::data(shownBefore.value_or(!value)));
}

void resetCrashReportingForTests() { crashState().client.reset(); }

const state::AsyncNotifierProvider<CrashReportingConsentNotifier> crashReportingConsentProvider =
    state::asyncNotifierProvider<CrashReportingConsentNotifier>();

}  // namespace qv
