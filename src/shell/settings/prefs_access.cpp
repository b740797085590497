/*
 * Shares one pending or finished store load across the process and hands it to readers. A store
 * held by preferencesOverrideProvider comes first; otherwise preferencesFor falls back to
 * processPrefsStore, which starts a load only when none is kept or the kept one failed.
 */
#include "shell/settings/prefs_access.h"

#include "platform/async/timer.h"
#include "shell/settings/app_dirs.h"

namespace qv {

namespace {

struct ProcessStore {
  PrefsStoreLoader loader;
  std::optional<async::Future<PrefsStorePtr>> load;
  std::uint64_t generation = 0;
};

ProcessStore& processStore() {
  static ProcessStore store;
  return store;
}

async::Future<PrefsStorePtr> defaultLoad() {
  return prefs::PrefsStore::open(prefsFilePath(), std::string(kPrefsKeyPrefix));
}

}  // namespace

std::filesystem::path prefsFilePath() { return appSupportDirectory() / kPrefsFileName; }

async::Future<PrefsStorePtr> processPrefsStore() {
  auto& state = processStore();
  // The error check covers a failed load that its completion callback has not yet cleared.
  if (state.load && !state.load->hasError()) return *state.load;
  async::Future<PrefsStorePtr> load;
  try {
    load = state.loader ? state.loader() : defaultLoad();
  } catch (...) {
    // A loader that throws at once becomes a failed future, so callers meet one kind of failure.
    load = async::makeFailed<PrefsStorePtr>(std::current_exception());
  }
  state.load = load;
  const auto generation = ++state.generation;
  load.onComplete([generation](const async::Future<PrefsStorePtr>& done) {
    auto& current = processStore();
    // Only the newest load may clear the slot. If load 1 is pending when a reset makes the
    // generation 2 and the next load makes it 3, a late failure of load 1 finds 3, not 1, and
    // leaves the newer load alone.
    if (done.hasError() && current.generation == generation) current.load.reset();
  });
  return load;
}

async::Future<std::optional<PrefsStorePtr>> openPrefsStore(async::Clock& clock) {
  try {
    auto load = processPrefsStore();
    auto bounded = async::timeout(load, kPrefsOpenTimeout, clock);
    auto store = co_await bounded;
    co_return std::optional<PrefsStorePtr>(std::move(store));
  } catch (...) {
    co_return std::nullopt;
  }
}

async::Future<PrefsStorePtr> preferencesFor(state::Ref& ref) {
  if (ref.mounted()) {
    auto held = ref.read(preferencesOverrideProvider);
    if (held && *held) return async::makeReady(*held);
  }
  return processPrefsStore();
}

async::Future<PrefsStorePtr> preferencesFor(state::ProviderContainer& container) {
  auto held = container.read(preferencesOverrideProvider);
  if (held && *held) return async::makeReady(*held);
  return processPrefsStore();
}

std::function<async::Future<PrefsStorePtr>()> preferencesAccessFor(state::Ref& ref) {
  // The container is held by bare address, so the alive handle must be tested before it is
  // dereferenced.
  return [container = &ref.container(), alive = ref.aliveHandle()]() -> async::Future<PrefsStorePtr> {
    if (!alive) return async::makeFailed<PrefsStorePtr>(std::runtime_error("the settings' container has gone"));
    return preferencesFor(*container);
  };
}

void resetPrefsStoreForTests(PrefsStoreLoader loader) {
  auto& state = processStore();
  state.loader = std::move(loader);
  state.load.reset();
  // Disowns a load still running, whose failure could otherwise clear its successor.
  ++state.generation;
}

const state::Provider<std::optional<std::shared_ptr<prefs::PrefsStore>>> preferencesOverrideProvider =
    state::provider([](state::Ref&) { return std::optional<PrefsStorePtr>(); });

}  // namespace qv
