/*
 * Reads the trial status, puts it into words and runs the activation behind the card's button. The
 * card builds its content on realize from the status it was given; a tap starts runTrialActivation
 * and keeps its future in a static slot, apart from the card. The busy flag is the gate: it is set
 * before the first co_await and cleared at the end if the card is still there. A success
 * invalidates the subscriptions and the trial status, while the card keeps the status it was made
 * with.
 */
#include "features/billing/offers/trial_offer.h"

#include <utility>

#include "features/billing/offers/offers_texts.h"
#include "features/subscriptions/api/subscriptions_api.h"
#include "features/subscriptions/state/subscriptions_notifier.h"
#include "service/errors/api_error.h"
#include "shell/log/app_log.h"
#include "ui/kit/badges.h"
#include "ui/kit/toast.h"

namespace qv {

async::Future<TrialStatus> TrialStatusNotifier::build() {
  auto waiting = ref().watch(subscriptionsApiProvider.future());
  // Held in the coroutine's frame, so the API object stays alive until the request below has
  // finished.
  std::shared_ptr<SubscriptionsApi> api = co_await waiting;
  auto fetching = api->fetchTrialStatus();
  co_return co_await fetching;
}

const state::AsyncNotifierProvider<TrialStatusNotifier> trialStatusProvider =
    state::asyncNotifierProvider<TrialStatusNotifier>();

std::string trialLengthText(const AppL& texts, std::optional<std::int64_t> days) {
  if (!days || *days <= 1) return std::string(offerTexts.pick(texts).dayLong);
  return texts.freeDays(*days);
}

std::string trialDevicesText(const AppL& texts, std::optional<std::int64_t> devices) {
  const OfferTexts& t = offerTexts.pick(texts);
  // One device has its own text and is tested first; then a missing count, 0 or -1 gives the
  // default text, and 2 goes on to planDeviceLimit.
  if (devices && *devices == 1) return std::string(t.oneDevice);
  if (!devices || *devices <= 0) return std::string(t.defaultDevices);
  return texts.planDeviceLimit(*devices);
}

TrialOfferCard::TrialOfferCard(state::ProviderContainer& container, std::optional<TrialStatus> status)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0), container_(&container), status_(std::move(status)) {
  set_name("TrialOfferCard");
  // Its texts follow the language of the place it is shown in.
  signal_realize().connect([this] {
    // build sets activate_, so a later realize finds it and does not add the content again.
    if (!activate_) build();
  });
}

// Tells a still running activation, through the handle it took, that it must not touch the card
// any more.
TrialOfferCard::~TrialOfferCard() { alive_.invalidate(); }

// One slot for all cards, empty until the first tap; each new activation replaces the future of
// the one before.
std::optional<async::Future<void>>& TrialOfferCard::lastActivation() {
  static std::optional<async::Future<void>> work;
  return work;
}

void TrialOfferCard::build() {
  const AppL& texts = appLOf(*this);
  const OfferTexts& t = offerTexts.pick(texts);
  auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0));
  // The title and the length pill wrap onto two lines where the width runs out.
  auto* header = Gtk::manage(new WrapBox(8, 6));
  auto* title = Gtk::manage(new PaletteLabel(std::string(t.trialTitle), {.size = 16, .weight = 700}));
  title->set_xalign(0);
  header->append(*title);
  // A missing status counts as a missing length, and likewise as a missing device count below, so
  // the card can be built before the status is known.
  length_ = trialLengthText(texts, status_ ? status_->days : std::nullopt);
  auto* pill = Gtk::manage(new StatusPill({.text = length_, .colour = &AppPalette::success, .icon = "auto_awesome"}));
  pill->set_valign(Gtk::ALIGN_CENTER);
  header->append(*pill);
  column->pack_start(*header, Gtk::PACK_SHRINK);

  lines_ = {trialDevicesText(texts, status_ ? status_->devices : std::nullopt), std::string(t.noSpeedLimit),
            std::string(t.allLocations), std::string(t.noCard)};
  auto* checks = Gtk::manage(new CheckList(lines_));
  checks->set_margin_top(12);
  column->pack_start(*checks, Gtk::PACK_SHRINK);

  activate_ = Gtk::manage(new PillButton({.label = std::string(t.activateTrial), .icon = "play_arrow"}));
  activate_->set_margin_top(16);
  column->pack_start(*activate_, Gtk::PACK_SHRINK);
  // Applies a busy flag that may have been set before the pill existed, and gives an idle pill its
  // tap callback, which it was made without.
  setBusy(state_.busy);

  auto* footnote = Gtk::manage(
      new PaletteLabel(std::string(t.trialFootnote), {.size = 11.5, .lineHeight = 1.35, .colour = &AppPalette::textMuted}));
  footnote->set_justify(Gtk::JUSTIFY_CENTER);
  footnote->set_line_wrap(true);
  footnote->set_max_width_chars(1);
  footnote->set_hexpand(true);
  footnote->set_margin_top(10);
  column->pack_start(*footnote, Gtk::PACK_SHRINK);

  pack_start(*Gtk::manage(new AccentCard(&AppPalette::success, *column)), Gtk::PACK_SHRINK);
  show_all_children();
}

void TrialOfferCard::setBusy(bool busy) {
  state_.busy = busy;
  // Before build there is no pill; the flag is kept and build applies it.
  if (!activate_) return;
  activate_->setBusy(busy);
  // While busy the pill takes no tap at all.
  if (busy) {
    activate_->setOnTap({});
  } else {
    activate_->setOnTap([this] { lastActivation() = runTrialActivation(*this, *container_); });
  }
}

// Both arguments are references held across the awaits. The container must outlive the future; the
// card need not, since the code after an await asks the alive handle before using it.
async::Future<void> runTrialActivation(TrialOfferCard& card, state::ProviderContainer& container) {
  if (card.cardState().busy) co_return;
  card.setBusy(true);
  const async::AliveHandle alive = card.alive();
  // What depends on the card's place in the window, its language and its toasts, is looked up
  // before the first co_await, because the card may be gone afterwards.
  const AppL* texts = findAppLOf(card);
  const OfferTexts& t = offerTexts.pick(texts);
  const std::optional<ToastService> toasts = maybeToastsOf(card);
  std::optional<std::string> message;
  QuToastTone tone = QuToastTone::neutral;
  try {
    auto waiting = container.read(subscriptionsApiProvider.future());
    std::shared_ptr<SubscriptionsApi> api = co_await waiting;
    auto activating = api->activateTrial();
    TrialSubscriptionResponse reply = co_await activating;
    if (reply.success) {
      container.invalidate(subscriptionsProvider);
      container.invalidate(trialStatusProvider);
      message = std::string(t.trialActivated);
    } else {
      // A refusal is an answer and not an error, so the tone stays neutral. The service's own
      // message is preferred, and the general text fills in for an empty one.
      message = reply.message.empty() ? std::string(t.trialFailed) : reply.message;
    }
  } catch (const ApiException& e) {
    tone = QuToastTone::failure;
    // Without localized texts at hand the error cannot be worded by its kind, so the general
    // failure text is used.
    message = texts ? apiErrorMessage(*texts, e) : std::string(t.trialFailed);
  } catch (const std::exception& e) {
    appLogWrite("billing", std::string("trial activation failed: ") + e.what(), AppLogLevel::warning);
    tone = QuToastTone::failure;
    message = std::string(t.trialFailed);
  }
  // Needs no card, so the user hears of the result even if the card was destroyed meanwhile.
  if (message && toasts) showToast(*toasts, *message, {.tone = tone});
  if (alive) card.setBusy(false);
}

}  // namespace qv
