#pragma once
// The install state machine of the updater: one install at a time, the installer's phases and
// throttled download progress with a measured rate, its errors as failure kinds, and the quit
// the installer may ask for. Screens show the state and call the notifier:
//
//   auto install = container.read(updateInstallProvider.notifier());
//   install->startInstall().detach();             // a second press during an install is ignored
//   container.listen(updateInstallProvider, [](const UpdateInstallState& s) { ... });
//
// This platform has no installer of its own: the install ends at once in failed/noInstaller,
// and the update screens send the user to the download page instead. An installer added later
// must check the file against the release's sha256 and sizeBytes before anything runs.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "desktop/updater/update_check.h"
#include "platform/async/clock.h"
#include "platform/async/future.h"
#include "platform/json/data_class.h"
#include "platform/state/state.h"

namespace qv {

namespace engine {
class BinaryMessenger;
}
class AppL;

enum class UpdateInstallPhase {
  idle,
  preparing,
  downloading,
  verifying,
  launching,
  installerOpen,
  handedOff,
  installerClosed,
  permissionNeeded,
  failed,
};
std::string_view toString(UpdateInstallPhase phase);
// preparing, downloading, verifying, launching, installerOpen.
bool isRunningPhase(UpdateInstallPhase phase);

enum class UpdateFailure { integrity, oversize, manifest, noInstaller, launchFailed, network, storage, blocked, unknown };
std::string_view toString(UpdateFailure failure);

struct UpdateInstallState {
  UpdateInstallPhase phase = UpdateInstallPhase::idle;
  std::int64_t received = 0;
  std::int64_t total = 0;  // 0 or less: unknown
  std::optional<std::int64_t> bytesPerSecond;
  std::optional<UpdateFailure> failure;

  bool operator==(const UpdateInstallState&) const = default;
  std::size_t hash() const;
  std::string toString() const;
};

// What a platform installer raises; only the kind decides what the user reads.
class UpdateFailedException : public std::runtime_error {
 public:
  UpdateFailedException(UpdateFailure kind, std::string message);
  UpdateFailure kind() const { return kind_; }
  const std::string& message() const { return message_; }

 private:
  UpdateFailure kind_;
  std::string message_;
};

// A platform installer's two other outcomes: the user stopped the download, and the system
// must first allow this application to install packages.
class UpdateCancelledException : public std::runtime_error {
 public:
  UpdateCancelledException() : std::runtime_error("UpdateCancelledException") {}
};
class InstallPermissionNeededException : public std::runtime_error {
 public:
  InstallPermissionNeededException() : std::runtime_error("InstallPermissionNeededException") {}
};

// The smoothed download rate. Samples closer than half a second to the last one are ignored;
// intervals come from the monotonic clock, so a change of the wall clock cannot skew them.
class DownloadRateMeter {
 public:
  explicit DownloadRateMeter(async::Clock& clock = async::currentClock()) : clock_(&clock) {}
  void sample(std::int64_t bytes);
  // The rate rounded to the nearest integer; none until two samples far enough apart.
  std::optional<std::int64_t> currentRate() const;

 private:
  async::Clock* clock_;
  std::optional<async::MonoTime> lastAt_;
  std::int64_t lastBytes_ = 0;
  std::optional<double> rate_;
};

// What the flow hands a platform installer.
struct InstallerRequest {
  UpdateServices services;
  std::string language;  // "en", "ru", …
  std::function<void(int phase)> onInstallerPhase;
  std::function<void(std::int64_t received, std::int64_t total)> onDownloadProgress;
};

// A platform's installer: runs an install to an outcome index (0 handed to the system dialog,
// 1 the application must quit, 2 or more closed without installing) or raises; and stops a
// running download.
struct PlatformInstaller {
  std::function<async::Future<int>(InstallerRequest)> run;
  std::function<void(const UpdateServices&)> cancelDownload;
};

// This platform's installer: there is none, so it raises noInstaller at once.
async::Future<int> runPlatformInstaller(InstallerRequest request);
extern const state::Provider<PlatformInstaller> platformInstallerProvider;

// Quits the application through its quit action, so that an installer can proceed.
inline constexpr std::string_view kInstallQuitReason = "installing an update";
std::function<async::Future<void>()> updateQuit(state::Ref& ref);
extern const state::Provider<std::function<async::Future<void>()>> updateQuitProvider;

class UpdateInstallNotifier : public state::Notifier<UpdateInstallState> {
 public:
  UpdateInstallState build() override { return {}; }

  async::Future<void> startInstall();
  void cancelUpdateDownload();
  void onInstallerPhase(int index);
  void onDownloadProgress(std::int64_t received, std::int64_t total);

 private:
  std::shared_ptr<DownloadRateMeter> meter_ = std::make_shared<DownloadRateMeter>();
};
// Kept for the application's life: leaving the update screen does not stop an install.
extern const state::NotifierProvider<UpdateInstallNotifier> updateInstallProvider;

// The failure of an error raised while an install ran (the installer's cancellation and
// permission errors excluded): its kind, the service client's network failures as network,
// its other failures as noInstaller, a file-system error as storage, anything else unknown.
UpdateFailure updateFailureOf(std::exception_ptr error);

// What the screens show of the state.
std::optional<double> downloadFraction(const UpdateInstallState& state);
std::optional<std::int64_t> downloadEta(const UpdateInstallState& state);  // seconds
std::string formatEta(const AppL& texts, double seconds);
std::string downloadDetailsLine(const AppL& texts, const UpdateInstallState& state);
std::string updateFailureText(const AppL& texts, std::optional<UpdateFailure> failure);

// The installer channel of platforms that have one; nothing answers it here, and no answer
// (or no messenger at all) counts as false.
inline constexpr const char* kInstallerChannel = "com.quorvane.app/installer";
async::Future<bool> installerCanInstall(engine::BinaryMessenger* messenger);
async::Future<bool> requestInstallSettings(engine::BinaryMessenger* messenger);
// The engine's messenger the installer channel goes through; none outside the engine.
extern const state::Provider<engine::BinaryMessenger*> installerMessengerProvider;

}  // namespace qv

QV_DATA_CLASS_HASH(qv::UpdateInstallState);
