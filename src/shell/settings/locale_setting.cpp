#include "shell/settings/locale_setting.h"

#include "shell/settings/prefs_access.h"

namespace qv {

async::Future<std::optional<std::string>> LocaleSetting::build() {
  auto pending = preferencesFor(ref());
  auto prefs = co_await pending;
  auto stored = prefs->getString(kStoredLocaleKey);
  if (stored && !stored->empty()) co_return stored;
  co_return std::nullopt;
}

}  // namespace qv
