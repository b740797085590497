/*
 * Decides whether desktop notifications can be used and hands texts to a DesktopNotifier. The
 * set-up probes for a bus and then initialises the notifier; unless the service is destroyed
 * meanwhile, it ends with initialised_ or givenUp_ set, and either makes later set-up calls return
 * at once. A notification asked for before that is dropped, a later one gets a new id and the
 * current action label. Failures of the notifier are logged and not passed to the caller. The
 * providers at the end wire up the real notifier, bus probe and icon path.
 */
#include "desktop/notifications/local_notifications.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/async/microtask.h"
#include "shell/log/app_log.h"
#include "shell/log/best_effort.h"

namespace qv {

namespace {

// Taking values modulo this keeps ids within 0 to 2147483647, the non-negative range of int32.
constexpr std::int64_t kIdSpace = 2147483648LL;  // 2^31

// Null, empty and all-blank values give the same empty result, so callers treat an unset variable
// like a blank one.
std::string trimmed(const char* value) {
  if (!value) return {};
  std::string text(value);
  const auto first = text.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n\f\v");
  return text.substr(first, last - first + 1);
}

// Only looks at the path, following symbolic links; it does not try to connect.
bool isBusSocket(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

// The digits of a line "Uid:<blanks><digits>...", none for any other line.
std::optional<std::string> uidOfStatusLine(std::string_view line) {
  constexpr std::string_view prefix = "Uid:";
  if (line.substr(0, prefix.size()) != prefix) return std::nullopt;
  std::size_t at = prefix.size();
  const std::size_t blanksFrom = at;
  while (at < line.size() && std::isspace(static_cast<unsigned char>(line[at]))) ++at;
  // At least one blank is required. "Uid:\t1000\t1001" gives "1000", the first of the ids on the
  // line.
  if (at == blanksFrom) return std::nullopt;
  const std::size_t digitsFrom = at;
  while (at < line.size() && std::isdigit(static_cast<unsigned char>(line[at]))) ++at;
  if (at == digitsFrom) return std::nullopt;
  return std::string(line.substr(digitsFrom, at - digitsFrom));
}

// The pointer must hold an exception, as rethrowing a null one is undefined.
std::string errorText(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

}  // namespace

bool hasSessionBus(const SessionBusPlaces& places) {
  // A non-blank address is enough; it is not parsed or tried.
  if (!trimmed(std::getenv("DBUS_SESSION_BUS_ADDRESS")).empty()) return true;
  const std::string runtime = trimmed(std::getenv("XDG_RUNTIME_DIR"));
  // A runtime folder without a bus is no final answer; the search goes on with the uid's folder.
  if (!runtime.empty() && isBusSocket(runtime + "/bus")) return true;
  try {
    std::ifstream status(places.procStatus);
    if (!status) return false;
    std::string line;
    while (std::getline(status, line)) {
      // The first line with a readable uid decides; a Uid line without digits is passed over.
      if (auto uid = uidOfStatusLine(line)) return isBusSocket(places.runUser + "/" + *uid + "/bus");
    }
  } catch (...) {
    noteDropped(kNotificationsLogTag, "find the session bus from the process status", std::current_exception());
  }
  return false;
}

std::int32_t nextNotificationIdAfter(std::int64_t nowMs, std::int32_t last) {
  // In C++ the remainder of a negative number is negative, so the modulus is added and taken
  // again: a time of -1 gives 2147483647.
  const std::int64_t candidate = ((nowMs % kIdSpace) + kIdSpace) % kIdSpace;
  if (candidate > last) return static_cast<std::int32_t>(candidate);
  // The sum is done in 64 bits because last may be 2147483647; adding one then gives 2^31, which
  // wraps to 0.
  return static_cast<std::int32_t>((static_cast<std::int64_t>(last) + 1) % kIdSpace);
}

std::int32_t nextNotificationId() {
  // Shared by all services in the process and not synchronised, so calls must come from one
  // thread.
  static std::int32_t last = 0;
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  last = nextNotificationIdAfter(now, last);
  return last;
}

LocalNotificationService::LocalNotificationService(std::shared_ptr<DesktopNotifier> notifier,
                                                   std::function<bool()> busProbe, std::string iconPath)
    : notifier_(std::move(notifier)), busProbe_(std::move(busProbe)), iconPath_(std::move(iconPath)) {}

async::Future<void> LocalNotificationService::initLocalNotifications(std::optional<std::string> defaultActionName) {
  // Stored before the early returns, so a new label counts even after the set-up has finished or
  // been given up.
  if (defaultActionName && !defaultActionName->empty()) actionLabel_ = *defaultActionName;
  if (initialised_ || givenUp_) return async::makeReady();
  if (setUpInFlight_) return *setUpInFlight_;
  auto setUp = setUpLocalNotifications();
  // A set-up that ended without waiting, as it does without a bus, has nothing for later callers
  // to share.
  if (setUp.isReady()) return setUp;
  setUpInFlight_ = setUp;
  auto alive = alive_.handle();
  // The callback may run after the service is gone, so the token is checked before the member is
  // touched.
  setUp.onComplete([this, alive](const async::Future<void>&) {
    if (alive) setUpInFlight_.reset();
  });
  return setUp;
}

async::Future<void> LocalNotificationService::setUpLocalNotifications() {
  auto alive = alive_.handle();
  const bool bus = busProbe_ ? busProbe_() : false;
  if (!bus) {
    givenUp_ = true;
    appLogWrite(kNotificationsLogTag, kNoSessionBusWarning, AppLogLevel::warning);
    co_return;
  }
  // The notifier keeps this callback and the service keeps the notifier, so a strong reference
  // would be a cycle. A service not owned by a shared_ptr gets an empty weak pointer and no
  // activations.
  auto responder = [weak = weak_from_this()](const std::optional<std::string>& payload) {
    if (auto self = weak.lock()) self->onNotificationResponse(payload);
  };
  std::exception_ptr failure;
  try {
    auto initialising = notifier_->initialise(DesktopNotificationSettings{actionLabel_, iconPath_, false}, responder);
    co_await initialising;
  } catch (...) {
    failure = std::current_exception();
  }
  // The service may have been destroyed during the wait, so this comes before any member is
  // written. That is why the failure is stored first and handled afterwards.
  if (!alive) co_return;
  if (failure) {
    givenUp_ = true;
    appLogWrite(kNotificationsLogTag, "local notifications init failed: " + errorText(failure), AppLogLevel::error);
    co_return;
  }
  initialised_ = true;
}

async::Future<void> LocalNotificationService::showDesktopNotification(std::string body,
                                                                      std::optional<std::string> label,
                                                                      std::optional<std::string> payload,
                                                                      std::string title) {
  // The label stays for later notifications, even when this one is dropped.
  if (label && !label->empty()) actionLabel_ = *label;
  if (!initialised_) return async::makeReady();
  const std::int32_t id = nextNotificationId();
  // Recorded before the attempt, so a show that fails also changes it.
  lastShownId_ = id;
  return showNow(id, std::move(title), std::move(body), std::move(payload));
}

// Uses no member after the wait, so unlike the set-up it needs no alive check.
async::Future<void> LocalNotificationService::showNow(std::int32_t id, std::string title, std::string body,
                                                      std::optional<std::string> payload) {
  DesktopNotificationDetails details;
  details.defaultActionLabel = actionLabel_;
  try {
    auto showing = notifier_->show(id, std::move(title), std::move(body), details, std::move(payload));
    co_await showing;
  } catch (...) {
    appLogWrite(kNotificationsLogTag, "local notification not shown: " + errorText(std::current_exception()),
                AppLogLevel::error);
  }
}

void LocalNotificationService::onNotificationResponse(const std::optional<std::string>& payload) {
  // Without a payload there is nothing to open; an empty one counts as none.
  if (!payload || payload->empty() || !tapHandler_) return;
  tapHandler_(*payload);
}

std::string installedAssetFolder() {
  std::error_code error;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
  // This fallback is relative to the working directory. An icon path built on it cannot become a
  // URI, so the notification goes out without an icon.
  if (error) return "data/" QV_ASSET_FOLDER;
  return (exe.parent_path() / "data" / QV_ASSET_FOLDER).string();
}

std::shared_ptr<LocalNotificationService> buildLocalNotificationService(state::Ref& ref) {
  auto service = std::make_shared<LocalNotificationService>(ref.read(desktopNotifierProvider),
                                                            ref.read(sessionBusProbeProvider),
                                                            ref.read(notificationIconPathProvider));
  // The weak pointer lets a service dropped before the microtask runs disappear without a set-up.
  async::scheduleMicrotask([weak = std::weak_ptr<LocalNotificationService>(service)] {
    if (auto s = weak.lock()) s->initLocalNotifications().detach();
  });
  return service;
}

const state::Provider<std::shared_ptr<DesktopNotifier>> desktopNotifierProvider = state::provider(
    [](state::Ref&) -> std::shared_ptr<DesktopNotifier> { return std::make_shared<DbusDesktopNotifier>(); });

// Reading the provider only hands out the function; the environment is examined when the set-up
// calls it.
const state::Provider<std::function<bool()>> sessionBusProbeProvider =
    state::provider([](state::Ref&) -> std::function<bool()> { return [] { return hasSessionBus(); }; });

const state::Provider<std::string> notificationIconPathProvider =
    state::provider([](state::Ref&) { return installedAssetFolder() + "/" + kAppIconAsset; });

const state::Provider<std::shared_ptr<LocalNotificationService>> localNotificationServiceProvider =
    state::provider(buildLocalNotificationService);

}  // namespace qv
