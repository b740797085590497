#pragma once
// The identity this installation presents to the service: a hardware id that stays the same
// across launches, kept in two independent stores that rebuild each other, plus the system
// and version facts the identity headers carry.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/async/alive_token.h"
#include "platform/async/future.h"
#include "platform/json/data_class.h"
#include "platform/state/state.h"
#include "service/device/device_info.h"
#include "service/device/id_file/device_id_file.h"
#include "shell/settings/prefs_access.h"

namespace qv {

struct DeviceDetails {
  std::optional<std::string> hwid;
  std::optional<std::string> osName;
  std::optional<std::string> osVersion;
  std::optional<std::string> model;
  std::optional<std::string> appVersion;
  bool operator==(const DeviceDetails&) const = default;
  std::size_t hash() const;
  std::string toString() const;
};

struct DerivedHwid {
  std::string id;          // 16 upper-case hexadecimal digits
  bool fromMachineId = false;
  bool operator==(const DerivedHwid&) const = default;
  std::size_t hash() const;
  std::string toString() const;
};

// A source of the derivation failed: "<source>: <error type>", as in "linux-info: FileError".
class HwidSourceFailure : public std::runtime_error {
 public:
  HwidSourceFailure(std::string source, std::string errorType)
      : std::runtime_error(source + ": " + errorType), source_(std::move(source)), errorType_(std::move(errorType)) {}
  const std::string& source() const { return source_; }
  const std::string& errorType() const { return errorType_; }

 private:
  std::string source_;
  std::string errorType_;
};

// The setting settings::persistentHwid of a settings store; a value that is not a text fails
// the read.
class PrefsHwidStore : public HwidStore {
 public:
  using StoreFn = std::function<async::Future<PrefsStorePtr>()>;
  explicit PrefsHwidStore(StoreFn store) : store_(std::move(store)) {}
  std::string label() const override { return "prefs"; }
  async::Future<std::optional<std::string>> read() override;
  async::Future<bool> write(std::string id) override;

 private:
  StoreFn store_;
};

// First 16 hexadecimal digits, upper-case, of SHA-256 over the text's UTF-8 bytes.
std::string shortSha256Hex(std::string_view text);

// From the machine id, else from "<ID>-<NAME>"; none when that text is empty. A failure of
// the system facts is raised as HwidSourceFailure("linux-info", …).
std::optional<DerivedHwid> derivePlatformHwid(DeviceInfoReader& info);

using HwidDerivation = std::function<std::optional<DerivedHwid>()>;
// The first id-shaped value of the stores (all are read), else a derived id; written back to
// every readable store that lacks it. A fallback id that no store kept is withheld (none).
async::Future<std::optional<std::string>> resolveHwid(HwidDerivation derive, std::vector<std::shared_ptr<HwidStore>> stores);

class DeviceIdentityService {
 public:
  using VersionFn = std::function<std::optional<std::string>()>;
  DeviceIdentityService(VersionFn appVersion, std::shared_ptr<DeviceInfoReader> info,
                        std::vector<std::shared_ptr<HwidStore>> stores);

  // One computation shared by concurrent and later callers; one that fails or yields no
  // hardware id is forgotten once it completes, so the next call resolves afresh.
  async::Future<DeviceDetails> deviceDetailsOnce();

 private:
  VersionFn appVersion_;
  std::shared_ptr<DeviceInfoReader> info_;
  std::vector<std::shared_ptr<HwidStore>> stores_;
  std::optional<async::Future<DeviceDetails>> pending_;
  std::uint64_t generation_ = 0;
  async::AliveToken alive_;
};

// The version text of the container's package information; none when it cannot be read or
// is empty.
std::optional<std::string> packageVersionOf(state::ProviderContainer& container);
// The process-wide settings key first, then "device_id" in the application-support directory.
std::vector<std::shared_ptr<HwidStore>> defaultHwidStores();

// The service over the default stores and the system's own facts; it lives as long as the
// container.
extern const state::Provider<std::shared_ptr<DeviceIdentityService>> deviceIdentityProvider;

}  // namespace qv

QV_DATA_CLASS_HASH(qv::DeviceDetails);
QV_DATA_CLASS_HASH(qv::DerivedHwid);
