/*
 * Holds the chosen UI language as asynchronous state over one settings key. Loading reads the key,
 * while a change is published first and stored afterwards.
 */
#include "shell/settings/locale_setting.h"

#include "platform/intl/intl.h"
#include "shell/settings/prefs_access.h"
#include "shell/settings/setting_access.h"
#include "shell/settings/settings_list.h"

namespace qv {

async::Future<std::optional<std::string>> LocaleSetting::build() {
  auto pending = preferencesFor(ref());
  auto prefs = co_await pending;
  auto stored = readSetting(*prefs, settings::locale);
  // An empty stored text counts as no choice, just like an absent key.
  if (stored && !stored->empty()) co_return stored;
  co_return std::nullopt;
}

async::Future<void> LocaleSetting::setLocale(std::optional<std::string> language) {
  // Emptiness is settled before the code is normalised, so "" takes the path that removes the key.
  if (language && language->empty()) language.reset();
  if (language) language = intl::languageOf(*language);
  // Published ahead of the first suspension, so a reader sees the choice before the write has
  // finished.
  setState(state::AsyncValue<std::optional<std::string>>::data(language));
  try {
    auto pendingPrefs = preferencesFor(ref());
    auto prefs = co_await pendingPrefs;
    auto storing = language ? writeSetting(*prefs, settings::locale, *language) : prefs->remove(settings::locale.key);
    co_await storing;
  } catch (...) {
    // The language already shows; not remembering it for the next start is not worth a message.
  }
}

const state::AsyncNotifierProvider<LocaleSetting> localeSettingProvider = state::asyncNotifierProvider<LocaleSetting>();

}  // namespace qv
