/*
 * Turns edits on the advanced screen into writes of the whole CoreTweaks value. A setter takes the
 * current value from the container, makes a copy with its change and passes that to the notifier's
 * setCoreTweaks(). Typed text is trimmed and checked first; when it is refused, nothing is stored
 * and the future answers false. The reset writes the defaults after a confirmation, then shows a
 * toast that offers a reconnect if the connection is up.
 */
#include "ui/settings/advanced/advanced_edits.h"

#include <gtkmm/window.h>

#include <charconv>

#include "connection/controller/connection_controller.h"
#include "core/config/core_tweaks_notifier.h"
#include "shell/l10n/app_l.h"
#include "ui/kit/dialogs.h"
#include "ui/kit/kit_texts.h"
#include "ui/kit/toast.h"
#include "ui/settings/advanced/labeled_text_field.h"
#include "ui/settings/protection/protection_texts.h"
#include "ui/settings/protection/transport_switching.h"
#include "ui/settings/validators/tweak_validators.h"

namespace qv {

namespace {

// The changes are taken by value, so the coroutine holds its own copy across the wait. It answers
// true only after the awaited write has completed.
async::Future<bool> store(state::ProviderContainer& container, CoreTweaksChanges changes) {
  const CoreTweaks next = coreTweaksCopyWith(container.read(coreTweaksProvider), changes);
  auto stored = container.read(coreTweaksProvider.notifier())->setCoreTweaks(next);
  co_await stored;
  co_return true;
}

async::Future<bool> storeConcurrency(state::ProviderContainer& container, std::string_view text, bool xudp) {
  const auto value = concurrencyFromText(text);
  // Refused text ends here with a ready false, before the settings are read.
  if (!value) return async::makeReady(false);
  CoreTweaksChanges changes;
  (xudp ? changes.xudpConcurrency : changes.muxConcurrency) = *value;
  return store(container, changes);
}

// The free-text edits: the trimmed text goes into its one field when the validator takes it.
async::Future<bool> storeTrimmedIfValid(state::ProviderContainer& container, std::string_view text,
                                        bool (*valid)(std::string_view),
                                        std::optional<std::string> CoreTweaksChanges::*field) {
  // The validator sees exactly the string that is stored. The member pointer names the one field
  // to set, so the text setters share this path and differ only in validator and field.
  const std::string trimmed = trimmedText(text);
  CoreTweaksChanges changes;
  changes.*field = trimmed;
  return applyTweakIfValid(container, valid(trimmed),
                           [changes](const CoreTweaks& t) { return coreTweaksCopyWith(t, changes); });
}

const ProtectionTexts& textsOf(const Gtk::Widget& widget) { return protectionTexts.pick(kitAppL(widget)); }

}  // namespace

// The recommended values are the member defaults of CoreTweaks, so changing a default also changes
// what the reset writes.
CoreTweaks recommendedCoreTweaks() { return CoreTweaks{}; }

// build runs only for a valid edit, and before the co_await, since the function object it refers
// to belongs to the caller. It gets the current tweaks, so the other fields carry over into the
// new value.
async::Future<bool> applyTweakIfValid(state::ProviderContainer& container, bool valid,
                                      const std::function<CoreTweaks(const CoreTweaks&)>& build) {
  if (!valid) co_return false;
  const CoreTweaks next = build(container.read(coreTweaksProvider));
  auto stored = container.read(coreTweaksProvider.notifier())->setCoreTweaks(next);
  co_await stored;
  co_return true;
}

async::Future<bool> setDnsProvider(state::ProviderContainer& container, DnsProvider provider) {
  return store(container, {.dnsProvider = provider});
}

async::Future<bool> setCustomDns(state::ProviderContainer& container, std::string_view text) {
  return storeTrimmedIfValid(container, text, isBlankOrIpAddress, &CoreTweaksChanges::customDns);
}

async::Future<bool> setFragmentEnabled(state::ProviderContainer& container, bool on) {
  return store(container, {.fragmentEnabled = on});
}

async::Future<bool> setMuxEnabled(state::ProviderContainer& container, bool on) {
  return store(container, {.muxEnabled = on});
}

async::Future<bool> setKeepOriginalDestination(state::ProviderContainer& container, bool on) {
  return store(container, {.keepOriginalDestination = on});
}

async::Future<bool> setBlockTunnelledQuic(state::ProviderContainer& container, bool on) {
  return store(container, {.blockTunnelledQuic = on});
}

async::Future<bool> setFragmentPackets(state::ProviderContainer& container, std::string_view text) {
  return storeTrimmedIfValid(container, text, isValidFragmentPackets, &CoreTweaksChanges::fragmentPackets);
}

async::Future<bool> setFragmentLength(state::ProviderContainer& container, std::string_view text) {
  return storeTrimmedIfValid(container, text, isValidLengthRange, &CoreTweaksChanges::fragmentLength);
}

// Uses the same validator as the delay field of the noise dialog, so a change to that rule affects
// both.
async::Future<bool> setFragmentInterval(state::ProviderContainer& container, std::string_view text) {
  return storeTrimmedIfValid(container, text, isValidDelayRange, &CoreTweaksChanges::fragmentInterval);
}

// Answers none for text that is not a number and a value within the limits otherwise. Empty text,
// "-5" and "12a" give none, while a number outside the limits is moved to the nearer one instead
// of being refused.
std::optional<std::int64_t> concurrencyFromText(std::string_view text) {
  const std::string trimmed = trimmedText(text);
  if (trimmed.empty()) return std::nullopt;
  // Digits only: a number too long for the type is still a number, and clamps to the top.
  for (char c : trimmed)
    if (c < '0' || c > '9') return std::nullopt;
  std::int64_t value = 0;
  const auto [ptr, ec] = std::from_chars(trimmed.data(), trimmed.data() + trimmed.size(), value);
  // Twenty nines do not fit in 64 bits, and from_chars then reports out of range and leaves value
  // at 0. The next check would refuse the text, so the clamp to the top is made here.
  if (ec == std::errc::result_out_of_range) return kMaxConcurrency;
  if (ec != std::errc() || ptr != trimmed.data() + trimmed.size()) return std::nullopt;
  return std::clamp(value, kMinConcurrency, kMaxConcurrency);
}

async::Future<bool> setMuxConcurrency(state::ProviderContainer& container, std::string_view text) {
  return storeConcurrency(container, text, false);
}

async::Future<bool> setXudpConcurrency(state::ProviderContainer& container, std::string_view text) {
  return storeConcurrency(container, text, true);
}

// Trims both texts before the check, so the entry checked is the entry stored. It goes to the end
// of the list, and an equal entry already there does not stop it.
async::Future<bool> addNoiseEntry(state::ProviderContainer& container, NoiseEntry entry) {
  entry.packet = trimmedText(entry.packet);
  entry.delay = trimmedText(entry.delay);
  return applyTweakIfValid(container, isValidNoiseEntry(entry), [entry](const CoreTweaks& t) {
    auto noises = t.noises;
    noises.push_back(entry);
    return coreTweaksCopyWith(t, {.noises = std::move(noises)});
  });
}

// Removes by position, so of two equal entries only the one at index goes. An index outside the
// list answers false and stores nothing.
async::Future<bool> removeNoiseEntry(state::ProviderContainer& container, std::ptrdiff_t index) {
  const auto& current = container.read(coreTweaksProvider).noises;
  if (index < 0 || static_cast<std::size_t>(index) >= current.size()) return async::makeReady(false);
  // The erase works on a copy; the list in the container changes only through the notifier.
  auto noises = current;
  noises.erase(noises.begin() + index);
  return store(container, {.noises = std::move(noises)});
}

async::Future<void> resetAdvancedToRecommended(Gtk::Widget& context, state::ProviderContainer& container) {
  // A field being edited commits as it loses the focus, before the question.
  if (auto* window = dynamic_cast<Gtk::Window*>(context.get_toplevel())) window->unset_focus();
  const ProtectionTexts& t = textsOf(context);
  // Taken before the question opens, because the screen may be gone by the time it is answered.
  const WidgetPresence screen(context);
  auto answer = showConfirmDialog(context, std::string(t.resetMessage), std::string(t.resetAction),
                                  {.title = std::string(t.resetTitle)});
  const bool confirmed = co_await answer;
  // A confirmed reset is stored even if the screen has closed meanwhile; only the toast needs the
  // screen.
  if (confirmed) {
    auto stored = container.read(coreTweaksProvider.notifier())->setCoreTweaks(recommendedCoreTweaks());
    co_await stored;
  }
  // After the waits, context may be used only if the screen is still present.
  if (!confirmed || !screen.present()) co_return;
  auto toasts = maybeToastsOf(context);
  if (!toasts) co_return;
  ToastOptions options;
  // The status is read after the write, so the reconnect is offered for the connection as it
  // stands now. Without a connection the toast has no action.
  if (container.read(connectionControllerProvider).status == ConnectionStatus::connected) {
    // The action holds the container by reference, so the container has to outlive the toast. The
    // restart function is read at the press, and the restart is detached, so the press does not
    // wait for it.
    options.action = ToastAction{std::string(t.reconnect), [&container] {
                                   auto restart = container.read(reconnectToApplyPortProvider);
                                   logFailureOf(restart(ConnectSource::advancedSettings), "reconnect after reset").detach();
                                 }};
  }
  showToast(*toasts, std::string(t.resetDone), options);
}

}  // namespace qv
