/*
 * Selects from the settings table the keys that one sign-out step clears, for the settings file or
 * the keyring.
 */
#include "shell/settings/settings_list.h"

namespace qv::settings {

namespace {

std::vector<std::string> keysWipedBy(WipeStep step, bool inKeyring) {
  std::vector<std::string> keys;
  for (const auto& entry : kStoredSettings) {
    // A kept entry has an empty wipedBy, which equals no step.
    if (entry.wipedBy == step && (entry.kind == SettingKind::keyring) == inKeyring) keys.emplace_back(entry.key);
  }
  return keys;
}

}  // namespace

std::vector<std::string> fileKeysWipedBy(WipeStep step) { return keysWipedBy(step, false); }

std::vector<std::string> keyringEntriesWipedBy(WipeStep step) { return keysWipedBy(step, true); }

}  // namespace qv::settings
