/*
 * Publishes default tweaks first and swaps in the stored ones afterwards: build() queues
 * hydrate(), which watches the settings provider and passes the store to hydrateFrom(). There the
 * stored JSON is decoded, checked, repaired if need be and published. An edit through
 * setCoreTweaks() can come before that read ends; editedBeforeHydration_ then keeps the stored
 * value from replacing it, and persistOwed_ remembers a write that found no store yet.
 */
#include "core/config/core_tweaks_notifier.h"

#include "core/config/core_tweaks_rules.h"
#include "core/config/values/cidr_prefix.h"
#include "platform/async/errors.h"
#include "platform/async/microtask.h"
#include "platform/json/json.h"
#include "platform/text/text.h"
#include "shell/log/app_log.h"
#include "shell/settings/setting_access.h"
#include "shell/settings/settings_list.h"
#include "ui/settings/validators/tweak_validators.h"

#include <fmt/format.h>

namespace qv {

CoreTweaks CoreTweaksNotifier::build() {
  // started_ keeps a later build() from queueing a second read.
  if (!started_) {
    started_ = true;
    // The state must exist before it can be replaced, so the read runs right after this build.
    auto alive = aliveHandle();
    async::scheduleMicrotask([this, alive] {
      if (alive) hydrate();
    });
  }
  return CoreTweaks{};
}

std::optional<std::string> customDnsProblemText(const CoreTweaks& t) {
  if (isBlankOrIpAddress(t.customDns)) return std::nullopt;
  const std::string trimmed(text::trim(t.customDns));
  const char* why = parseIpAddress(trimmed) ? "is an address on the local network only, which no VPN exit can reach"
                                            : "is not an IP address";
  return fmt::format("core tweaks: stored custom DNS \"{}\" {}; {} the Cloudflare preset 1.1.1.1 instead", trimmed, why,
                     t.dnsProvider == DnsProvider::custom ? "using" : "would use");
}

void CoreTweaksNotifier::hydrate() {
  // A start that went on without the settings hands the store out once it has been read: the
  // stored tweaks come with it.
  auto alive = aliveHandle();
  storeWatch_ = ref().container().listen(
      coreTweaksSettingsProvider,
      [this, alive](const std::shared_ptr<prefs::PrefsStore>& store) {
        // fireImmediately can run this inside listen(), before storeWatch_ is assigned; the
        // microtask puts the work after that.
        async::scheduleMicrotask(alive.guard([this, store] { hydrateFrom(store); }));
      },
      {.fireImmediately = true, .onError = [this, alive](std::exception_ptr error) {
         // A store that is still loading is no failure: hydrated_ stays open until the listener is
         // given the store.
         if (!alive || prefs::isStillLoading(error) || hydrated_.isCompleted()) return;
         appLogWrite("core-tweaks", fmt::format("tweaks hydrate failed: {}", async::errorMessage(error)),
                     AppLogLevel::warning);
         hydrated_.complete();
       }});
}

void CoreTweaksNotifier::hydrateFrom(const std::shared_ptr<prefs::PrefsStore>& store) {
  if (hydrated_.isCompleted()) return;
  try {
    const auto text = readSetting(*store, settings::coreTweaks);
    if (text && !text->empty() && !editedBeforeHydration_) {
      const auto decoded = json::tryParseOrdered(*text);
      // Text that is not a JSON object, such as "[]", leaves the defaults in place with no log
      // line and no write.
      if (decoded && decoded->is_object()) {
        // A value of the wrong type throws here, before any state is set, and ends in the catch
        // below.
        const CoreTweaks stored = coreTweaksFromJson(*decoded);
        if (auto problem = customDnsProblemText(stored)) appLogWrite("vpn", *problem, AppLogLevel::warning);
        const auto problems = coreTweaksProblems(stored);
        if (!problems.empty()) {
          appLogWrite("vpn",
                      fmt::format("core tweaks: stored {} rejected by xray, reset to default", fmt::join(problems, ", ")),
                      AppLogLevel::warning);
          setState(sanitizeCoreTweaks(stored));
          // A failed write keeps the repair in memory; the next persist carries it.
          persist().detach();
        } else {
          setState(stored);
        }
      }
    }
    // An edit made while the store was still being read goes out now.
    if (persistOwed_) persist().detach();
  } catch (const std::exception& e) {
    appLogWrite("core-tweaks", fmt::format("tweaks hydrate failed: {}", e.what()), AppLogLevel::warning);
  }
  // Reached after the catch too, so a failed read still releases whoever waits on hydrated(). The
  // detached writes may still be running by then.
  hydrated_.complete();
}

async::Future<bool> CoreTweaksNotifier::setCoreTweaks(CoreTweaks tweaks) {
  if (!mounted() || tweaks == state()) return async::makeReady(true);
  if (!hydrated_.isCompleted()) editedBeforeHydration_ = true;
  setState(std::move(tweaks));
  return persist();
}

async::Future<bool> CoreTweaksNotifier::persist() {
  std::shared_ptr<prefs::PrefsStore> store;
  try {
    store = ref().read(coreTweaksSettingsProvider);
  } catch (const prefs::PrefsStillLoading&) {
    // persist() takes state() when the write goes out, so several edits made before the store is
    // there need one owed write, which carries the last of them.
    persistOwed_ = true;
    return async::makeReady(false);
  }
  persistOwed_ = false;
  return writeSetting(*store, settings::coreTweaks, json::compact(coreTweaksToJson(state())));
}

const state::Provider<std::shared_ptr<prefs::PrefsStore>> coreTweaksSettingsProvider =
    state::provider<std::shared_ptr<prefs::PrefsStore>>(
    state::mustOverride("coreTweaksSettingsProvider must be bound to the settings store"));

const state::NotifierProvider<CoreTweaksNotifier> coreTweaksProvider = state::notifierProvider<CoreTweaksNotifier>();

}  // namespace qv
