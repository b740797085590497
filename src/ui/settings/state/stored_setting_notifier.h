#pragma once
// The common protocol of a setting held by a notifier: it loads its value from the settings
// store the first time it is read, shows a new value at once when a control changes it, and
// then writes it back. The notifiers are the only writers of their keys.
//
//   class AutoFailoverSetting final : public BoolSettingNotifier {
//    public:
//     AutoFailoverSetting() : BoolSettingNotifier("quor.auto_failover", false) {}
//   };
//   inline const auto autoFailoverEnabledProvider = state::asyncNotifierProvider<AutoFailoverSetting>();
//   ...
//   container.read(autoFailoverEnabledProvider.notifier())->setBoolSetting(true);  // shown at once
//
// While a write is in flight, a reload answers the value being written rather than the stored
// one; a second write with another value keeps its own value pending until it finishes. A write
// that fails is not caught: the published value stays the new one and so does the pending value.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/async/future.h"
#include "platform/prefs/prefs.h"
#include "platform/state/state.h"
#include "shell/settings/prefs_access.h"

namespace qv {

// T is read from and written to the store by a codec: a struct with
//   static std::optional<T> read(const prefs::PrefsStore&, std::string_view key);
//   static async::Future<bool> write(prefs::PrefsStore&, std::string_view key, const T& value);
template <class T, class Codec>
class StoredSettingNotifier : public state::AsyncNotifier<T> {
 public:
  StoredSettingNotifier(std::string_view key, T defaultValue) : key_(key), default_(std::move(defaultValue)) {}

  async::Future<T> build() override { return loadSetting(); }

  // The stored value under the key, else the default; the value being written while a write is
  // in flight.
  async::Future<T> loadSetting() {
    auto alive = this->aliveHandle();
    auto pendingPrefs = preferencesFor(this->ref());
    auto store = co_await pendingPrefs;
    if (pending_) co_return *pending_;
    if (!alive) co_return default_;
    co_return Codec::read(*store, key_).value_or(default_);
  }

  // Publishes the value at once, then stores it.
  async::Future<void> setSetting(T value) {
    pending_ = value;
    this->setState(state::AsyncValue<T>::data(value));
    auto alive = this->aliveHandle();
    auto pendingPrefs = preferencesFor(this->ref());
    auto store = co_await pendingPrefs;
    auto pendingWrite = Codec::write(*store, key_, value);
    co_await pendingWrite;
    if (alive && pending_ == value) pending_.reset();
  }

  // The value shown now; none while it loads or after a failed load.
  std::optional<T> currentValue() const {
    const auto& s = this->state();
    if (s.hasData()) return s.value();
    return std::nullopt;
  }

  std::string_view key() const { return key_; }
  const T& defaultValue() const { return default_; }
  const std::optional<T>& pending() const { return pending_; }

 private:
  std::string key_;
  T default_;
  std::optional<T> pending_;
};

struct BoolSettingCodec {
  static std::optional<bool> read(const prefs::PrefsStore& store, std::string_view key) { return store.getBool(key); }
  static async::Future<bool> write(prefs::PrefsStore& store, std::string_view key, bool value) {
    return store.setBool(key, value);
  }
};

// The base of the boolean settings: each subclass fixes its key and its default.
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
