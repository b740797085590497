#include "features/support/state/support_draft.h"

#include "platform/text/text.h"
#include "shell/settings/prefs_access.h"
#include "shell/settings/setting_access.h"

namespace qv {

namespace {

std::uint64_t& draftEpoch() {
  static std::uint64_t epoch = 0;
  return epoch;
}

}  // namespace

std::uint64_t supportDraftEpoch() { return draftEpoch(); }

async::Future<std::string> loadSupportDraft(state::ProviderContainer& container) {
  try {
    auto opening = preferencesFor(container);
    const PrefsStorePtr store = co_await opening;
    co_return readSetting(*store, settings::supportDraft);
  } catch (...) {
    // A draft that cannot be read is no draft; the composer starts empty.
  }
  co_return std::string();
}

async::Future<void> saveSupportDraft(state::ProviderContainer& container, std::string text) {
  try {
    auto opening = preferencesFor(container);
    const PrefsStorePtr store = co_await opening;
    if (text::trim(text).empty()) {
      auto removing = store->remove(settings::supportDraft.key);
      co_await removing;
    } else {
      auto writing = writeSetting(*store, settings::supportDraft, std::move(text));
      co_await writing;
    }
  } catch (...) {
    // The draft is a convenience: a store that refuses it loses only the unsent text.
  }
}

async::Future<void> clearSupportDraft(state::ProviderContainer& container) {
  ++draftEpoch();
  auto removing = saveSupportDraft(container, std::string());
  co_await removing;
}

}  // namespace qv
