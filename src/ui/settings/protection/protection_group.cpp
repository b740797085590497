/*
 * Builds the protection section with its kill switch and automatic switching rows and keeps both
 * in step with the providers. Changes by the user go out through container_, and the listeners
 * bring the resulting values back to the rows. kind_ is fixed at construction and decides whether
 * the kill switch gets an action and listeners at all. refreshKillSwitch combines the stored
 * setting with the lock phase, which arrive separately.
 */
#include "ui/settings/protection/protection_group.h"

#include "connection/controller/kill_switch_toggle.h"
#include "connection/kill_switch/kill_switch_controller.h"
#include "shell/app/shell_inputs.h"
#include "shell/l10n/app_l.h"
#include "shell/log/app_log.h"
#include "shell/settings/notifiers/behaviour_settings.h"
#include "ui/settings/protection/transport_switching.h"
#include "ui/kit/mono_caption.h"
#include "ui/kit/notice_card.h"
#include "ui/settings/protection/protection_texts.h"

namespace qv {

namespace {

// A privileged helper service is what enforces the block here; without one there is nothing to
// switch on.
KillSwitchKind killSwitchKindOf(state::ProviderContainer& container) {
  // Read once and not watched, so the kind does not follow a later change of the provider.
  return container.read(helperServiceSupportedProvider) ? KillSwitchKind::helper : KillSwitchKind::none;
}

}  // namespace

Gtk::Widget* settingsDivider(int space) {
  // The line takes up its own pixel plus the space on both sides: 14 gives 29 px in all.
  auto* line = Gtk::manage(new TintedSurface({.fill = PaletteColour(&AppPalette::border), .radius = 0}));
  line->set_size_request(-1, 1);
  line->set_margin_top(space);
  line->set_margin_bottom(space);
  line->set_hexpand(true);
  return line;
}

ProtectionGroup::ProtectionGroup(state::ProviderContainer& container)
    : SettingsGroup(std::string(protectionTexts.en.caption)),
      container_(container),
      kind_(killSwitchKindOf(container)),
      killSwitch_("", "", false),
      autoSwitch_("", "", false, [this](bool value) {
        auto stored = container_.read(autoFailoverEnabledProvider.notifier())->setBoolSetting(value);
        // Nobody waits for the write; the row follows the provider through the listener below.
        stored.detach();
      }) {
  set_name("ProtectionGroup");
  addRow(killSwitch_);
  helperNote_.set_margin_top(10);
  // Keeps a parent's show_all from revealing the note, whose visibility belongs to
  // refreshKillSwitch.
  helperNote_.set_no_show_all(true);
  addRow(helperNote_);
  helperNote_.hide();
  rows().pack_start(*settingsDivider(14), Gtk::PACK_SHRINK);
  addRow(autoSwitch_);
  if (kind_ != KillSwitchKind::none) {
    killSwitch_.setChangeAction([this](bool value) {
      auto applying = setKillSwitchEnabled(container_, value, kind_);
      logFailureOf(applying, "kill switch change").detach();
    });
    watches_.push_back(container_.listen(
        killSwitchEnabledProvider,
        [this](const state::AsyncValue<bool>& value) {
          // A setting that is still loading or failed to load counts as off.
          killSwitchStored_ = value.hasData() && value.value();
          refreshKillSwitch();
        },
        {.fireImmediately = true}));
    watches_.push_back(container_.listen(
        killSwitchProvider,
        [this](const KillSwitchState& state) {
          lockPhase_ = state.phase;
          refreshKillSwitch();
        },
        {.fireImmediately = true}));
  }
  watches_.push_back(container_.listen(
      autoFailoverEnabledProvider,
      [this](const state::AsyncValue<bool>& value) { autoSwitch_.setValue(value.hasData() && value.value()); },
      {.fireImmediately = true}));
  applyTexts();
  // Without a helper no listener has called this yet, so the row gets its off state here.
  refreshKillSwitch();
}

ProtectionGroup::~ProtectionGroup() {
  alive_.invalidate();
  // The callbacks capture this group, so they must not fire after it is gone.
  for (auto& w : watches_) w.cancel();
}

Gtk::Widget* protectionGroup(state::ProviderContainer& container) {
  return Gtk::manage(new ProtectionGroup(container));
}

const ProtectionTexts& ProtectionGroup::texts() const {
  if (const AppL* texts = findAppLOf(*this)) return protectionTexts.pick(*texts);
  // Not yet placed under the root's language scope: English until it is.
  return protectionTexts.en;
}

void ProtectionGroup::on_hierarchy_changed(Gtk::Widget* previousToplevel) {
  SettingsGroup::on_hierarchy_changed(previousToplevel);
  // Being placed in a window can bring a language scope within reach, so the texts are chosen
  // again.
  applyTexts();
}

void ProtectionGroup::applyTexts() {
  const ProtectionTexts& t = texts();
  if (caption()) caption()->setCaption(std::string(t.caption));
  killSwitch_.setTitle(std::string(t.killSwitch));
  killSwitch_.setSubtitle(std::string(kind_ == KillSwitchKind::none ? t.killSwitchUnavailable : t.killSwitchHelper));
  helperNote_.setText(std::string(t.helperMissingNote));
  autoSwitch_.setTitle(std::string(t.autoSwitch));
  autoSwitch_.setSubtitle(std::string(t.autoSwitchSubtitle));
}

void ProtectionGroup::refreshKillSwitch() {
  if (kind_ == KillSwitchKind::none) {
    // Whatever another installation stored, nothing here can block the network.
    killSwitch_.setValue(false);
    helperNote_.hide();
    return;
  }
  killSwitch_.setValue(killSwitchStored_);
  // The note needs both: the user wants the block and the lock is unavailable. With the setting
  // off it stays hidden.
  helperNote_.set_visible(killSwitchStored_ && lockPhase_ == KillSwitchLockPhase::unavailable);
}

}  // namespace qv
