#pragma once
// The edits of the advanced screen: each takes the current core tweaks, replaces one field and
// hands the copy to setCoreTweaks (which stores only a value that differs). Texts are trimmed;
// a text its check refuses changes nothing and answers false.
//
//   auto stored = setFragmentLength(container, " 10-20 ");   // stores "10-20", answers true

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "core/config/values/core_tweaks.h"
#include "platform/async/future.h"
#include "platform/state/state.h"

namespace Gtk {
class Widget;
}

namespace qv {

inline constexpr std::int64_t kMinConcurrency = 1;
inline constexpr std::int64_t kMaxConcurrency = 1024;

// What "Reset to recommended" writes: every field as a missing one reads.
CoreTweaks recommendedCoreTweaks();

// With `valid` false answers false and stores nothing; otherwise stores what `build` makes of
// the current tweaks and answers true.
async::Future<bool> applyTweakIfValid(state::ProviderContainer& container, bool valid,
                                      const std::function<CoreTweaks(const CoreTweaks&)>& build);

async::Future<bool> setDnsProvider(state::ProviderContainer& container, DnsProvider provider);
async::Future<bool> setCustomDns(state::ProviderContainer& container, std::string_view text);
async::Future<bool> setFragmentEnabled(state::ProviderContainer& container, bool on);
async::Future<bool> setMuxEnabled(state::ProviderContainer& container, bool on);
async::Future<bool> setKeepOriginalDestination(state::ProviderContainer& container, bool on);
async::Future<bool> setBlockTunnelledQuic(state::ProviderContainer& container, bool on);
async::Future<bool> setFragmentPackets(state::ProviderContainer& container, std::string_view text);
async::Future<bool> setFragmentLength(state::ProviderContainer& container, std::string_view text);
async::Future<bool> setFragmentInterval(state::ProviderContainer& container, std::string_view text);
// Not a number: nothing; otherwise clamped to 1..1024.
async::Future<bool> setMuxConcurrency(state::ProviderContainer& container, std::string_view text);
async::Future<bool> setXudpConcurrency(state::ProviderContainer& container, std::string_view text);
async::Future<bool> addNoiseEntry(state::ProviderContainer& container, NoiseEntry entry);
// An index outside the list (it may have changed meanwhile) does nothing.
async::Future<bool> removeNoiseEntry(state::ProviderContainer& container, std::ptrdiff_t index);

// The concurrency a text sets, or none for a text that is not a whole number.
std::optional<std::int64_t> concurrencyFromText(std::string_view text);

// Asks, then writes the recommended tweaks and says so in a toast (with "Reconnect" while
// connected). The focused field commits first. Nothing is shown once `context` is gone.
async::Future<void> resetAdvancedToRecommended(Gtk::Widget& context, state::ProviderContainer& container);

}  // namespace qv
