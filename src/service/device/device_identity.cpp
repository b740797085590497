/*
 * Finds or makes the hardware id, spreads it over the stores, and joins it with system and version
 * facts. deviceDetailsOnce starts computeDeviceDetails, which asks resolveHwid for the id; that
 * reads the stores first and derives an id only when no stored value has the right shape. Failing
 * stores and facts are logged or skipped rather than passed on, so the details can be partial. The
 * service holds on to the computation so that callers share it.
 */
#include "service/device/device_identity.h"

#include <fmt/format.h>

#include "platform/crypto/crypto.h"
#include "platform/text/text.h"
#include "shell/log/app_log.h"
#include "shell/settings/app_dirs.h"
#include "shell/settings/error_type_name.h"
#include "shell/settings/package_info.h"
#include "shell/settings/setting_access.h"
#include "shell/settings/settings_list.h"

namespace qv {

std::size_t DeviceDetails::hash() const {
  return hashFields<DeviceDetails>(hwid, osName, osVersion, model, appVersion);
}

std::string DeviceDetails::toString() const {
  // The id goes out masked: these records end up in log lines.
  return DataString("DeviceDetails")
      .field("hwid", hwid ? std::optional<std::string>(maskSecret(hwid)) : std::nullopt)
      .field("osName", osName)
      .field("osVersion", osVersion)
      .field("model", model)
      .field("appVersion", appVersion)
      .str();
}

std::size_t DerivedHwid::hash() const { return hashFields<DerivedHwid>(id, fromMachineId); }

std::string DerivedHwid::toString() const {
  return DataString("DerivedHwid").field("id", maskSecret(std::optional<std::string>(id))).field("fromMachineId", fromMachineId).str();
}

// The store is asked for on each call, so constructing this object opens nothing. A failure to
// open it surfaces here as a failed read, which resolveHwid lists as unreadable.
async::Future<std::optional<std::string>> PrefsHwidStore::read() {
  auto storeFuture = store_();
  auto store = co_await storeFuture;
  co_return readSetting(*store, settings::persistentHwid);
}

async::Future<bool> PrefsHwidStore::write(std::string id) {
  auto storeFuture = store_();
  auto store = co_await storeFuture;
  auto writing = writeSetting(*store, settings::persistentHwid, std::move(id));
  co_return co_await writing;
}

std::string shortSha256Hex(std::string_view input) {
  const auto digest = crypto::sha256(crypto::asBytes(input));
  // The digest is 32 bytes, hence 64 digits; the 16 kept are its first 8 bytes.
  return qv::text::toUpperAscii(crypto::hexEncode(digest).substr(0, 16));
}

std::optional<DerivedHwid> derivePlatformHwid(DeviceInfoReader& reader) {
  OsInfo info;
  try {
    info = reader.osInfo();
  } catch (...) {
    // Any error is turned into one type that names the source, so resolveHwid can put a readable
    // reason in its log line.
    throw HwidSourceFailure("linux-info", errorTypeName(std::current_exception()));
  }
  // An empty machine id counts as missing. With ID "ubuntu" and NAME "Ubuntu" the text hashed is
  // then "ubuntu-Ubuntu".
  const bool fromMachineId = info.machineId && !info.machineId->empty();
  const std::string source = fromMachineId ? *info.machineId : info.id + "-" + info.name;
  if (source.empty()) return std::nullopt;
  return DerivedHwid{shortSha256Hex(source), fromMachineId};
}

namespace {

std::string joined(const std::vector<std::string>& parts) { return fmt::format("{}", fmt::join(parts, ", ")); }

struct StoreRead {
  std::shared_ptr<HwidStore> store;
  std::optional<std::string> value;
};

}  // namespace

// Works in three steps: read all stores, derive only if none gave a usable id, then write the id
// back where it is missing.
async::Future<std::optional<std::string>> resolveHwid(HwidDerivation derive,
                                                      std::vector<std::shared_ptr<HwidStore>> stores) {
  std::vector<std::string> unreadable;
  std::vector<StoreRead> readable;
  std::optional<std::string> candidate;
  std::string source;
  // The loop goes on after a candidate is found, because the write-back below needs to know what
  // each store holds.
  for (const auto& store : stores) {
    try {
      auto reading = store->read();
      auto value = co_await reading;
      readable.push_back({store, value});
      // The first well-shaped value wins. Malformed values and differing ids stay in `readable`
      // and are overwritten later: with A in the first store and B in the second, the second ends
      // up with A.
      if (!candidate && isHwidShaped(value)) {
        candidate = value;
        source = store->label();
      }
    } catch (...) {
      // A store that failed to read is not added to `readable`, so it is never written to and an
      // id it may still hold is not replaced.
      unreadable.push_back(store->label() + " (" + errorTypeName(std::current_exception()) + ")");
    }
  }

  bool derived = false;
  if (!candidate) {
    std::optional<DerivedHwid> made;
    std::optional<std::string> reason;
    try {
      made = derive();
    } catch (const HwidSourceFailure& failure) {
      reason = failure.what();
    } catch (...) {
      reason = errorTypeName(std::current_exception());
    }
    if (!made) {
      std::string message = "no HWID: nothing stored";
      if (!unreadable.empty()) message += ", unreadable: " + joined(unreadable);
      message += ", and the platform id could not be derived";
      if (reason) message += " (" + *reason + ")";
      message += " — subscription fetches go out without x-hwid";
      appLogWrite("hwid", message, AppLogLevel::error);
      co_return std::nullopt;
    }
    candidate = made->id;
    // This label also decides below whether an id that no store kept may be issued.
    source = made->fromMachineId ? "derived" : "derived-fallback";
    derived = true;
  }

  bool kept = false;
  std::vector<std::string> copied;
  for (const auto& entry : readable) {
    if (entry.value == candidate) {
      kept = true;
      continue;
    }
    try {
      auto writing = entry.store->write(*candidate);
      // A write that answers false counts as not kept, just like one that throws.
      if (co_await writing) {
        copied.push_back(entry.store->label());
        kept = true;
      }
    } catch (...) {
      // A store that refuses the id is skipped; the others may still keep it.
    }
  }

  // Only a fallback id is withheld. One derived from the machine id goes out even if no store took
  // it, as the same machine id gives the same hash next time.
  if (source == "derived-fallback" && !kept) {
    appLogWrite("hwid",
                "derived a fallback HWID but no store kept it — not issuing it, a second launch could derive a "
                "different one",
                AppLogLevel::error);
    co_return std::nullopt;
  }

  // Stays silent when a stored id was used, all stores could be read and nothing was copied, so an
  // ordinary launch adds no line.
  if (!unreadable.empty() || !copied.empty() || derived) {
    std::string message = "HWID " + maskSecret(candidate) + " from " + source;
    if (!copied.empty()) message += ", copied to " + joined(copied);
    if (!unreadable.empty()) message += ", unreadable: " + joined(unreadable);
    appLogWrite("hwid", message, unreadable.empty() ? AppLogLevel::info : AppLogLevel::warning);
  }
  co_return candidate;
}

namespace {

// The parameters are taken by value so that the coroutine's frame owns them; the work may still be
// running when the service that started it is gone.
async::Future<DeviceDetails> computeDeviceDetails(DeviceIdentityService::VersionFn appVersion,
                                                  std::shared_ptr<DeviceInfoReader> info,
                                                  std::vector<std::shared_ptr<HwidStore>> stores) {
  DeviceDetails details;
  try {
    details.appVersion = appVersion();
  } catch (...) {
    // A missing version is left out without a log line and does not stop the later steps.
    details.appVersion.reset();
  }

  auto warnStep = [](const std::string& step, const std::string& errorType) {
    appLogWrite("hwid",
                "device details incomplete: " + step + " failed (" + errorType +
                    ") — the subscription headers go out without it",
                AppLogLevel::warning);
  };

  bool failed = false;
  try {
    auto resolving = resolveHwid([info] { return derivePlatformHwid(*info); }, stores);
    // Getting no id is not a failure here: the system facts are still filled in. Only an exception
    // sets `failed` and skips them.
    details.hwid = co_await resolving;
  } catch (...) {
    details.hwid.reset();
    warnStep("hwid", errorTypeName(std::current_exception()));
    failed = true;
  }

  if (!failed) {
    try {
      const OsInfo& os = info->osInfo();
      details.model = os.name;
      details.osVersion = os.versionId;
      details.osName = "Linux";
    } catch (...) {
      warnStep("device-info", errorTypeName(std::current_exception()));
      failed = true;
    }
  }
  // The three system facts go out together or not at all, even if an error came halfway through
  // copying them. An id found earlier is kept.
  if (failed) {
    details.osName.reset();
    details.osVersion.reset();
    details.model.reset();
  }
  co_return details;
}

}  // namespace

DeviceIdentityService::DeviceIdentityService(VersionFn appVersion, std::shared_ptr<DeviceInfoReader> info,
                                             std::vector<std::shared_ptr<HwidStore>> stores)
    : appVersion_(std::move(appVersion)), info_(std::move(info)), stores_(std::move(stores)) {}

async::Future<DeviceDetails> DeviceIdentityService::deviceDetailsOnce() {
  if (pending_) return *pending_;
  auto computation = computeDeviceDetails(appVersion_, info_, stores_);
  // Stored before the callback is attached, so that a callback finding no id has something to
  // clear.
  pending_ = computation;
  const auto generation = ++generation_;
  computation.onComplete([this, alive = alive_.handle(), generation](const async::Future<DeviceDetails>& done) {
    // The alive check comes first because the comparison already reads a member. The generation
    // number keeps an older computation from clearing a newer one.
    if (!alive || generation != generation_) return;
    // Callers already holding the future still receive details without an id; only the next call
    // starts over.
    const bool keep = done.hasValue() && done.value().hwid && !done.value().hwid->empty();
    if (!keep) pending_.reset();
  });
  return computation;
}

std::optional<std::string> packageVersionOf(state::ProviderContainer& container) {
  try {
    auto version = container.read(packageInfoProvider).version;
    if (version.empty()) return std::nullopt;
    return version;
  } catch (...) {
    return std::nullopt;
  }
}

// Order matters: when the two stores hold different ids, the first one's is used and copied to the
// second.
std::vector<std::shared_ptr<HwidStore>> defaultHwidStores() {
  return {std::make_shared<PrefsHwidStore>([] { return processPrefsStore(); }),
          std::make_shared<DeviceIdFileStore>([] { return async::makeReady(appSupportDirectory()); })};
}

const state::Provider<std::shared_ptr<DeviceIdentityService>> deviceIdentityProvider =
    state::provider([](state::Ref& ref) {
  // The lambda keeps a plain pointer, so the service must not be asked for details once the
  // container is gone. The version is looked up when details are computed, not when the service is
  // made.
  auto* container = &ref.container();
  return std::make_shared<DeviceIdentityService>([container] { return packageVersionOf(*container); },
                                                 std::make_shared<DeviceInfoReader>(), defaultHwidStores());
});

}  // namespace qv
