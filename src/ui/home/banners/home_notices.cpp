/*
 * Turns notices held in state providers into toasts over the widget passed as context.
 * HomeNoticeListeners subscribes to refused connections, failovers, network changes and the
 * forwarding warning, while registerFailoverNotices can be used alone for the failover part. Each
 * callback skips an empty notice, looks up the toast overlay and gives up if there is none, then
 * picks texts for the current language. Failover notices first pass through failoverToastOf, which
 * decides wording, duration, tone and whether a switch back is offered. The forwarding warning is
 * the one notice cleared here when shown. The providers at the end start out empty.
 */
#include "ui/home/banners/home_notices.h"

#include <glibmm/main.h>

#include <utility>

#include "connection/errors/refused_connect_notice.h"
#include "connection/errors/vpn_error_code.h"
#include "features/subscriptions/state/subscription_state.h"
#include "features/subscriptions/state/subscription_title.h"
#include "shell/l10n/app_l.h"
#include "ui/home/banners/home_banner_texts.h"
#include "ui/kit/kit_texts.h"

namespace qv {

namespace {

using namespace std::chrono_literals;

// The parts are views, so they need to stay alive only for the call; the result owns its text.
std::string joined(std::initializer_list<std::string_view> parts) {
  std::string text;
  for (auto part : parts) text += part;
  return text;
}

}  // namespace

// Builds a plain value without touching widgets or state. The meaning of first and second depends
// on the kind.
FailoverToastSpec failoverToastOf(const HomeBannerTexts& t, const HomeFailoverNotice& n) {
  using Kind = HomeFailoverNotice::Kind;
  switch (n.kind) {
    case Kind::switched:
      // With first "A" and second "B" the message is "A", switchedMiddle, "B", shown for 8 s. This
      // is the only kind that sets switchBackTo, here "A", and so the only one whose toast gets a
      // button.
      return {.message = joined({n.first, t.switchedMiddle, n.second}), .duration = 8s, .switchBackTo = n.first};
    // The text is fixed, so first and second are ignored.
    case Kind::twoDead: return {.message = std::string(t.twoDead), .duration = 8s, .tone = QuToastTone::failure};
    case Kind::onBackup:
      return {.message = joined({n.first, t.onBackupMiddle, n.second, t.onBackupSuffix}), .duration = 8s};
    case Kind::mainBack: return {.message = joined({n.first, t.mainBackSuffix}), .duration = 4s};
    case Kind::bothDown:
      return {.message = joined({t.bothDownPrefix, n.first, t.bothDownMiddle, n.second, t.bothDownSuffix}),
              .duration = 8s,
              .tone = QuToastTone::failure};
  }
  // Reached only if kind holds none of the listed values; the result has an empty message and the
  // default 4 s neutral toast.
  return {};
}

// The callback keeps references to both arguments, so they must outlive the returned subscription.
async::Subscription registerFailoverNotices(Gtk::Widget& context, state::ProviderContainer& container) {
  return container.listen(homeFailoverNoticeProvider, [&context, &container](const std::optional<HomeFailoverNotice>& notice) {
    if (!notice) return;
    auto toasts = maybeToastsOf(context);
    if (!toasts) return;
    auto spec = failoverToastOf(homeBannerTexts.pick(kitAppL(context)), *notice);
    ToastOptions options{.duration = spec.duration, .tone = spec.tone};
    if (spec.switchBackTo) {
      options.action = ToastAction{
          .label = std::string(homeBannerTexts.pick(kitAppL(context)).switchBack),
          .onPressed =
              [switchBack = container.read(failoverSwitchBackProvider), location = *spec.switchBackTo] {
                // The function and the location are copied into the handler when the toast is
                // built, since spec is gone by the time of the press. An unbound provider yields
                // an empty function, and calling that would throw.
                if (switchBack) switchBack(location);
              },
      };
    }
    showToast(*toasts, spec.message, std::move(options));
  });
}

// The context and container are kept by reference and must outlive this object.
HomeNoticeListeners::HomeNoticeListeners(Gtk::Widget& context, state::ProviderContainer& container,
                                         HomeNoticeActions actions)
    : context_(context), container_(container), actions_(std::move(actions)) {
  watches_.push_back(container_.listen(refusedConnectNoticeProvider, [this](const RefusedConnectNoticeRef& notice) {
    if (!notice) return;
    auto toasts = maybeToastsOf(context_);
    if (!toasts) return;
    showToast(*toasts, std::string(vpnErrorText(kitAppL(context_), notice->code)));
  }));
  watches_.push_back(registerFailoverNotices(context_, container_));
  watches_.push_back(container_.listen(networkChangeNoticeProvider,
                                       [this](const std::shared_ptr<const NetworkChangeNotice>& notice) {
                                         if (!notice) return;
                                         auto toasts = maybeToastsOf(context_);
                                         if (!toasts) return;
                                         const auto& texts = kitAppL(context_);
                                         // The notice carries only an id, so the title comes from
                                         // the current subscription list. If no entry has that id,
                                         // no toast appears.
                                         for (const auto& s : container_.read(subscriptionsOrEmptyProvider)) {
                                           if (s.id != notice->subscriptionId) continue;
                                           const auto& t = homeBannerTexts.pick(texts);
                                           showToast(*toasts, joined({t.networkChangedPrefix,
                                                                      subscriptionTitle(s, appLanguageOf(texts)),
                                                                      t.networkChangedSuffix}));
                                           return;
                                         }
                                       }));
  watches_.push_back(container_.listen(forwardingWarningProvider, [this](const std::optional<std::string>& warning) {
    if (warning && !warning->empty()) showForwardingWarning();
  }));
  // A warning already present when the home is built is shown after its first frame, if the
  // home is still on screen and the warning still there.
  const auto present = container_.read(forwardingWarningProvider);
  if (present && !present->empty()) {
    // The callback captures this and runs later from the main loop, so it is guarded by alive_ in
    // case the object is destroyed first.
    Glib::signal_idle().connect_once(alive_.handle().guard([this] {
      // Read again because the listener above may have shown and cleared the warning in the
      // meantime.
      const auto still = container_.read(forwardingWarningProvider);
      if (context_.get_mapped() && still && !still->empty()) showForwardingWarning();
    }), Glib::PRIORITY_LOW);
  }
}

// Reached from the listener and from the idle callback. The overlay check must come before the
// reset, or a warning without an overlay would be lost. Resetting to nullopt does not loop,
// because the listener ignores an empty value.
void HomeNoticeListeners::showForwardingWarning() {
  auto toasts = maybeToastsOf(context_);
  if (!toasts) return;  // the warning stays until a toast can show it
  // Shown once: cleared before it is shown.
  container_.read(forwardingWarningProvider.notifier())->setState(std::nullopt);
  const auto& t = homeBannerTexts.pick(kitAppL(context_));
  showToast(*toasts, std::string(t.forwardingOn),
            {.action = ToastAction{.label = std::string(t.connectionCheck),
                                   .onPressed =
                                       [open = actions_.openRoute] {
                                         if (open) open("/support/self-test");
                                       }},
             .duration = 10s});
}

const state::NotifierProvider<state::StateController<std::optional<HomeFailoverNotice>>> homeFailoverNoticeProvider =
    state::stateProvider([](state::Ref&) { return std::optional<HomeFailoverNotice>(); });

// The default is an empty function, which is why the toast handler tests it before calling.
const state::Provider<std::function<void(const std::string&)>> failoverSwitchBackProvider =
    state::provider([](state::Ref&) { return FailoverSwitchBack(); });

const state::NotifierProvider<state::StateController<std::shared_ptr<const NetworkChangeNotice>>>
    networkChangeNoticeProvider =
    state::stateProvider([](state::Ref&) { return std::shared_ptr<const NetworkChangeNotice>(); });

const state::NotifierProvider<state::StateController<std::optional<std::string>>> forwardingWarningProvider =
    state::stateProvider([](state::Ref&) { return std::optional<std::string>(); });

}  // namespace qv
