#pragma once
// The user's core tweaks as application state: read from the settings once, repaired when
// the core would refuse a stored value, and written back on every change.

#include "core/config/values/core_tweaks.h"
#include "platform/async/future.h"
#include "platform/async/subscription.h"
#include "platform/prefs/prefs.h"
#include "platform/state/state.h"

#include <memory>
#include <optional>
#include <string>

namespace qv {

// The settings store the tweaks live in. The start-up binds it to the application's store; a
// start that did not wait for the store fails it with prefs::PrefsStillLoading until it is read.
extern const state::Provider<std::shared_ptr<prefs::PrefsStore>> coreTweaksSettingsProvider;

class CoreTweaksNotifier : public state::Notifier<CoreTweaks> {
 public:
  CoreTweaks build() override;

  // Completes once the stored value has been read (or the read failed); the connect pipeline
  // waits for it before it reads the tweaks.
  async::Future<void> hydrated() const { return hydrated_.future(); }

  // Shows the new value at once, then stores it; an equal value does nothing. Completes with
  // whether the settings file took it.
  async::Future<bool> setCoreTweaks(CoreTweaks tweaks);

 private:
  void hydrate();
  void hydrateFrom(const std::shared_ptr<prefs::PrefsStore>& store);
  async::Future<bool> persist();

  async::Completer<void> hydrated_;
  bool started_ = false;
  bool editedBeforeHydration_ = false;
  bool persistOwed_ = false;
  async::Subscription storeWatch_;
};

extern const state::NotifierProvider<CoreTweaksNotifier> coreTweaksProvider;

// The warning for a stored custom DNS that no VPN exit can use, or nothing.
std::optional<std::string> customDnsProblemText(const CoreTweaks& tweaks);

}  // namespace qv
