/*
 * Holds the live routing profile and carries each edit from memory to the settings store. The
 * first build publishes an empty profile and schedules hydration, which waits for the settings
 * store, reads the remembered locations and exits, commits the stored profile and then completes
 * ready_. The edits wait for ready_, work on a copy of state(), hand the result to
 * commitRoutingProfile and then to persistRoutingProfile, so listeners see a change before it is
 * on disk. Edits of a single category share updateCategory, where a callback answers with a new
 * category or with none for nothing to do. The alive handle is taken before a wait and asked after
 * it, because the notifier may be gone when a coroutine resumes.
 */
#include "features/routing/profile/routing_profile_notifier.h"

#include "core/config/geo/rule_target.h"
#include "features/routing/profile/routing_profile_json.h"
#include "features/routing/profile/routing_queries.h"
#include "features/routing/profile/routing_settings.h"
#include "platform/async/launch.h"
#include "platform/async/microtask.h"
#include "platform/json/json.h"
#include "platform/text/text.h"
#include "shell/log/app_log.h"
#include "shell/settings/setting_access.h"
#include "shell/settings/settings_list.h"

#include <fmt/format.h>

#include <algorithm>

namespace qv {

using OrderedJson = nlohmann::ordered_json;

// A call whose arguments are temporaries is awaited through a named future, never inside the
// same expression: g++ 12 destroys such temporaries twice when they live across a co_await.

namespace {

constexpr std::string_view kLogTag = "vpn-routing";

// Asked of the raw document, before parsing, because the parsed profile no longer holds the
// retired category and could not tell that the stored text still does. A missing or non-array
// "categories" counts as not carrying it, and an id with blanks around it still matches.
bool carriesRetiredTorrentPreset(const OrderedJson& object) {
  const OrderedJson* categories = json::member(object, "categories");
  if (categories == nullptr || !categories->is_array()) return false;
  return std::any_of(categories->begin(), categories->end(), [](const OrderedJson& category) {
    const auto presetId = json::textOf(category, "presetId");
    return presetId && text::trim(*presetId) == kRetiredTorrentPresetId;
  });
}

}  // namespace

std::string_view toString(AddDomainResult result) {
  switch (result) {
    case AddDomainResult::added: return "added";
    case AddDomainResult::empty: return "empty";
    case AddDomainResult::xrayPrefix: return "xrayPrefix";
  }
  // Reached only by a value outside the enumerators; the switch has no default, so a compiler can
  // warn when a new enumerator has no case.
  return "added";
}

// The lower-cased copy serves only the comparison, so the letter case of the result is that of the
// input: "  Steam.EXE " is trimmed to nine characters, cut to five and returned as "Steam". A bare
// ".exe" leaves an empty string, which callers have to expect, and "my.exe.tool" stays whole
// because the suffix is not at its end.
std::string normalizeProcessName(std::string_view name) {
  std::string trimmed(text::trim(name));
  if (text::toLowerAscii(trimmed).ends_with(".exe")) trimmed.resize(trimmed.size() - 4);
  return trimmed;
}

// Returns at once with committed_, which is still the empty profile on the first call; the stored
// one arrives later through commitRoutingProfile. The flag is set before anything is scheduled, so
// a rebuild cannot start a second hydration.
RoutingProfile RoutingProfileNotifier::build() {
  if (!hydrationStarted_) {
    hydrationStarted_ = true;
    // A build may not publish; hydration starts right after the empty profile is out, and not
    // before the settings store is there: a start that went on without it hands the store out
    // once it has been read.
    async::scheduleMicrotask(aliveHandle().guard([this] {
      // The flag is shared because hydrateOnce is copied into both callbacks below. Whichever is
      // called first starts hydration, and a later change of the store provider does not read the
      // profile again over edits made since.
      auto started = std::make_shared<bool>(false);
      auto hydrateOnce = [this, started, alive = aliveHandle()] {
        if (*started) return;
        *started = true;
        // With fireImmediately the callback can run inside listen itself, before storeWatch_ is
        // assigned. The extra microtask puts hydration after that, and the guard drops it when the
        // notifier has gone in between.
        async::scheduleMicrotask(alive.guard([this] { async::spawn(hydrateRoutingProfile()); }));
      };
      // Three outcomes: a store starts hydration, an error that means still loading keeps the
      // watch waiting, and another error starts hydration too, which then fails on the same
      // provider, logs that and completes ready_. Without that last case the edits would wait for
      // ready_ for good.
      storeWatch_ = ref().container().listen(
          routingSettingsStoreProvider, [hydrateOnce](const std::shared_ptr<prefs::PrefsStore>&) { hydrateOnce(); },
          {.fireImmediately = true, .onError = [hydrateOnce](std::exception_ptr error) {
             if (!prefs::isStillLoading(error)) hydrateOnce();  // it fails for good: hydration says so
           }});
    }));
  }
  // A rebuild (an invalidate) keeps what was committed: the stored profile is read only once.
  return committed_;
}

SettingsStoreAccess RoutingProfileNotifier::settingsAccess() const {
  // Reads the provider on each call instead of keeping a store, so an error of the provider is
  // thrown where the accessor is called. The lambda holds a bare this and must not be called once
  // the notifier is gone.
  return [this] { return ref().read(routingSettingsStoreProvider); };
}

// The single place where state changes, so the rule that defaultDirect needs something to tunnel
// holds for hydration and for edits alike. Callers must read state() afterwards if they depend on
// defaultDirect, since the profile published may differ from the one passed in.
void RoutingProfileNotifier::commitRoutingProfile(RoutingProfile profile) {
  if (profile.defaultDirect && !profileTunnelsAnything(profile)) {
    appLogWrite(kLogTag, "selective mode dropped — no PROXY category left to tunnel anything", AppLogLevel::info);
    profile.defaultDirect = false;
  }
  // Copied before the profile is moved into setState. build returns this copy after an invalidate,
  // so a commit that skipped it would be lost on the next rebuild.
  committed_ = profile;
  setState(std::move(profile));
}

// The text is made before the first wait, so it is a snapshot: an edit committed while the write
// is under way does not change what this call stores. A write that reports false becomes an
// exception for the caller, and the state already published is not rolled back.
async::Future<void> RoutingProfileNotifier::persistRoutingProfile() {
  const std::string text = json::compact(routingProfileToJson(state()));
  auto store = settingsAccess()();
  auto write = writeSetting(*store, settings::routingProfile, text);
  if (!co_await write) throw RoutingSettingsWriteError(settings::routingProfile.key);
}

// Failures derived from std::exception end here as one warning, so the spawned coroutine completes
// ready_ and the edits can go on from whatever was committed, if need be the empty profile.
async::Future<void> RoutingProfileNotifier::hydrateRoutingProfile() {
  // The completer is held by the frame itself: the notifier may be gone when a write resumes.
  const async::Completer<void> ready = ready_;
  std::string failure;
  try {
    const auto settings = settingsAccess();
    // Read ahead of the profile, so the memory is filled before ready_ completes and stays usable
    // when the profile text turns out to be unreadable.
    memory_.locations = SubscriptionRoutingMemory::readSelectedLocations(settings);
    memory_.categoryExits = SubscriptionRoutingMemory::readCategoryExits(settings);

    auto store = settings();
    // Kept apart from stored, because its absence is what later tells that the text came from an
    // older key and has to be written under the current one. The fallback goes by presence, not
    // content: an empty string under the current key still hides the older keys.
    const std::optional<std::string> current = readSetting(*store, settings::routingProfile);
    std::optional<std::string> stored = current;
    if (!stored) stored = readSetting(*store, settings::routingProfileV2);
    if (!stored) stored = readSetting(*store, settings::routingProfileV1);

    // Empty text and JSON that is not an object, such as [1,2], leave the empty profile in place
    // without a warning and without touching what is stored. Broken JSON throws and goes to the
    // handler below.
    if (stored && !stored->empty()) {
      OrderedJson document = json::parseOrdered(*stored);
      if (document.is_object()) {
        // This check and the two after it look at the document, since parsing drops what they
        // search for.
        const bool hadRetiredPreset = carriesRetiredTorrentPreset(document);
        if (!json::member(document, "platform") || !json::member(document, "platform")->is_string()) {
          // A profile without a platform was written by this client before it wrote one.
          document["platform"] = std::string(kRoutingPlatform);
        }
        // Has to follow the platform default above, because the platform decides which identifiers
        // are foreign. With the default in place a name like "org.gnome.Maps" in an old profile is
        // kept, although it resembles a mobile package name.
        const bool hadForeignApps = !foreignPlatformApps(document).empty();
        const auto matcherRules = matcherSyntaxRules(document);
        // Committed before the write-back, so a failing write costs only the rewrite: the cleaned
        // profile is already live, and the handler logs the error.
        commitRoutingProfile(parseRoutingProfile(document));

        // Writes only when the stored text differs in substance from what runs: it came from an
        // older key, or something was dropped from it. A missing platform is no reason by itself,
        // so such a profile keeps its text as it was.
        if (!current || hadRetiredPreset || hadForeignApps || !matcherRules.empty()) {
          if (hadForeignApps) {
            appLogWrite(kLogTag,
                        "stored profile carried app identifiers this platform cannot match — dropped and written "
                        "back so the file matches what the app is actually running",
                        AppLogLevel::warning);
          }
          if (!matcherRules.empty()) {
            appLogWrite(kLogTag,
                        fmt::format("stored profile carried {} rule(s) in xray matcher syntax (domain:/keyword:/…) "
                                    "that never took effect — dropped and written back",
                                    matcherRules.size()),
                        AppLogLevel::warning);
          }
          auto persisting = persistRoutingProfile();
          co_await persisting;
        }
      }
    }
  } catch (const std::exception& error) {
    failure = error.what();
  }
  if (!failure.empty()) appLogWrite(kLogTag, "profile hydrate failed: " + failure, AppLogLevel::warning);
  // Completed even when the notifier went meanwhile: whoever waits must not hang.
  ready.complete();
}

// The shared path of the edits that touch one category. The list is copied from state() after the
// wait, and there is no co_await between that copy and the commit, so another edit resumed on the
// same thread cannot slip in and be overwritten. An unknown id and a callback that answers none
// both end without a commit or a write.
async::Future<void> RoutingProfileNotifier::updateCategory(std::string categoryId, CategoryChange change) {
  auto alive = aliveHandle();
  auto loading = ready();
  co_await loading;
  if (!alive) co_return;
  std::vector<RoutingCategory> categories = state().categories;
  bool changed = false;
  for (auto& category : categories) {
    if (category.id != categoryId) continue;
    auto next = change(category);
    // None means nothing to do, so listeners are not called and the settings stay as they are.
    if (!next) co_return;
    category = std::move(*next);
    changed = true;
    break;
  }
  if (!changed) co_return;
  commitRoutingProfile(state().copyWith({.categories = std::move(categories)}));
  auto persisting = persistRoutingProfile();
  co_await persisting;
}

// Stores the normalised name, so "  Steam.EXE " and "Steam.exe" both become "Steam" and the second
// call changes nothing. A name with nothing left, such as ".exe", returns before waiting for
// hydration.
async::Future<void> RoutingProfileNotifier::addAppToCategory(std::string categoryId, std::string processName) {
  std::string name = normalizeProcessName(processName);
  if (name.empty()) co_return;
  auto edit = updateCategory(std::move(categoryId), [name](const RoutingCategory& category) -> std::optional<RoutingCategory> {
    if (category.apps.contains(name)) return std::nullopt;
    OrderedSet<std::string> apps = category.apps;
    apps.insert(name);
    return category.copyWith({.apps = std::move(apps)});
  });
  co_await edit;
}

// Unlike addAppToCategory this does not normalise the name: it has to be passed as it is stored,
// so "Steam.exe" does not remove "Steam".
async::Future<void> RoutingProfileNotifier::removeAppFromCategory(std::string categoryId, std::string processName) {
  auto edit = updateCategory(std::move(categoryId), [processName](const RoutingCategory& category) {
    OrderedSet<std::string> apps;
    for (const auto& app : category.apps)
      if (app != processName) apps.insert(app);
    return std::optional<RoutingCategory>(category.copyWith({.apps = std::move(apps)}));
  });
  co_await edit;
}

async::Future<void> RoutingProfileNotifier::clearCategoryApps(std::string categoryId) {
  auto edit = updateCategory(std::move(categoryId), [](const RoutingCategory& category) -> std::optional<RoutingCategory> {
    if (category.apps.empty()) return std::nullopt;
    return category.copyWith({.apps = OrderedSet<std::string>{}});
  });
  co_await edit;
}

async::Future<void> RoutingProfileNotifier::restoreCategoryApps(std::string categoryId, OrderedSet<std::string> savedNames) {
  auto edit = updateCategory(std::move(categoryId),
                             [savedNames](const RoutingCategory& category) -> std::optional<RoutingCategory> {
                               // Equal sizes plus every saved name present means the same set,
                               // whatever the order. The size test is needed as well: with a name
                               // added since, all saved names could be present while the sets
                               // differ.
                               if (category.apps.size() == savedNames.size() &&
                                   std::all_of(savedNames.begin(), savedNames.end(),
                                               [&](const std::string& name) { return category.apps.contains(name); })) {
                                 return std::nullopt;
                               }
                               // Starting from the saved names gives them back their old places,
                               // and the set ignores those inserted again. With "steam",
                               // "firefox", "gimp" saved and only "vlc" there now, the result is
                               // steam, firefox, gimp, vlc.
                               OrderedSet<std::string> apps = savedNames;
                               for (const auto& app : category.apps) apps.insert(app);
                               return category.copyWith({.apps = std::move(apps)});
                             });
  co_await edit;
}

async::Future<void> RoutingProfileNotifier::renameCategory(std::string categoryId, std::string name) {
  std::string trimmed(text::trim(name));
  // Always a new category, so a rename to the same name still writes.
  auto edit = updateCategory(std::move(categoryId), [trimmed](const RoutingCategory& category) {
    return std::optional<RoutingCategory>(category.copyWith({.name = trimmed}));
  });
  co_await edit;
}

// Blank text and matcher syntax are turned away before the wait, without touching the profile. The
// answer added means the text was acceptable, not that the list grew: a duplicate or an unknown
// category id gives it too. The matcher check sees the trimmed, lower-cased entry, which is also
// the form stored, so "  Video.Site.TEST " becomes "video.site.test".
async::Future<AddDomainResult> RoutingProfileNotifier::addDomainToCategory(std::string categoryId, std::string ruleText) {
  std::string entry = text::toLowerAscii(text::trim(ruleText));
  if (entry.empty()) co_return AddDomainResult::empty;
  if (isMatcherRuleText(entry)) co_return AddDomainResult::xrayPrefix;
  auto edit = updateCategory(std::move(categoryId), [entry](const RoutingCategory& category) -> std::optional<RoutingCategory> {
    if (std::find(category.domains.begin(), category.domains.end(), entry) != category.domains.end()) return std::nullopt;
    auto domains = category.domains;
    domains.push_back(entry);
    return category.copyWith({.domains = std::move(domains)});
  });
  co_await edit;
  co_return AddDomainResult::added;
}

// The new category goes to the end of the list with an empty name and no apps or domains. An empty
// id is returned when the notifier went away during the wait.
async::Future<std::string> RoutingProfileNotifier::createCategory(RuleAction action) {
  auto alive = aliveHandle();
  auto loading = ready();
  co_await loading;
  if (!alive) co_return std::string();
  RoutingCategory category{newCategoryId(), "", action, {}, {}};
  // Copied out because the category is moved into the list below, and the id is still needed for
  // the result.
  std::string id = category.id;
  auto categories = state().categories;
  categories.push_back(std::move(category));
  commitRoutingProfile(state().copyWith({.categories = std::move(categories)}));
  auto persisting = persistRoutingProfile();
  co_await persisting;
  co_return id;
}

async::Future<void> RoutingProfileNotifier::deleteCategory(std::string categoryId) {
  auto alive = aliveHandle();
  auto loading = ready();
  co_await loading;
  if (!alive) co_return;
  auto categories = state().categories;
  const auto before = categories.size();
  std::erase_if(categories, [&](const RoutingCategory& category) { return category.id == categoryId; });
  // No size change means that no category had this id, so neither the profile nor the remembered
  // exits are touched.
  if (categories.size() == before) co_return;
  commitRoutingProfile(state().copyWith({.categories = std::move(categories)}));
  auto persisting = persistRoutingProfile();
  co_await persisting;
  // Asked again because the write suspended this coroutine and memory_ belongs to the notifier. A
  // failed write leaves by exception before this point, so the exits are then still remembered.
  if (!alive) co_return;
  if (memory_.forgetCategoryExits(categoryId)) {
    auto save = memory_.saveCategoryExitsBySubscription(settingsAccess());
    co_await save;
  }
}

async::Future<void> RoutingProfileNotifier::setGlobalRouting(bool value) {
  auto alive = aliveHandle();
  auto loading = ready();
  co_await loading;
  // The order matters: state() may be read only once the handle has said that the notifier is
  // there.
  if (!alive || state().global == value) co_return;
  commitRoutingProfile(state().copyWith({.global = value}));
  auto persisting = persistRoutingProfile();
  co_await persisting;
}

// The commit may answer a request for true with false, for example when the only category has
// action vpn but no domains yet. The state is therefore compared again before writing.
async::Future<void> RoutingProfileNotifier::setDefaultDirect(bool value) {
  auto alive = aliveHandle();
  auto loading = ready();
  co_await loading;
  if (!alive || state().defaultDirect == value) co_return;
  commitRoutingProfile(state().copyWith({.defaultDirect = value}));
  // Turning it on is refused when nothing would be tunnelled; then there is nothing to write.
  if (state().defaultDirect == value) {
    auto persisting = persistRoutingProfile();
    co_await persisting;
  }
}

// Has no test for an unchanged mode, so each call commits and writes. The commit also corrects the
// result: onlySelected with an empty selection ends with defaultDirect off, as nothing would be
// tunnelled.
async::Future<void> RoutingProfileNotifier::setTvAppMode(TvAppMode mode, OrderedSet<std::string> appIds) {
  auto alive = aliveHandle();
  auto loading = ready();
  co_await loading;
  if (!alive) co_return;
  commitRoutingProfile(applyTvAppMode(state(), mode, appIds));
  auto persisting = persistRoutingProfile();
  co_await persisting;
}

async::Future<std::size_t> RoutingProfileNotifier::clearAllCategories() {
  auto alive = aliveHandle();
  auto loading = ready();
  co_await loading;
  if (!alive) co_return 0;
  // Counted before the commit empties the list. The count is returned even if the notifier goes
  // away during the write, since the categories were removed by then.
  const std::size_t removed = state().categories.size();
  if (removed == 0) co_return 0;
  commitRoutingProfile(state().copyWith({.categories = std::vector<RoutingCategory>{}}));
  auto persisting = persistRoutingProfile();
  co_await persisting;
  if (!alive) co_return removed;
  auto clearing = clearRememberedCategoryExits();
  co_await clearing;
  co_return removed;
}

// Takes the profile as it is, without comparing it to the current one. The remembered exits are
// keyed by category id and belong to the categories replaced, so they are dropped once the write
// has succeeded.
async::Future<void> RoutingProfileNotifier::replaceRoutingProfile(RoutingProfile profile) {
  auto alive = aliveHandle();
  auto loading = ready();
  co_await loading;
  if (!alive) co_return;
  commitRoutingProfile(std::move(profile));
  auto persisting = persistRoutingProfile();
  co_await persisting;
  if (!alive) co_return;
  auto clearing = clearRememberedCategoryExits();
  co_await clearing;
}

namespace {

// The first match in list order decides when several categories carry the same preset id. The
// pointer leads into the given profile's list, or is null when no category matches.
const RoutingCategory* firstFromPreset(const RoutingProfile& profile, std::string_view presetId) {
  const auto at = std::find_if(profile.categories.begin(), profile.categories.end(),
                               [&](const RoutingCategory& c) { return c.presetId && *c.presetId == presetId; });
  return at == profile.categories.end() ? nullptr : &*at;
}

// Gives the copy a fresh id, so the id inside the preset does not reach the profile; presetId
// remains as the link that later lookups use.
RoutingCategory installedCategoryOf(const PresetInstall& preset) {
  return preset.category.copyWith(
      {.id = newCategoryId(), .presetId = preset.presetId, .presetVersion = preset.presetVersion});
}

}  // namespace

bool RoutingProfileNotifier::isPresetInstalled(std::string_view presetId) const {
  return firstFromPreset(state(), presetId) != nullptr;
}

std::optional<std::int64_t> RoutingProfileNotifier::installedPresetVersion(std::string_view presetId) const {
  const RoutingCategory* category = firstFromPreset(state(), presetId);
  return category ? category->presetVersion : std::nullopt;
}

std::optional<std::string> RoutingProfileNotifier::presetCategoryId(std::string_view presetId) const {
  const RoutingCategory* category = firstFromPreset(state(), presetId);
  return category ? std::optional<std::string>(category->id) : std::nullopt;
}

async::Future<void> RoutingProfileNotifier::installPreset(PresetInstall preset) {
  auto alive = aliveHandle();
  auto loading = ready();
  co_await loading;
  // Tested after the wait and with no suspension before the commit, so of two calls for one preset
  // made during start-up the second finds the first one's category and stops.
  if (!alive || isPresetInstalled(preset.presetId)) co_return;
  auto categories = state().categories;
  categories.push_back(installedCategoryOf(preset));
  commitRoutingProfile(state().copyWith({.categories = std::move(categories)}));
  auto persisting = persistRoutingProfile();
  co_await persisting;
}

async::Future<void> RoutingProfileNotifier::updatePreset(PresetInstall preset) {
  auto loading = ready();
  co_await loading;
  // Looked up before preset is moved into the callback below, which leaves its presetId unusable
  // here.
  const std::string id = presetCategoryId(preset.presetId).value_or("");
  auto updating = updateCategory(id, [preset = std::move(preset)](const RoutingCategory& category) {
    return std::optional<RoutingCategory>(category.copyWith({.action = preset.category.action,
                                                             .apps = preset.category.apps,
                                                             .domains = preset.category.domains,
                                                             .presetVersion = preset.presetVersion}));
  });
  co_await updating;
}

// Gathers the whole set into one commit and at most one write, so listeners do not see it half
// applied. With presets A, A and B, where B is already installed, one category for A is appended.
async::Future<void> RoutingProfileNotifier::applyPresetBundle(std::optional<bool> defaultDirect,
                                                              std::vector<PresetInstall> presets) {
  auto alive = aliveHandle();
  auto loading = ready();
  co_await loading;
  if (!alive) co_return;
  auto categories = state().categories;
  bool added = false;
  for (const auto& preset : presets) {
    // Checked against the list as it grows, so a set naming a preset twice adds it once.
    const bool installed = std::any_of(categories.begin(), categories.end(), [&](const RoutingCategory& c) {
      return c.presetId && *c.presetId == preset.presetId;
    });
    if (installed) continue;
    categories.push_back(installedCategoryOf(preset));
    added = true;
  }
  const bool direct = defaultDirect.value_or(state().defaultDirect);
  // Compared with the current value, so a set whose presets are all installed is still applied
  // when it changes defaultDirect.
  if (!added && direct == state().defaultDirect) co_return;
  commitRoutingProfile(state().copyWith({.categories = std::move(categories), .defaultDirect = direct}));
  auto persisting = persistRoutingProfile();
  co_await persisting;
}

// Does not wait for ready_ itself; the methods here that call it have done so, otherwise hydration
// could fill the map again after it was cleared. The map in memory is emptied before the save,
// which takes its content from there.
async::Future<void> RoutingProfileNotifier::clearRememberedCategoryExits() {
  if (!memory_.hasCategoryExits()) co_return;
  memory_.categoryExits = SubscriptionCategoryExitMap{};
  auto save = memory_.saveCategoryExitsBySubscription(settingsAccess());
  co_await save;
}

async::Future<void> RoutingProfileNotifier::clearSubscriptionRoutingMemory() {
  // Clearing before hydration has read the maps would be undone when it assigns them from the
  // store.
  auto hydrated = ready();
  co_await hydrated;
  if (!memory_.locations.empty()) {
    memory_.locations = SubscriptionLocationMap{};
    auto save = memory_.saveSelectedLocationBySubscription(settingsAccess());
    co_await save;
  }
  auto clearing = clearRememberedCategoryExits();
  co_await clearing;
}

async::Future<void> RoutingProfileNotifier::forgetSubscription(std::int64_t subscriptionId) {
  auto hydrated = ready();
  co_await hydrated;
  // The accessor goes along because the memory writes its own maps; the profile itself is neither
  // committed nor written here.
  auto forgetting = memory_.forgetSubscriptionRoutingMemory(subscriptionId, settingsAccess());
  co_await forgetting;
}

// Reading the provider gives the profile, and reading its notifier() gives the object with the
// edit operations; both belong to the container they are read from.
const state::NotifierProvider<RoutingProfileNotifier> routingProfileProvider =
    state::notifierProvider<RoutingProfileNotifier>();

}  // namespace qv
