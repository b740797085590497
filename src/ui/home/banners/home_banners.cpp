/*
 * Turns connection, health, kill switch, group and DNS state into notices in the home's column. A
 * banner keeps a small state of its own, and rebuild() makes one fresh widget from it and hands
 * that to showOnly(), which drops the previous one. Banners that watch values do so through
 * update(), which reads the current values again instead of trusting the one a listener was given.
 * A move in the widget tree also calls rebuild(), so rebuild() must work from the stored state
 * without an update() just before it.
 */
#include "ui/home/banners/home_banners.h"

#include <utility>

#include "connection/controller/connection_controller.h"
#include "connection/controller/connection_providers.h"
#include "connection/errors/vpn_error_code.h"
#include "connection/kill_switch/kill_switch_controller.h"
#include "core/config/core_tweaks_notifier.h"
#include "core/runner/host/tun_privileges.h"
#include "core/runner/tunnel/linux_network_state.h"
#include "platform/async/launch.h"
#include "probes/readings/reachable_before_session.h"
#include "probes/readings/sweep_controller.h"
#include "shell/app/shell_inputs.h"
#include "shell/l10n/app_l.h"
#include "ui/home/banners/home_banner_texts.h"
#include "ui/kit/kit_texts.h"
#include "ui/kit/notice_card.h"
#include "ui/kit/value_controls.h"

