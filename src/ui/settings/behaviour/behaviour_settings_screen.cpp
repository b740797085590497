/*
 * Builds a page of five switches and ties each to a setting held in the provider container. A
 * click goes through the row's change action to the setting's notifier, and the value comes back
 * through a listener that sets the row. The no-animations row has two inputs, the stored setting
 * and the desktop's flag, kept in two members that applyNoAnimations() combines. Texts are picked
 * again when the widget hierarchy or the desktop's flag changes.
 */
#include "ui/settings/behaviour/behaviour_settings_screen.h"

#include "shell/l10n/app_l.h"
#include "shell/lifecycle/motion_notifiers.h"
#include "shell/settings/notifiers/behaviour_settings.h"
#include "shell/theme/theme_settings.h"
#include "ui/kit/kit_texts.h"
#include "ui/settings/behaviour/autostart_entry.h"
#include "ui/settings/behaviour/behaviour_texts.h"

namespace qv {

namespace {

// Captures the container and the provider by reference, so both must outlive the row that holds
// the action.
template <class Provider>
SwitchRow::ChangeAction storeThrough(state::ProviderContainer& container, const Provider& provider) {
  return [&container, &provider](bool value) { container.read(provider.notifier())->setBoolSetting(value).detach(); };
}

}  // namespace

BehaviourSettingsScreen::BehaviourSettingsScreen(state::ProviderContainer& container)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL),
      container_(container),
      launchAtSignIn_("", "", false,
                      [this](bool value) {
                        // Sign-in has its own notifier call, so storeThrough(), which calls
                        // setBoolSetting(), does not fit here.
                        container_.read(launchAtSignInProvider.notifier())->setLaunchAtSignIn(value).detach();
                      }),
      autoConnect_("", "", false, storeThrough(container, autoConnectOnLaunchProvider)),
      startMinimized_("", "", false, storeThrough(container, startMinimizedProvider)),
      closeToTray_("", "", false, storeThrough(container, closeToTrayProvider)),
      noAnimations_("", "", false, {}) {
  group_.rows().set_spacing(16);
  for (auto* row : {&launchAtSignIn_, &autoConnect_, &startMinimized_, &closeToTray_, &noAnimations_}) group_.addRow(*row);
  page_.content().pack_start(group_, Gtk::PACK_SHRINK);
  pack_start(page_, Gtk::PACK_EXPAND_WIDGET);
  applyTexts();
  show_all_children();

  // fireImmediately makes a row show its current state during construction, and keeping the
  // subscription lets the destructor end it.
  const auto watch = [this](SwitchRow& row, const auto& provider) {
    watches_.push_back(container_.listen(
        provider, [this, &row](const state::AsyncValue<bool>& value) { follow(row, value); }, {.fireImmediately = true}));
  };
  watch(launchAtSignIn_, launchAtSignInProvider);
  watch(autoConnect_, autoConnectOnLaunchProvider);
  watch(startMinimized_, startMinimizedProvider);
  watch(closeToTray_, closeToTrayProvider);
  // The Behaviour screen only watches these two; no control here writes them.
  watches_.push_back(container_.listen(centerWindowProvider, [](const state::AsyncValue<bool>&) {}));
  watches_.push_back(container_.listen(brandedFlyoutProvider, [](const state::AsyncValue<bool>&) {}));
  watches_.push_back(container_.listen(
      noAnimationsSettingProvider,
      [this](const state::AsyncValue<bool>& value) {
        storedNoAnimations_ = value.hasData() && value.value();
        applyNoAnimations();
      },
      {.fireImmediately = true}));
  watches_.push_back(container_.listen(
      platformFlagProvider,
      [this](const bool& disabled) {
        // Set first because both calls below read it: one for the lock and the value, the other
        // for the subtitle.
        systemDisablesAnimations_ = disabled;
        applyNoAnimations();
        applyTexts();
      },
      {.fireImmediately = true}));
}

BehaviourSettingsScreen::~BehaviourSettingsScreen() {
  // The callbacks hold this and references to the rows, so they must stop before the members are
  // destroyed.
  for (auto& w : watches_) w.cancel();
}

Gtk::Widget* behaviourSettingsScreen(state::ProviderContainer& container) {
  return Gtk::manage(new BehaviourSettingsScreen(container));
}

const BehaviourTexts& BehaviourSettingsScreen::texts() const { return behaviourTexts.pick(kitAppL(*this)); }

void BehaviourSettingsScreen::on_hierarchy_changed(Gtk::Widget* previousToplevel) {
  Gtk::Box::on_hierarchy_changed(previousToplevel);
  // The language is looked up from this widget, so a new place in the tree can change the answer.
  applyTexts();
}

void BehaviourSettingsScreen::applyTexts() {
  const BehaviourTexts& t = texts();
  page_.setTitle(std::string(t.title));
  launchAtSignIn_.setTitle(std::string(t.launchAtSignIn));
  launchAtSignIn_.setSubtitle(std::string(t.launchAtSignInSubtitle));
  autoConnect_.setTitle(std::string(t.autoConnect));
  autoConnect_.setSubtitle(std::string(t.autoConnectSubtitle));
  startMinimized_.setTitle(std::string(t.startMinimized));
  startMinimized_.setSubtitle(std::string(t.startMinimizedSubtitle));
  closeToTray_.setTitle(std::string(t.closeToTray));
  closeToTray_.setSubtitle(std::string(t.closeToTraySubtitle));
  noAnimations_.setTitle(std::string(t.noAnimations));
  noAnimations_.setSubtitle(std::string(systemDisablesAnimations_ ? t.noAnimationsBySystem : t.noAnimationsSubtitle));
}

void BehaviourSettingsScreen::applyNoAnimations() {
  if (systemDisablesAnimations_) {
    // An empty action locks the row. The stored value is kept aside: a stored "off" shows on here,
    // and off again once the flag clears.
    noAnimations_.setChangeAction({});
    noAnimations_.setValue(true);
    return;
  }
  // The row is built without an action, so this attaches the first one as well as restoring it
  // after a lock.
  if (!noAnimations_.enabled()) noAnimations_.setChangeAction(storeThrough(container_, noAnimationsSettingProvider));
  noAnimations_.setValue(storedNoAnimations_);
}

void BehaviourSettingsScreen::follow(SwitchRow& row, const state::AsyncValue<bool>& value) {
  // hasData() comes first so that value() is not asked of a state that holds none.
  row.setValue(value.hasData() && value.value());
}

}  // namespace qv
