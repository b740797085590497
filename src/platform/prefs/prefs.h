#pragma once
// The preferences store: one JSON map in one file, read once and then kept in memory; every
// change is persisted by writing the whole file again, atomically. Persists run one after
// another, each writing the newest state, so an older snapshot can never replace a newer one.
//
// Keys are given without the store's prefix; the file holds them as "<prefix>.<key>". Entries
// of the file without the prefix are kept as they are.
//
// Main thread only. Changes are visible to readers at once; the returned future tells
// whether the file took them.

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/async/future.h"

namespace qv::prefs {

// The file exists but cannot be read or is not a JSON map; the store does not open over it.
class PrefsError : public std::runtime_error {
 public:
  explicit PrefsError(const std::string& detail) : std::runtime_error("PrefsError: " + detail) {}
};

// The store is still being read: a start-up that did not wait for it hands this out meanwhile,
// and whoever asked is given the store once the read is done.
class PrefsStillLoading : public std::runtime_error {
 public:
  PrefsStillLoading() : std::runtime_error("PrefsStillLoading: the settings file is still being read") {}
};

inline bool isStillLoading(const std::exception_ptr& error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const PrefsStillLoading&) {
    return true;
  } catch (...) {
    return false;  // any other failure is not this one
  }
  return false;
}

// A typed read found a value of another type under the key.
class PrefsTypeError : public std::runtime_error {
 public:
  PrefsTypeError(const std::string& key, const std::string& expected)
      : std::runtime_error("PrefsTypeError: " + key + " is not a " + expected) {}
};

struct PrefsOptions {
  // Runs right before a persist's rename, on the writer's thread; a throw fails that persist
  // and leaves the previous file in place. For tests of interrupted writes.
  std::function<void(const std::filesystem::path& staged)> beforeRename;
};

class PrefsStore {
 public:
  // Reads the file off the main thread and opens the store over it. A missing file is an
  // empty store (created at the first persist, its folder with mode 0700). Fails with
  // PrefsError when the file cannot be read or is not a JSON map.
  static async::Future<std::shared_ptr<PrefsStore>> open(std::filesystem::path file, std::string keyPrefix,
                                                         PrefsOptions options = {});
  // The same, reading on the calling thread.
  static std::shared_ptr<PrefsStore> openNow(std::filesystem::path file, std::string keyPrefix,
                                             PrefsOptions options = {});

  ~PrefsStore();
  PrefsStore(const PrefsStore&) = delete;
  PrefsStore& operator=(const PrefsStore&) = delete;

  const std::filesystem::path& file() const;
  const std::string& keyPrefix() const;

  bool contains(std::string_view key) const;
  // Keys (without the prefix) that the store holds.
  std::set<std::string> keys() const;

  // None when the key is absent; PrefsTypeError when it holds another type. A double read of
  // a whole number is the number.
  std::optional<bool> getBool(std::string_view key) const;
  std::optional<std::int64_t> getInt(std::string_view key) const;
  std::optional<double> getDouble(std::string_view key) const;
  std::optional<std::string> getString(std::string_view key) const;
  std::optional<std::vector<std::string>> getStringList(std::string_view key) const;

  // Each completes with true once the change is in the file, false when that persist failed
  // (the change stays in memory and goes out with the next persist).
  async::Future<bool> setBool(std::string_view key, bool value);
  async::Future<bool> setInt(std::string_view key, std::int64_t value);
  // Not-a-number and infinities have no JSON form: rejected with std::invalid_argument.
  async::Future<bool> setDouble(std::string_view key, double value);
  async::Future<bool> setString(std::string_view key, std::string value);
  async::Future<bool> setStringList(std::string_view key, std::vector<std::string> value);
  async::Future<bool> remove(std::string_view key);
  // Removes every key of this store's prefix.
  async::Future<bool> clear();

  // Completes when every persist asked for so far has finished.
  async::Future<void> whenPersisted() const;

  struct Core;

 private:
  explicit PrefsStore(std::shared_ptr<Core> core);
  std::shared_ptr<Core> core_;
};

}  // namespace qv::prefs
