#pragma once
// The application's access to its one settings store: the process-wide instance, the bounded
// wait for it at start, and the provider through which the root container hands it on.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/async/clock.h"
#include "platform/async/future.h"
#include "platform/prefs/prefs.h"
#include "platform/state/state.h"

namespace qv {

using PrefsStorePtr = std::shared_ptr<prefs::PrefsStore>;

// The store's own prefix in the file ("qv." before every listed key); the application never
// sees it.
inline constexpr std::string_view kPrefsKeyPrefix = "qv";
inline constexpr std::string_view kPrefsFileName = "shared_preferences.json";
// How long the start-up waits for the store before it goes on without it.
inline constexpr std::chrono::milliseconds kPrefsOpenTimeout{400};

// "shared_preferences.json" in the application-support directory.
std::filesystem::path prefsFilePath();

// The process-wide store, loaded once: every caller gets the same instance and, while it
// loads, the same pending load. A load that failed is forgotten, so the next caller tries
// again instead of the whole run going without settings.
async::Future<PrefsStorePtr> processPrefsStore();

// The process-wide store, waited for at most 400 ms on the clock; none on the time-out or any
// error. The load itself goes on after a time-out, so later readers still get the store.
async::Future<std::optional<PrefsStorePtr>> openPrefsStore(async::Clock& clock = async::currentClock());

// What the root container sets to the store that openPrefsStore gave; none by itself.
extern const state::Provider<std::optional<std::shared_ptr<prefs::PrefsStore>>> preferencesOverrideProvider;

// The store held by preferencesOverrideProvider while the reference is alive, else the
// process-wide store. Every reader and writer of a setting goes through it.
async::Future<PrefsStorePtr> preferencesFor(state::Ref& ref);
async::Future<PrefsStorePtr> preferencesFor(state::ProviderContainer& container);

// preferencesFor(container) for work that may outlive the provider that `ref` builds (a cache's
// write still running at shutdown): once that provider is disposed, with its container, the
// store is no longer looked up there and the future fails instead.
std::function<async::Future<PrefsStorePtr>()> preferencesAccessFor(state::Ref& ref);

// Tests only: forgets the process-wide store; a loader replaces the file-backed one (none
// puts the default back).
using PrefsStoreLoader = std::function<async::Future<PrefsStorePtr>()>;
void resetPrefsStoreForTests(PrefsStoreLoader loader = {});

}  // namespace qv
