#pragma once
// The common protocol of a setting held by a notifier: it loads its value from the settings
// store the first time it is read, shows a new value at once when a control changes it, and
// then writes it back. The notifiers are the only writers of their keys.
//
//   class AutoFailoverSetting final : public BoolSettingNotifier {
//    public:
//     AutoFailoverSetting() : BoolSettingNotifier(settings::autoFailover) {}  // its key and default
//   };
//   inline const auto autoFailoverEnabledProvider = state::asyncNotifierProvider<AutoFailoverSetting>();
//   ...
//   container.read(autoFailoverEnabledProvider.notifier())->setBoolSetting(true);  // shown at once
//
// While a write is in flight, a reload answers the value being written rather than the stored
// one; a second write with another value keeps its own value pending until it finishes. Writes
// are not queued here: the store applies them in call order and persists its newest state, so
// on-then-off ends off in memory and in the file.
//
// A write the file did not take is undone rather than left on screen as if it had been saved:
// unless a later write has taken over, the key gets back what it held before, that value is
// shown again, the pending value is cleared, and the failure goes to the uncaught-error path.
//
// StoredSetting is the protocol itself, apart from where the value is shown and where the store
// comes from, so that a setting owned by a service outside the state container (the geo
// database updater's switch) follows the same rules as the notifiers of the container.

#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "platform/async/alive_token.h"
#include "platform/async/future.h"
#include "platform/async/microtask.h"
#include "platform/prefs/prefs.h"
#include "platform/state/state.h"
#include "shell/settings/prefs_access.h"
#include "shell/settings/settings_list.h"

namespace qv {

// The settings file did not take a setting's new value.
class SettingWriteError : public std::runtime_error {
 public:
  explicit SettingWriteError(std::string_view key)
      : std::runtime_error("the setting " + std::string(key) + " could not be stored") {}
};

// T is read from and written to the store by a codec: a struct with
//   using Entry = settings::Setting<...>;      // the list's entry type it stores T as
//   static T defaultOf(const Entry& entry);    // T of the entry's default
//   static std::optional<T> read(const prefs::PrefsStore&, std::string_view key);
//   static async::Future<bool> write(prefs::PrefsStore&, std::string_view key, const T& value);
template <class T, class Codec>
class StoredSetting {
 public:
  using Entry = typename Codec::Entry;
  explicit StoredSetting(const Entry& entry) : key_(entry.key), default_(Codec::defaultOf(entry)) {}
  StoredSetting(const StoredSetting&) = delete;
  StoredSetting& operator=(const StoredSetting&) = delete;
  virtual ~StoredSetting() = default;

  // The stored value under the key, else the default; the value being written while a write is
  // in flight. A value of another type under the key fails the load and is left as it is.
  async::Future<T> loadSetting() {
    auto alive = settingAlive();
    auto pendingPrefs = openSettingStore();
    auto store = co_await pendingPrefs;
    if (pending_) co_return *pending_;
    if (!alive) co_return default_;
    co_return Codec::read(*store, key_).value_or(default_);
  }

  // Publishes the value at once, then stores it.
  async::Future<void> setSetting(T value) {
    const std::optional<T> shownBefore = currentValue();
    pending_ = value;
    publishSetting(value);
    auto alive = settingAlive();
    auto pendingPrefs = openSettingStore();
    auto store = co_await pendingPrefs;
    const bool hadKey = store->contains(key_);
    std::optional<T> before;
    bool beforeReadable = true;
    try {
      if (hadKey) before = Codec::read(*store, key_);
    } catch (...) {
      beforeReadable = false;  // another type under the key: never replaced by a removal
    }
    std::exception_ptr failure;
    try {
      auto pendingWrite = Codec::write(*store, key_, value);
      const bool persisted = co_await pendingWrite;
      if (!persisted) failure = std::make_exception_ptr(SettingWriteError(key_));
    } catch (...) {
      failure = std::current_exception();
    }
    if (!alive) co_return;
    const bool stillOurs = pending_ == value;
    if (stillOurs) pending_.reset();
    if (!failure) {
      afterStored(value);
      co_return;
    }
    // A later write with another value owns the key and the screen now.
    if (stillOurs) {
      if (beforeReadable && readQuietly(*store) == std::optional<T>(value)) {
        if (!hadKey) {
          store->remove(key_).detach();
        } else if (before) {
          Codec::write(*store, key_, *before).detach();
        }
      }
      onWriteFailed(value, shownBefore, before, failure);
    }
  }

  // The value shown now; none while it loads or after a failed load.
  virtual std::optional<T> currentValue() const = 0;

  std::string_view key() const { return key_; }
  const T& defaultValue() const { return default_; }
  const std::optional<T>& pending() const { return pending_; }

 protected:
  // Where the store comes from, where the value is shown, and whether the owner still lives.
  virtual async::Future<PrefsStorePtr> openSettingStore() = 0;
  virtual void publishSetting(const T& value) = 0;
  virtual async::AliveHandle settingAlive() const = 0;

  // After the file took the value.
  virtual void afterStored(const T& /*value*/) {}
  // After the file refused `value` and nothing newer was asked for: shows what the key holds
  // again and hands the failure to the uncaught-error path.
  virtual void onWriteFailed(const T& /*value*/, const std::optional<T>& /*shownBefore*/,
                             const std::optional<T>& storedBefore, std::exception_ptr failure) {
    publishSetting(storedBefore.value_or(default_));
    async::reportUncaughtError(failure);
  }

 private:
  std::optional<T> readQuietly(const prefs::PrefsStore& store) const {
    try {
      return Codec::read(store, key_);
    } catch (...) {
      return std::nullopt;
    }
  }

  std::string key_;
  T default_;
  std::optional<T> pending_;
};

// A stored setting held by the state container: its state is the value, loaded by build().
template <class T, class Codec>
class StoredSettingNotifier : public state::AsyncNotifier<T>, public StoredSetting<T, Codec> {
 public:
  explicit StoredSettingNotifier(const typename Codec::Entry& entry) : StoredSetting<T, Codec>(entry) {}

  async::Future<T> build() override { return this->loadSetting(); }

  std::optional<T> currentValue() const override {
    const auto& s = this->state();
    if (s.hasData()) return s.value();
    return std::nullopt;
  }

 protected:
  async::Future<PrefsStorePtr> openSettingStore() override { return preferencesFor(this->ref()); }
  void publishSetting(const T& value) override { this->setState(state::AsyncValue<T>::data(value)); }
  async::AliveHandle settingAlive() const override { return this->aliveHandle(); }
};

struct BoolSettingCodec {
  using Entry = settings::Setting<settings::Flag>;
  static bool defaultOf(const Entry& entry) { return entry.defaultValue; }
  static std::optional<bool> read(const prefs::PrefsStore& store, std::string_view key) { return store.getBool(key); }
  static async::Future<bool> write(prefs::PrefsStore& store, std::string_view key, bool value) {
    return store.setBool(key, value);
  }
};

// The base of the boolean settings: each subclass names its entry of the settings list.
class BoolSettingNotifier : public StoredSettingNotifier<bool, BoolSettingCodec> {
 public:
  using StoredSettingNotifier::StoredSettingNotifier;
  async::Future<bool> loadBoolSetting() { return loadSetting(); }
  async::Future<void> setBoolSetting(bool value) { return setSetting(value); }
};

// Publishes the value at once as the setting's current value, then stores it under its key.
inline async::Future<void> setBoolSetting(BoolSettingNotifier& notifier, bool value) {
  return notifier.setBoolSetting(value);
}

}  // namespace qv
