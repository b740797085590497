#pragma once
// A listed setting read from and written to the settings store by its entry, so that its key,
// the type of its value and its default come from the list alone:
//
//   const bool minimized = readSetting(*store, settings::startMinimized);  // false when absent
//   auto writing = writeSetting(*store, settings::activeSubscriptionId, id);
//
// A read gives the stored value, else the entry's default; a value of another type under the key
// fails it with prefs::PrefsTypeError, as the store's own reads do. A write completes with
// whether the file took it.

#include <cstdint>
#include <optional>
#include <string>

#include "platform/async/future.h"
#include "platform/prefs/prefs.h"
#include "shell/settings/settings_list.h"

namespace qv {

bool readSetting(const prefs::PrefsStore& store, const settings::Setting<settings::Flag>& entry);
std::int64_t readSetting(const prefs::PrefsStore& store, const settings::Setting<settings::Number>& entry);
std::optional<std::int64_t> readSetting(const prefs::PrefsStore& store, const settings::Setting<settings::MaybeNumber>& entry);
std::string readSetting(const prefs::PrefsStore& store, const settings::Setting<settings::Text>& entry);
std::optional<std::string> readSetting(const prefs::PrefsStore& store, const settings::Setting<settings::MaybeText>& entry);

async::Future<bool> writeSetting(prefs::PrefsStore& store, const settings::Setting<settings::Flag>& entry, bool value);
async::Future<bool> writeSetting(prefs::PrefsStore& store, const settings::Setting<settings::Number>& entry,
                                 std::int64_t value);
async::Future<bool> writeSetting(prefs::PrefsStore& store, const settings::Setting<settings::MaybeNumber>& entry,
                                 std::int64_t value);
async::Future<bool> writeSetting(prefs::PrefsStore& store, const settings::Setting<settings::Text>& entry,
                                 std::string value);
async::Future<bool> writeSetting(prefs::PrefsStore& store, const settings::Setting<settings::MaybeText>& entry,
                                 std::string value);

}  // namespace qv
