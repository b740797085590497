#pragma once
// Every key the application stores, in the settings file or in the keyring, in one table: what
// the key holds, what an absent key reads as, whether its value is sensitive (never logged), and
// which step of the sign-out wipe clears it (`kept`: the wipe leaves it). Code names a stored
// key only through its entry here:
//
//   store->contains(settings::closeToTray.key)
//   const bool on = readSetting(*store, settings::killSwitch);   // the default when absent
//   class KillSwitchSetting final : public BoolSettingNotifier {
//     KillSwitchSetting() : BoolSettingNotifier(settings::killSwitch) {}
//   };
//
// A new setting is one line of QV_STORED_SETTINGS (docs/coding-notes.md, "Adding a setting").
// Files written by earlier builds must keep reading the same: a key and the type of its value
// never change here. A new format gets a new key, and the old one stays listed while anything
// migrates it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "shell/settings/wipe_step.h"

namespace qv::settings {

// What a key holds. The settings file stores flags, numbers and texts (JSON documents are texts);
// a keyring entry is a text in the desktop keyring under the key's name.
using Flag = bool;
using Number = std::int64_t;
using MaybeNumber = std::optional<std::int64_t>;  // none when absent
using Text = std::string_view;
using MaybeText = std::optional<std::string_view>;  // none when absent
struct Keyring {
  constexpr bool operator==(const Keyring&) const = default;
};

enum class Privacy { plain, sensitive };

template <class V>
struct Setting {
  std::string_view key;
  V defaultValue;
  Privacy privacy;
  std::optional<WipeStep> wipedBy;
};

inline constexpr std::optional<WipeStep> kept = std::nullopt;
inline constexpr std::nullopt_t none = std::nullopt;

// clang-format off
#define QV_STORED_SETTINGS(X)                                                                                                 \
  /* ID                        KEY                                       TYPE         DEFAULT  PRIVACY    SIGN-OUT */            \
  /* How the application starts, closes and connects (a missing close_to_tray: no choice made yet). */                       \
  X(startMinimized,            "quor.start_minimized",                   Flag,        false,   plain,     kept)                  \
  X(centerWindowOnLaunch,      "quor.center_window_on_launch",           Flag,        false,   plain,     kept)                  \
  X(closeToTray,               "quor.close_to_tray",                     Flag,        false,   plain,     kept)                  \
  X(brandedTrayFlyout,         "quor.branded_tray_flyout",               Flag,        false,   plain,     kept)                  \
  X(autoConnectOnLaunch,       "quor.auto_connect_launch",               Flag,        false,   plain,     kept)                  \
  X(killSwitch,                "quor.kill_switch",                       Flag,        false,   plain,     kept)                  \
  X(autoFailover,              "quor.auto_failover",                     Flag,        false,   plain,     kept)                  \
  X(coreHighPriority,          "quor.core_high_priority",                Flag,        false,   plain,     kept)                  \
  X(transportMode,             "quor.transport_mode",                    Text,        "tun",   plain,     kept)                  \
  /* Look and language. */                                                                                                   \
  X(reduceMotion,              "quor.reduce_motion",                     Flag,        false,   plain,     kept)                  \
  X(themeMode,                 "quor.theme_mode",                        Text,        "system", plain,    kept)                  \
  X(locale,                    "quor.locale",                            MaybeText,   none,    plain,     kept)                  \
  /* The local mixed proxy; the password moves to the keyring entry when one is usable. */                                   \
  X(localProxyEnabled,         "quor.local_proxy.enabled",               Flag,        false,   plain,     WipeStep::localProxy)  \
  X(localProxyPort,            "quor.local_proxy.port",                  Number,      10808,   plain,     WipeStep::localProxy)  \
  X(localProxyAuth,            "quor.local_proxy.auth",                  Flag,        true,    plain,     WipeStep::localProxy)  \
  X(localProxyUser,            "quor.local_proxy.user",                  Text,        "",      sensitive, WipeStep::localProxy)  \
  X(localProxyPass,            "quor.local_proxy.pass",                  Text,        "",      sensitive, WipeStep::localProxy)  \
  X(localProxyLan,             "quor.local_proxy.lan",                   Flag,        false,   plain,     WipeStep::localProxy)  \
  X(localProxyPassSecret,      localProxyPass.key,                       Keyring,     {},      sensitive, WipeStep::localProxy)  \
  /* The subscription to use by itself on Wi-Fi and on mobile data (subscription ids). */                                    \
  X(networkPlanEnabled,        "quor.network_plan.enabled",              Flag,        false,   plain,     WipeStep::networkPlan) \
  X(networkPlanWifi,           "quor.network_plan.wifi",                 MaybeNumber, none,    plain,     WipeStep::networkPlan) \
  X(networkPlanCellular,       "quor.network_plan.cellular",             MaybeNumber, none,    plain,     WipeStep::networkPlan) \
  X(networkPlanLastKind,       "quor.network_plan.last_kind",            MaybeText,   none,    plain,     WipeStep::networkPlan) \
  /* The core's configuration: tweaks, entry addresses and the geo databases (times in ms since the epoch). */               \
  X(coreTweaks,                "quor.core_tweaks",                       MaybeText,   none,    plain,     kept)                  \
  X(entryIpCache,              "quor.entry_ip_cache.v2",                 MaybeText,   none,    plain,     kept)                  \
  X(entryIpCacheV1,            "quor.entry_ip_cache.v1",                 MaybeText,   none,    plain,     kept)                  \
  X(geoUpdates,                "quor.geo_updates",                       Flag,        true,    plain,     kept)                  \
  X(geoLastAttemptMs,          "quor.geo.last_attempt_ms",               Number,      0,       plain,     kept)                  \
  X(geoLastCheckMs,            "quor.geo.last_check_ms",                 Number,      0,       plain,     kept)                  \
  X(geoRefusedTag,             "quor.geo.refused_tag",                   MaybeText,   none,    plain,     kept)                  \
  /* The connection (the session's start: absent while none runs), the locations and the probes. */                         \
  X(sessionStartedAt,          "quor.session_started_at",                MaybeNumber, none,    plain,     WipeStep::tunnel)      \
  X(pingCache,                 "quor.ping_cache",                        MaybeText,   none,    plain,     WipeStep::pingCache)   \
  X(serversCacheKey,           "quor.servers_cache_key_v1",              Keyring,     {},      sensitive, WipeStep::cacheKey)    \
  X(guestLinks,                "quor.guest_link_v1",                     Keyring,     {},      sensitive, kept)                  \
  /* The routing rules and what each subscription remembers. */                                                              \
  X(routingProfile,            "vpn_routing_profile_other_v3",           MaybeText,   none,    plain,     kept)                  \
  X(routingProfileV2,          "vpn_routing_profile_other_v2",           MaybeText,   none,    plain,     kept)                  \
  X(routingProfileV1,          "vpn_routing_profile_other_v1",           MaybeText,   none,    plain,     kept)                  \
  X(selectedLocationBySub,     "quor.selected_location_by_sub",          MaybeText,   none,    plain,     WipeStep::routingMemory) \
  X(categoryExitsBySub,        "quor.category_exits_by_sub",             MaybeText,   none,    plain,     WipeStep::routingMemory) \
  /* The device, the session and the account. */                                                                             \
  X(persistentHwid,            "quor.persistent_hwid",                   MaybeText,   none,    sensitive, kept)                  \
  X(authTokens,                "quor.auth_tokens_v1",                    Keyring,     {},      sensitive, kept)                  \
  X(legacyAccessToken,         "quor.access_token",                      Keyring,     {},      sensitive, kept)                  \
  X(legacyRefreshToken,        "quor.refresh_token",                     Keyring,     {},      sensitive, kept)                  \
  X(userCache,                 "quor.user_cache_v1",                     MaybeText,   none,    sensitive, WipeStep::userCache)   \
  X(signOutPending,            "quor.signout_pending",                   Flag,        false,   plain,     kept)                  \
  X(keyringHintDismissed,      "quor.keyring_hint_dismissed",            Flag,        false,   plain,     kept)                  \
  X(activeSubscriptionId,      "quor.active_subscription_id",            MaybeNumber, none,    plain,     kept)                  \
  X(subscriptionsCache,        "quor.subscriptions_cache_v1",            Keyring,     {},      sensitive, WipeStep::subscriptionsCache) \
  X(subscriptionsCacheConfirmedAt, "quor.subscriptions_cache_confirmed_at", MaybeNumber, none, plain,     WipeStep::subscriptionsCache) \
  /* Desktop integration. */                                                                                                 \
  X(crashReportingEnabled,     "quor.crash_reporting_enabled",           Flag,        true,    plain,     kept)                  \
  X(pushRegistration,          "quor.fcm_registration_v1",               MaybeText,   none,    sensitive, WipeStep::pushRegistration) \
  /* Support and feedback (the draft: the empty text is no draft). */                                                        \
  X(supportDraft,              "quor.support.draft",                     Text,        "",      sensitive, WipeStep::supportDraft) \
  X(npsPromptSightings,        "quor.nps_prompt.sightings",              Number,      0,       plain,     WipeStep::surveyCounters) \
  X(npsPromptLastSightingMs,   "quor.nps_prompt.last_sighting_ms",       MaybeNumber, none,    plain,     WipeStep::surveyCounters)
// clang-format on

#define QV_DECLARE_SETTING(ID, KEY, TYPE, DEFAULT, PRIVACY, SIGN_OUT) \
  inline constexpr Setting<TYPE> ID{KEY, DEFAULT, Privacy::PRIVACY, SIGN_OUT};
QV_STORED_SETTINGS(QV_DECLARE_SETTING)
#undef QV_DECLARE_SETTING

// One entry of the list without its type, for code that goes through all of them.
enum class SettingKind { flag, number, text, keyring };

template <class V>
constexpr SettingKind kindOf() {
  if constexpr (std::is_same_v<V, Flag>) return SettingKind::flag;
  if constexpr (std::is_same_v<V, Number> || std::is_same_v<V, MaybeNumber>) return SettingKind::number;
  if constexpr (std::is_same_v<V, Text> || std::is_same_v<V, MaybeText>) return SettingKind::text;
  return SettingKind::keyring;
}

struct SettingInfo {
  std::string_view name;
  std::string_view key;
  SettingKind kind;
  std::string_view defaultText;  // the default as the list writes it
  Privacy privacy;
  std::optional<WipeStep> wipedBy;
};

#define QV_SETTING_INFO(ID, KEY, TYPE, DEFAULT, PRIVACY, SIGN_OUT) \
  SettingInfo{#ID, ID.key, kindOf<TYPE>(), #DEFAULT, ID.privacy, ID.wipedBy},
inline constexpr SettingInfo kStoredSettings[] = {QV_STORED_SETTINGS(QV_SETTING_INFO)};
#undef QV_SETTING_INFO

// The keys of the settings file, and the names of the keyring entries, that a step of the
// sign-out wipe clears, in the list's order.
std::vector<std::string> fileKeysWipedBy(WipeStep step);
std::vector<std::string> keyringEntriesWipedBy(WipeStep step);

}  // namespace qv::settings
