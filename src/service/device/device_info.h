#pragma once
// The operating system facts that identify this machine towards the service: the
// distribution's name, id and version from os-release (lsb-release as the older fallback) and
// the machine id.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/json/data_class.h"

namespace qv {

struct OsInfo {
  std::string name = "Linux";              // NAME of os-release
  std::string id = "linux";                // ID of os-release, else DISTRIB_ID of lsb-release
  std::optional<std::string> versionId;    // VERSION_ID, else DISTRIB_RELEASE
  std::optional<std::string> machineId;    // trimmed /etc/machine-id
  bool operator==(const OsInfo&) const = default;
  std::size_t hash() const;
  std::string toString() const;
};

// The value of KEY in a shell-style KEY=value file (os-release, lsb-release): quotes removed
// and backslash escapes inside double quotes resolved; none when the key is absent.
std::optional<std::string> osReleaseValue(std::string_view content, std::string_view key);

// Reads the facts under a root directory ("/" on a real system, a fixture folder in tests)
// once and keeps them. A file that exists but cannot be read fails the read (files::FileError);
// the next call tries again. An unreadable machine id is only left out.
class DeviceInfoReader {
 public:
  explicit DeviceInfoReader(std::filesystem::path root = "/") : root_(std::move(root)) {}
  const OsInfo& osInfo();

 private:
  std::filesystem::path root_;
  std::optional<OsInfo> kept_;
};

}  // namespace qv

QV_DATA_CLASS_HASH(qv::OsInfo);
