#pragma once
// The stored UI language that the root and the tab shell read: a language code, or none to
// follow the system.

#include <optional>
#include <string>

#include "platform/async/future.h"
#include "platform/state/state.h"

namespace qv {

class LocaleSetting : public state::AsyncNotifier<std::optional<std::string>> {
 public:
  async::Future<std::optional<std::string>> build() override;
  // Shows the choice at once; then none removes the key and a language stores its code in
  // current form ("iw" is stored as "he", "ru_RU" as "ru"). A store that fails is ignored: the choice stays.
  async::Future<void> setLocale(std::optional<std::string> language);
};

extern const state::AsyncNotifierProvider<LocaleSetting> localeSettingProvider;

}  // namespace qv
