#pragma once
// The installation's hardware id as it is kept on disk, and the checks every keeper of it
// shares. The settings-file repair at start-up and the device identity both build on these,
// so a rescued id and a resolved id go through the same file and the same form test.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/async/future.h"

namespace qv {

// A place that keeps the hardware id: a label for log lines, a read (none when it holds
// nothing; may fail) and a write (whether the value was kept; may fail).
class HwidStore {
 public:
  virtual ~HwidStore() = default;
  virtual std::string label() const = 0;
  virtual async::Future<std::optional<std::string>> read() = 0;
  virtual async::Future<bool> write(std::string id) = 0;
};

// The file "device_id" in a directory that is only known asynchronously (the data directory
// may still have to be resolved when the store is made).
class DeviceIdFileStore : public HwidStore {
 public:
  using DirectoryFn = std::function<async::Future<std::filesystem::path>()>;
  explicit DeviceIdFileStore(DirectoryFn directory) : directory_(std::move(directory)) {}

  std::string label() const override { return "file"; }
  async::Future<std::optional<std::string>> read() override;
  async::Future<bool> write(std::string id) override;

 private:
  DirectoryFn directory_;
};

inline constexpr std::string_view kDeviceIdFileName = "device_id";

// The trimmed content of "device_id"; none when the file is absent.
async::Future<std::optional<std::string>> readHwidFile(DeviceIdFileStore& store);
// Creates the directory with its parents, stages the id in "device_id.tmp" (flushed) and
// renames it over "device_id", so a reader sees the old or the new id, never a partial one.
async::Future<bool> writeHwidFile(DeviceIdFileStore& store, std::string id);

// "^[a-zA-Z0-9=-]{10,64}$"; false for none.
bool isHwidShaped(const std::optional<std::string_view>& text);
inline bool isHwidShaped(const std::optional<std::string>& text) {
  return text ? isHwidShaped(std::optional<std::string_view>(*text)) : false;
}

// How an id or token is shown in log lines: "<null>" for none or empty, "***" below seven
// characters, else the first three, "***" and the last three (characters, not bytes).
std::string maskSecret(const std::optional<std::string_view>& text);
inline std::string maskSecret(const std::optional<std::string>& text) {
  return text ? maskSecret(std::optional<std::string_view>(*text)) : maskSecret(std::optional<std::string_view>());
}

// The hardware id written in the raw bytes of a damaged settings file: the first quoted `key`
// (optionally behind "<storePrefix>.") with a quoted id-shaped value.
std::optional<std::string> salvageHwidFromPrefs(std::string_view bytes, std::string_view storePrefix, std::string_view key);

// True when every byte is 0, also for no bytes.
bool isAllZeroBytes(std::string_view bytes);

}  // namespace qv
