/*
 * Joins the typed entries of the settings list to the store's calls by key. The type in the entry
 * picks the overload at compile time, and the overload picks the matching bool, int or string
 * call. A read falls back to the entry's default without storing it, and a write returns the
 * store's own future.
 */
#include "shell/settings/setting_access.h"

#include <utility>

namespace qv {

bool readSetting(const prefs::PrefsStore& store, const settings::Setting<settings::Flag>& entry) {
  // The default replaces only an empty result, so a stored false still wins over a default of
  // true.
  return store.getBool(entry.key).value_or(entry.defaultValue);
}

std::int64_t readSetting(const prefs::PrefsStore& store, const settings::Setting<settings::Number>& entry) {
  return store.getInt(entry.key).value_or(entry.defaultValue);
}

std::optional<std::int64_t> readSetting(const prefs::PrefsStore& store, const settings::Setting<settings::MaybeNumber>& entry) {
  if (auto stored = store.getInt(entry.key)) return stored;
  return entry.defaultValue;
}

std::string readSetting(const prefs::PrefsStore& store, const settings::Setting<settings::Text>& entry) {
  if (auto stored = store.getString(entry.key)) return std::move(*stored);
  return std::string(entry.defaultValue);
}

std::optional<std::string> readSetting(const prefs::PrefsStore& store, const settings::Setting<settings::MaybeText>& entry) {
  if (auto stored = store.getString(entry.key)) return stored;
  // The default is a view and does not convert to an owning optional by itself, so its text is
  // copied explicitly.
  if (entry.defaultValue) return std::string(*entry.defaultValue);
  return std::nullopt;
}

async::Future<bool> writeSetting(prefs::PrefsStore& store, const settings::Setting<settings::Flag>& entry, bool value) {
  return store.setBool(entry.key, value);
}

async::Future<bool> writeSetting(prefs::PrefsStore& store, const settings::Setting<settings::Number>& entry,
                                 std::int64_t value) {
  return store.setInt(entry.key, value);
}

// Takes a plain number, as the MaybeText overload takes a plain text: no overload here turns a key
// back to absent.
async::Future<bool> writeSetting(prefs::PrefsStore& store, const settings::Setting<settings::MaybeNumber>& entry,
                                 std::int64_t value) {
  return store.setInt(entry.key, value);
}

async::Future<bool> writeSetting(prefs::PrefsStore& store, const settings::Setting<settings::Text>& entry,
                                 std::string value) {
  return store.setString(entry.key, std::move(value));
}

async::Future<bool> writeSetting(prefs::PrefsStore& store, const settings::Setting<settings::MaybeText>& entry,
                                 std::string value) {
  return store.setString(entry.key, std::move(value));
}

}  // namespace qv