namespace qv {

namespace {

// The gap is a margin of the notice itself, not spacing of the column, so it disappears together
// with the notice.
constexpr int kGapBelow = 14;

// Looked up through the widget at each rebuild, so the result fits the place where the widget sits
// at that moment.
const HomeBannerTexts& textsOf(const Gtk::Widget& widget) { return homeBannerTexts.pick(kitAppL(widget)); }

}  // namespace

// ---- BannerPlace ----

BannerPlace::BannerPlace() : Gtk::Box(Gtk::ORIENTATION_VERTICAL) {
  // Keeps a show_all() on the column from reaching this place; showOnly() decides whether it is
  // seen.
  set_no_show_all(true);
  hide();
}

void BannerPlace::showOnly(Gtk::Widget* banner) {
  if (shown_) {
    remove(*shown_);  // managed: removing it destroys it
    shown_ = nullptr;
  }
  if (!banner) {
    hide();
    return;
  }
  // shown_ has to be set before show() below, because on_show() does nothing while it is null.
  shown_ = Gtk::manage(banner);
  pack_start(*banner, Gtk::PACK_SHRINK);
  // Called on the banner and not on the place, whose no-show-all flag would make show_all() do
  // nothing.
  banner->show_all();
  show();
}

// In GTK 3 the default show handler is what marks a widget visible, so leaving it out keeps an
// empty place hidden.
void BannerPlace::on_show() {
  if (shown_) Gtk::Box::on_show();
}

void BannerPlace::on_hierarchy_changed(Gtk::Widget* previousToplevel) {
  Gtk::Box::on_hierarchy_changed(previousToplevel);
  // Rebuilds even when the case is unchanged: a banner filled in its constructor, before it was
  // placed, gets its wording again for its real surroundings.
  rebuild();
}

// ---- HealthBanner ----

HealthBanner::HealthBanner(state::ProviderContainer& container, HomeBannerActions actions)
    : container_(container), actions_(std::move(actions)) {
  // One generic lambda serves providers of different value types. It ignores the value because the
  // case depends on several providers together.
  auto changed = [this](const auto&) { update(); };
  watches_.push_back(container_.listen(egressHealthProvider, changed));
  watches_.push_back(container_.listen(egressDialFaultProvider, changed));
  watches_.push_back(container_.listen(categoryLocationVerdictProvider, changed));
  watches_.push_back(container_.listen(connectionControllerProvider, changed));
  watches_.push_back(container_.listen(coreTweaksProvider, changed));
  // A verdict's location is re-read as its readings change.
  watches_.push_back(container_.listen(locationReadingsProvider, changed));
  // The providers may already hold a bad state when the home is built, so the first case is worked
  // out without waiting for a change.
  update();
}

NoticeCard* HealthBanner::card() const { return dynamic_cast<NoticeCard*>(shown()); }

// Gathers the evidence and leaves the decisions to suspectsVpnBlocking() and healthBannerCase(). A
// block is considered only for a dead exit; with other health the suspicion stays false and the
// verdict is not read.
void HealthBanner::update() {
  const EgressHealth health = container_.read(egressHealthProvider);
  const bool fault = container_.read(egressDialFaultProvider).has_value();
  bool suspect = false;
  if (health == EgressHealth::dead) {
    const auto verdict = container_.read(categoryLocationVerdictProvider);
    BlockingEvidence evidence{.dialFault = fault, .verdictPresent = verdict.has_value()};
    if (verdict) {
      evidence.verdictLocation = verdict->location;
      evidence.verdictHealth = verdict->health;
      evidence.verdictFellBack = verdict->fellBack;
      // The earlier reading is looked up for the verdict's location, not the one in use. Both
      // locations go into the evidence, so a verdict on Berlin during an Amsterdam session does
      // not count as a block.
      evidence.reachableBeforeSession =
          reachableBeforeSession(*container_.read(locationReadingsProvider.notifier()), verdict->location);
    }
    evidence.locationInUse = container_.read(connectionControllerProvider).location;
    evidence.fragmentEnabled = container_.read(coreTweaksProvider).fragmentEnabled;
    suspect = suspectsVpnBlocking(evidence);
  }
  const HealthBannerCase next = healthBannerCase(health, fault, suspect);
  // Readings can change often, so an unchanged case keeps its card and button. The second test
  // also requires that a widget exists exactly when the case is not none.
  if (next == case_ && (next == HealthBannerCase::none) == (shown() == nullptr)) return;
  case_ = next;
  rebuild();
}

void HealthBanner::rebuild() {
  if (case_ == HealthBannerCase::none) {
    showOnly(nullptr);
    return;
  }
  const auto& t = textsOf(*this);
  // The none case has returned above, so what is not degraded here is one of the three dead cases.
  const bool dead = case_ != HealthBannerCase::degraded;
  NoticeCardOptions options{.title = std::string(dead ? t.noInternetTitle : t.bypassTitle), .marginBottom = kGapBelow};
  std::string message;
  switch (case_) {
    case HealthBannerCase::deadWithDialFault: message = t.dialFaultMessage; break;
    case HealthBannerCase::deadSuspectedBlock: message = t.suspectedBlockMessage; break;
    case HealthBannerCase::deadOther: message = t.nothingLoadsMessage; break;
    case HealthBannerCase::degraded: message = t.bypassMessage; break;
    case HealthBannerCase::none: break;
  }
  if (case_ == HealthBannerCase::deadSuspectedBlock) {
    options.actionLabel = std::string(t.openAdvanced);
    // The action holds a copy of the callback and no pointer to the banner. The callback may be
    // empty, in which case a click does nothing.
    options.action = [open = actions_.openRoute] {
      if (open) open("/settings/advanced");
    };
  } else if (dead) {
    options.actionLabel = std::string(t.chooseAnotherLocation);
    options.action = [scroll = actions_.chooseAnotherLocation] {
      if (scroll) scroll();
    };
  }
  showOnly(new NoticeCard(dead ? PaletteColour(&AppPalette::danger) : PaletteColour(&AppPalette::warning),
                          dead ? "wifi_off" : "shield", std::move(message), std::move(options)));
}

// ---- KillSwitchBanner ----

KillSwitchBanner::KillSwitchBanner(state::ProviderContainer& container) : container_(container) {
  auto changed = [this](const auto&) { update(); };
  watches_.push_back(container_.listen(connectionControllerProvider, changed));
  watches_.push_back(container_.listen(killSwitchProvider, changed));
  update();
}

NoticeCard* KillSwitchBanner::card() const { return dynamic_cast<NoticeCard*>(shown()); }

void KillSwitchBanner::update() {
  const auto next = killSwitchBannerCase(container_.read(helperServiceSupportedProvider),
                                         container_.read(connectionControllerProvider).status,
                                         container_.read(killSwitchProvider).phase);
  // case_ starts as none and the place starts empty, so skipping the rebuild at the start is right
  // too.
  if (next == case_) return;
  case_ = next;
  rebuild();
}

void KillSwitchBanner::rebuild() {
  const auto& t = textsOf(*this);
  switch (case_) {
    case KillSwitchBannerCase::none: showOnly(nullptr); return;
    case KillSwitchBannerCase::internetBlocked: {
      NoticeCardOptions options{.title = std::string(t.internetBlockedTitle),
                                .actionLabel = std::string(t.unblockInternet),
                                .marginBottom = kGapBelow};
      // Captures the container's address and not the banner, so the container has to outlive the
      // card.
      options.action = [container = &container_] {
        auto controller = container->read(connectionControllerProvider.notifier());
        // The lift goes through the controller's operation queue instead of running at once. The
        // queued step holds the controller weakly: if it is gone when the turn comes, the step
        // finishes without doing anything.
        async::spawn(controller->enqueueOperation(
            [weak = std::weak_ptr<ConnectionController>(controller)]() -> async::Future<void> {
              if (auto c = weak.lock()) return c->killSwitchPort().liftKillSwitchByUser();
              return async::makeReady();
            }));
      };
      showOnly(new NoticeCard(&AppPalette::danger, "gpp_bad", std::string(t.internetBlockedMessage),
                              std::move(options)));
      return;
    }
    case KillSwitchBannerCase::killSwitchBroken:
      showOnly(new NoticeCard(&AppPalette::warning, "shield", std::string(t.killSwitchBrokenMessage),
                              {.title = std::string(t.killSwitchBrokenTitle), .marginBottom = kGapBelow}));
      return;
  }
}

// ---- GroupAccessBanner ----

GroupAccessBanner::GroupAccessBanner(std::function<async::Future<bool>()> blocked) {
  if (!blocked) blocked = [] { return coreGroupBlockedProvider(); };
  async::spawn(check(std::move(blocked)));
}

NoticeCard* GroupAccessBanner::card() const { return dynamic_cast<NoticeCard*>(shown()); }

// The callable is taken by value so that the coroutine keeps its own copy; the one in the
// constructor is gone once the constructor returns.
async::Future<void> GroupAccessBanner::check(std::function<async::Future<bool>()> blocked) {
  // Both handles are taken before the wait, because the banner may be destroyed while the check
  // runs and its members must not be touched then.
  auto alive = alive_.handle();
  auto done = checked_;
  bool answer = false;
  try {
    auto asking = blocked();
    answer = co_await asking;
  } catch (...) {
    answer = false;  // a failed check shows nothing
  }
  if (alive) {
    blocked_ = answer;
    rebuild();
  }
  // Completed after the rebuild, so whoever waits on checked() finds the banner up to date. It is
  // also completed after a failed check or when the banner is gone, so no waiter hangs on those.
  done.complete();
}

void GroupAccessBanner::rebuild() {
  if (!blocked_) {
    showOnly(nullptr);
    return;
  }
  const auto& t = textsOf(*this);
  auto* field = Gtk::manage(new CopyableValueField({.value = std::string(t.groupAccessCommand),
                                                     .copiedToast = std::string(t.copied),
                                                     .monospace = true,
                                                     .copyLabel = std::string(t.copy)}));
  field->set_margin_top(10);
  showOnly(new NoticeCard(&AppPalette::warning, "lock_person", std::string(t.groupAccessMessage),
                          {.title = std::string(t.groupAccessTitle),
                           .extraChildren = {field},
                           .marginBottom = kGapBelow,
                           .prominent = true}));
}

// ---- DnsLeakBanner ----

DnsLeakBanner::DnsLeakBanner(state::ProviderContainer& container) : container_(container) {
  watches_.push_back(container_.listen(connectionControllerProvider, [this](const VpnStatus&) { update(); }));
  watches_.push_back(dnsLeakRisk().changes().listen([this](const std::optional<bool>&) { update(); }));
  update();
}

TintedMessageBox* DnsLeakBanner::box() const { return dynamic_cast<TintedMessageBox*>(shown()); }

void DnsLeakBanner::update() {
  // The value is optional: true means no warning, and an empty one, not checked yet, does not
  // equal false, so it shows nothing either.
  const bool next = container_.read(connectionControllerProvider).status == ConnectionStatus::connected &&
                    dnsLeakRisk().value() == false;
  if (next == showing_ && next == (shown() != nullptr)) {
    if (next) rebuild();  // the resolver's state may have moved on: the message follows it
    return;
  }
  showing_ = next;
  rebuild();
}

void DnsLeakBanner::rebuild() {
  if (!showing_) {
    showOnly(nullptr);
    return;
  }
  // Resolver mode and last failure are read here and not watched; a change to them alone does not
  // alter the message.
  const auto& state = linuxNetworkState();
  auto* box = new TintedMessageBox(&AppPalette::warning,
                                   dnsLeakWarningText(textsOf(*this), state.resolvConfMode, state.lastDnsFailure), "dns",
                                   PaletteColour(&AppPalette::textSecondary));
  box->set_margin_bottom(kGapBelow);
  showOnly(box);
}

// ---- HomeErrorLine ----

HomeErrorLine::HomeErrorLine(VpnErrorCode error, bool recoveryUsedUp) : error_(error), recoveryUsedUp_(recoveryUsedUp) {
  // Runs before the line is placed; on_hierarchy_changed() makes the text again once it is.
  rebuild();
}

TintedMessageBox* HomeErrorLine::box() const { return dynamic_cast<TintedMessageBox*>(shown()); }

std::string HomeErrorLine::textOf(const AppL& texts, VpnErrorCode error, bool recoveryUsedUp) {
  std::string text(vpnErrorText(texts, error));
  if (recoveryUsedUp) {
    text += "\n";
    text += homeBannerTexts.pick(texts).recoveryUsedUp;
  }
  return text;
}

void HomeErrorLine::rebuild() {
  showOnly(new TintedMessageBox(&AppPalette::danger, textOf(kitAppL(*this), error_, recoveryUsedUp_), "error"));
}

}  // namespace qv
