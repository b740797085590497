/*
 * Takes an update from the start of its installation to its end and turns the state on the way
 * into numbers and texts for the screens. startInstall gathers the services and the language and
 * hands them to the platform installer, which reports back through two callbacks; these turn phase
 * indexes and byte counts into states. The installer's outcome, or the error it throws, decides
 * the final state. The installer provided here refuses at once, so with it a run ends as failed
 * with noInstaller. The channel queries near the end stand apart from this flow.
 */
#include "desktop/updater/update_install.h"

#include <cmath>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "desktop/actions/app_actions.h"
#include "engine/method_channel.h"
#include "platform/files/files.h"
#include "platform/intl/intl.h"
#include "service/errors/api_error.h"
#include "shell/l10n/app_l.h"
#include "shell/l10n/formatters.h"
#include "shell/settings/locale_setting.h"
#include "desktop/updater/updater_texts.h"
#include "ui/home/quick/traffic_card.h"

namespace qv {

std::string_view toString(UpdateInstallPhase phase) {
  switch (phase) {
    case UpdateInstallPhase::idle: return "idle";
    case UpdateInstallPhase::preparing: return "preparing";
    case UpdateInstallPhase::downloading: return "downloading";
    case UpdateInstallPhase::verifying: return "verifying";
    case UpdateInstallPhase::launching: return "launching";
    case UpdateInstallPhase::installerOpen: return "installerOpen";
    case UpdateInstallPhase::handedOff: return "handedOff";
    case UpdateInstallPhase::installerClosed: return "installerClosed";
    case UpdateInstallPhase::permissionNeeded: return "permissionNeeded";
    case UpdateInstallPhase::failed: return "failed";
  }
  // Reached only by a value that is no enumerator. Without a default branch, a compiler that warns
  // about unhandled enumerators can point at a newly added phase.
  return "idle";
}

// Tells whether an install is under way; startInstall refuses to begin while this holds. After
// handedOff, installerClosed, permissionNeeded or failed a new start is allowed. A phase added
// later counts as not running until it is listed here.
bool isRunningPhase(UpdateInstallPhase phase) {
  switch (phase) {
    case UpdateInstallPhase::preparing:
    case UpdateInstallPhase::downloading:
    case UpdateInstallPhase::verifying:
    case UpdateInstallPhase::launching:
    case UpdateInstallPhase::installerOpen:
      return true;
    default:
      return false;
  }
}

std::string_view toString(UpdateFailure failure) {
  switch (failure) {
    case UpdateFailure::integrity: return "integrity";
    case UpdateFailure::oversize: return "oversize";
    case UpdateFailure::manifest: return "manifest";
    case UpdateFailure::noInstaller: return "noInstaller";
    case UpdateFailure::launchFailed: return "launchFailed";
    case UpdateFailure::network: return "network";
    case UpdateFailure::storage: return "storage";
    case UpdateFailure::blocked: return "blocked";
    case UpdateFailure::unknown: return "unknown";
  }
  return "unknown";
}

std::size_t UpdateInstallState::hash() const {
  return hashFields<UpdateInstallState>(phase, received, total, bytesPerSecond, failure);
}

std::string UpdateInstallState::toString() const {
  return DataString("UpdateInstallState")
      .field("phase", qv::toString(phase))
      .field("received", received)
      .field("total", total)
      .field("bytesPerSecond", bytesPerSecond)
      .field("failure", failure ? std::optional<std::string>(std::string(qv::toString(*failure))) : std::nullopt)
      .str();
}

// The base class is initialised before the members, so message is still whole when it is formatted
// and is moved away only afterwards.
UpdateFailedException::UpdateFailedException(UpdateFailure kind, std::string message)
    : std::runtime_error(fmt::format("UpdateFailedException({}): {}", qv::toString(kind), message)),
      kind_(kind),
      message_(std::move(message)) {}

// ---- the rate meter ----

void DownloadRateMeter::sample(std::int64_t bytes) {
  const auto now = clock_->monotonicNow();
  // The first sample, or a count below the last one as after a restarted download, has nothing to
  // be measured against. It only sets the new baseline and clears the rate.
  if (!lastAt_ || bytes < lastBytes_) {
    lastAt_ = now;
    lastBytes_ = bytes;
    rate_.reset();
    return;
  }
  const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(now - *lastAt_).count();
  // A sample less than half a second after the baseline is skipped without moving it, so its bytes
  // count in the next accepted one. This also keeps the divisor below well above zero.
  if (elapsed <= 499'999) return;
  const double instant = static_cast<double>(bytes - lastBytes_) * 1'000'000.0 / static_cast<double>(elapsed);
  // The first rate is taken as it is; later ones move 30% of the way towards the newest
  // measurement, which evens out jumps. From 1,000,000 bytes a second, a measurement of 2,000,000
  // gives 1,300,000.
  rate_ = rate_ ? *rate_ + (instant - *rate_) * 0.3 : instant;
  lastAt_ = now;
  lastBytes_ = bytes;
}

std::optional<std::int64_t> DownloadRateMeter::currentRate() const {
  if (!rate_) return std::nullopt;
  return static_cast<std::int64_t>(std::llround(*rate_));
}

// ---- the platform's installer and the quit ----

async::Future<int> runPlatformInstaller(InstallerRequest) {
  // Execution does not get past the throw, but the co_return makes this function a coroutine. The
  // refusal reaches startInstall inside its try block and becomes the failed state.
  throw UpdateFailedException(UpdateFailure::noInstaller, "In-app update is not supported here");
  co_return 0;
}

std::function<async::Future<void>()> updateQuit(state::Ref& ref) {
  // The actions are read now and captured by value, so the returned function can be called later
  // without holding on to ref.
  auto actions = ref.read(appActionsProvider);
  return [actions] {
    // g_variant_new_string needs zero-terminated text and copies it, so this local string has to
    // live only until that call.
    const std::string reason(kInstallQuitReason);
    return actions->run(kQuitAction, g_variant_new_string(reason.c_str()));
  };
}

// ---- the flow ----

UpdateFailure updateFailureOf(std::exception_ptr error) {
  // Rethrowing is how the type behind an exception_ptr is found out, so error must not be null.
  // The handlers are tried from the top, which puts the network failure ahead of ApiException; any
  // other ApiException means there is no installer to be had.
  try {
    std::rethrow_exception(std::move(error));
  } catch (const UpdateFailedException& e) {
    return e.kind();
  } catch (const ApiNetworkException&) {
    return UpdateFailure::network;
  } catch (const ApiException&) {
    return UpdateFailure::noInstaller;
  } catch (const std::filesystem::filesystem_error&) {
    return UpdateFailure::storage;
  } catch (const files::FileError&) {
    return UpdateFailure::storage;
  } catch (...) {
    return UpdateFailure::unknown;
  }
}

namespace {

// Sorts out the two endings that are not failures: a cancelled download gives a default state, and
// a missing permission has a phase of its own. The pointer is not moved into the rethrow because
// updateFailureOf needs it again at the end.
UpdateInstallState stateAfter(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const UpdateCancelledException&) {
    return {};
  } catch (const InstallPermissionNeededException&) {
    return {.phase = UpdateInstallPhase::permissionNeeded};
  } catch (...) {
    // Every other failure is a failed install, read below.
  }
  return {.phase = UpdateInstallPhase::failed, .failure = updateFailureOf(error)};
}

// The stored language setting, else the system's first language, as a current language code.
std::string installerLanguage(const std::optional<std::string>& stored) {
  // An empty setting counts as unset, and "en" is the last resort when the system names no
  // language.
  if (stored && !stored->empty()) return intl::languageOf(*stored);
  const auto system = systemPreferredLocales();
  return system.empty() ? std::string("en") : intl::languageOf(system.front());
}

}  // namespace

async::Future<void> UpdateInstallNotifier::startInstall() {
  if (isRunningPhase(state().phase)) co_return;
  // Set before the first co_await, so a second call made while this one waits finds a running
  // phase and returns.
  setState({.phase = UpdateInstallPhase::preparing});
  // A new meter for each run keeps the last download's rate out of this one.
  meter_ = std::make_shared<DownloadRateMeter>();
  // The notifier may be gone by the time the coroutine resumes. After each wait that leads to a
  // state change, this handle is checked before the object is touched.
  auto alive = aliveHandle();
  const auto installer = ref().read(platformInstallerProvider);
  const auto quit = ref().read(updateQuitProvider);
  auto obtaining = ref().read(updateServicesProvider.future());
  // Everything needed from ref(), this setting included, is requested before the first suspension;
  // only the waiting happens later.
  auto readingLocale = ref().read(localeSettingProvider.future());
  std::exception_ptr error;
  try {
    auto services = co_await obtaining;
    std::optional<std::string> stored;
    // The inner try keeps a broken language setting from failing the install, which the outer
    // handler would otherwise report.
    try {
      stored = co_await readingLocale;
    } catch (...) {
      // An unreadable setting leaves the system's language.
    }
    if (!alive) co_return;
    // The installer may report after the notifier is gone. The callbacks hold a bare this, so each
    // asks alive first.
    InstallerRequest request{
        .services = std::move(services),
        .language = installerLanguage(stored),
        .onInstallerPhase = [this, alive](int index) {
          if (alive) onInstallerPhase(index);
        },
        .onDownloadProgress = [this, alive](std::int64_t received, std::int64_t total) {
          if (alive) onDownloadProgress(received, total);
        },
    };
    auto running = installer.run(std::move(request));
    const int outcome = co_await running;
    if (!alive) co_return;
    // Outcome 0 means the update was handed off, and 1 asks the application to quit, which leaves
    // the state as the last callback set it. Any other number means the installer was closed. An
    // error thrown by the quit is handled like one from the installer.
    if (outcome == 0) {
      setState({.phase = UpdateInstallPhase::handedOff});
    } else if (outcome == 1) {
      auto quitting = quit();
      co_await quitting;
    } else {
      setState({.phase = UpdateInstallPhase::installerClosed});
    }
  } catch (...) {
    error = std::current_exception();
  }
  // An error that arrives after the notifier is gone has no state to go to and is dropped.
  if (error && alive) setState(stateAfter(error));
}

// Only asks the installer to stop and leaves the state alone. If the installer then ends with
// UpdateCancelledException, startInstall resets the state through stateAfter. In any phase but
// downloading this does nothing.
void UpdateInstallNotifier::cancelUpdateDownload() {
  if (state().phase != UpdateInstallPhase::downloading) return;
  const auto installer = ref().read(platformInstallerProvider);
  auto obtaining = ref().read(updateServicesProvider.future());
  // The values are passed as parameters, not captured: a coroutine keeps its parameters in its own
  // frame, while captures would die with the temporary lambda at the end of this statement, before
  // the wait is over.
  [](PlatformInstaller installer, async::Future<UpdateServices> obtaining) -> async::Future<void> {
    auto services = co_await obtaining;
    // An installer may come without a cancel function, and calling an empty std::function would
    // throw.
    if (installer.cancelDownload) installer.cancelDownload(services);
  }(installer, std::move(obtaining)).detach();
}

void UpdateInstallNotifier::onInstallerPhase(int index) {
  static constexpr UpdateInstallPhase phases[] = {UpdateInstallPhase::downloading, UpdateInstallPhase::verifying,
                                                  UpdateInstallPhase::launching};
  if (index < 0) return;  // no phase of any installer
  // Indexes 0 to 2 pick from the table; 3 and above mean the installer is open. The state is
  // replaced as a whole, so earlier byte counts and the rate do not carry over.
  setState({.phase = index < 3 ? phases[index] : UpdateInstallPhase::installerOpen});
}

void UpdateInstallNotifier::onDownloadProgress(std::int64_t received, std::int64_t total) {
  // Sampled before any early return, so the rate also sees the reports that are not published.
  meter_->sample(received);
  const auto& current = state();
  // Reports that would change nothing visible are held back, to spare the watchers. A new phase or
  // another total is published regardless.
  if (current.phase == UpdateInstallPhase::downloading && current.total == total) {
    // With a known total the step is a tenth of a percent. At 10,000,000 of 50,000,000 bytes (200
    // thousandths), 10,040,000 is still 200 and is skipped, while 10,050,000 makes 201 and is
    // published.
    if (total > 0 && received < total && received * 1000 / total == current.received * 1000 / total) return;
    // The first report that reaches the total gets through; repeats after it do not.
    if (total > 0 && received >= total && current.received >= total) return;
    // Without a total the step is 262,144 bytes: 300,000 after 270,000 falls in the same step and
    // is skipped.
    if (total <= 0 && received / 262144 == current.received / 262144) return;
  }
  setState({.phase = UpdateInstallPhase::downloading,
            .received = received,
            .total = total,
            .bytesPerSecond = meter_->currentRate()});
}

// ---- what the screens show ----

std::optional<double> downloadFraction(const UpdateInstallState& state) {
  // No fraction exists without a known total. The clamp covers a download that runs past the size
  // announced for it.
  if (state.phase != UpdateInstallPhase::downloading || state.total <= 0) return std::nullopt;
  return std::clamp(static_cast<double>(state.received) / static_cast<double>(state.total), 0.0, 1.0);
}

std::optional<std::int64_t> downloadEta(const UpdateInstallState& state) {
  // Nothing is left to estimate once the total is reached, and without a positive rate there is
  // nothing to divide by.
  if (state.phase != UpdateInstallPhase::downloading || state.total <= 0 || state.received >= state.total) {
    return std::nullopt;
  }
  if (!state.bytesPerSecond || *state.bytesPerSecond <= 0) return std::nullopt;
  // Rounded up, so a remainder never shows as zero: 1,000,001 bytes at 1,000,000 a second give 2.
  return static_cast<std::int64_t>(
      std::ceil(static_cast<double>(state.total - state.received) / static_cast<double>(*state.bytesPerSecond)));
}

std::string formatEta(const AppL& texts, double seconds) {
  const auto& t = updaterTexts.pick(texts);
  // The switch to minutes lies above 59, not at 60, because seconds are rounded up: 59.5 would
  // otherwise read as 60 seconds and now gives 1 minute. Minutes are rounded up too, so 61 seconds
  // read as 2.
  if (seconds > 59) {
    return fmt::format("{}{}{}", t.etaMinutesPrefix, static_cast<std::int64_t>(std::ceil(seconds / 60)), t.etaMinutesSuffix);
  }
  // A fraction of a second still reads as one.
  const auto shown = std::max<std::int64_t>(static_cast<std::int64_t>(std::ceil(seconds)), 1);
  return fmt::format("{}{}{}", t.etaSecondsPrefix, shown, t.etaSecondsSuffix);
}

std::string downloadDetailsLine(const AppL& texts, const UpdateInstallState& state) {
  std::vector<std::string> parts;
  // Without a known total only the received amount is shown. Rate and remaining time are added
  // below when they are known, so the line has one to three parts.
  parts.push_back(state.total < 1 ? formatByteSize(state.received, texts)
                                  : formatByteSize(state.received, texts) + " / " + formatByteSize(state.total, texts));
  if (state.bytesPerSecond && *state.bytesPerSecond > 0) parts.push_back(formatPerSecond(*state.bytesPerSecond, texts));
  if (auto eta = downloadEta(state)) parts.push_back(formatEta(texts, static_cast<double>(*eta)));
  return fmt::format("{}", fmt::join(parts, " · "));
}

std::string updateFailureText(const AppL& texts, std::optional<UpdateFailure> failure) {
  const auto& t = updaterTexts.pick(texts);
  // A missing reason is worded like unknown, which leaves the switch and gets the general error
  // text after its prefix.
  switch (failure.value_or(UpdateFailure::unknown)) {
    case UpdateFailure::integrity: return std::string(t.failureIntegrity);
    case UpdateFailure::oversize: return std::string(t.failureOversize);
    case UpdateFailure::manifest: return std::string(t.failureManifest);
    case UpdateFailure::noInstaller: return std::string(t.failureNoInstaller);
    case UpdateFailure::launchFailed: return std::string(t.failureLaunchFailed);
    case UpdateFailure::network: return std::string(t.failureNetwork);
    case UpdateFailure::storage: return std::string(t.failureStorage);
    case UpdateFailure::blocked: return std::string(t.failureBlocked);
    case UpdateFailure::unknown: break;
  }
  return std::string(t.failureUnknownPrefix) + texts.errorGeneric();
}

// ---- the installer channel ----

namespace {

async::Future<engine::MethodResponse> callInstaller(engine::BinaryMessenger* messenger, const char* method) {
  auto answered = std::make_shared<async::Completer<engine::MethodResponse>>();
  auto answer = answered->future();
  // Without a messenger the answer is "not implemented", so callers see an ordinary unsuccessful
  // response and need no null check.
  if (messenger == nullptr) {
    answered->complete(engine::MethodResponse::notImplemented());
    return answer;
  }
  auto channel = std::make_shared<engine::MethodChannel>(*messenger, kInstallerChannel);
  // The reply callback holds the channel and the completer, which keeps both alive after this
  // function has returned and until the answer comes.
  channel->invokeMethod(method, {}, [channel, answered](const engine::MethodResponse& response) {
    answered->complete(response);
  });
  return answer;
}

}  // namespace

// An error, a missing handler or an answer that is no bool all read as false, so only an explicit
// true means that installing is possible.
async::Future<bool> installerCanInstall(engine::BinaryMessenger* messenger) {
  auto calling = callInstaller(messenger, "canInstall");
  const auto response = co_await calling;
  if (!response.isSuccess()) co_return false;
  const bool* answer = response.result.getIf<bool>();
  co_return answer != nullptr && *answer;
}

async::Future<bool> requestInstallSettings(engine::BinaryMessenger* messenger) {
  auto calling = callInstaller(messenger, "openInstallSettings");
  const auto response = co_await calling;
  if (!response.isSuccess()) co_return false;
  // A successful answer without a value counts as opened here, unlike in installerCanInstall,
  // where it would mean false.
  if (response.result.isNull()) co_return true;
  const bool* answer = response.result.getIf<bool>();
  co_return answer != nullptr && *answer;
}

const state::Provider<PlatformInstaller> platformInstallerProvider = state::provider([](state::Ref&) {
  // The installer for this platform: running it fails with noInstaller, and cancelling does
  // nothing.
  return PlatformInstaller{runPlatformInstaller, [](const UpdateServices&) {}};
});

const state::Provider<std::function<async::Future<void>()>> updateQuitProvider =
    state::provider([](state::Ref& ref) { return updateQuit(ref); });

const state::NotifierProvider<UpdateInstallNotifier> updateInstallProvider =
    state::notifierProvider<UpdateInstallNotifier>();

const state::Provider<engine::BinaryMessenger*> installerMessengerProvider =
    state::provider([](state::Ref&) -> engine::BinaryMessenger* { return nullptr; });

}  // namespace qv
