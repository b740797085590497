/*
 * Shows and runs the sheet on which a user raises, lowers or restores a subscription's device
 * count. Watches on the subscription, the wallet and, if needed, the tariff list store what they
 * receive and queue a rebuild, which derives range, target, mode, quote and action afresh and
 * redraws the widgets from them. User input goes the same way: it changes the sheet's state and
 * queues a rebuild. A raise runs through the shared purchase routine, while scheduling or
 * cancelling a decrease is a single request. Both can outlast the sheet, so code after a wait
 * checks the alive handle before it touches a member.
 */
#include "features/subscriptions/devices/screen/device_limit_sheet.h"

#include <fmt/format.h>
#include <glibmm/main.h>

#include <algorithm>
#include <cmath>

#include "features/account/wallet/wallet_refresh.h"
#include "features/billing/checkout/checkout_controls.h"
#include "features/billing/checkout/external_payment_hooks.h"
#include "features/billing/checkout/purchase_presenting.h"
#include "features/billing/plans/tariffs_provider.h"
#include "features/billing/renewal/renewal_texts.h"
#include "features/subscriptions/devices/screen/device_limit_requests.h"
#include "features/subscriptions/devices/screen/device_limit_summaries.h"
#include "features/subscriptions/devices/screen/devices_texts.h"
#include "features/subscriptions/devices/screen/devices_views.h"
#include "features/subscriptions/devices/subscription_devices.h"
#include "features/subscriptions/sharing/subscription_shares_api.h"
#include "features/subscriptions/state/subscription_title.h"
#include "features/subscriptions/state/subscriptions_notifier.h"
#include "service/errors/api_error.h"
#include "shell/l10n/app_l.h"
#include "shell/l10n/formatters.h"
#include "ui/kit/buttons.h"
#include "ui/kit/cards.h"
#include "ui/kit/dialogs.h"
#include "ui/kit/spinner.h"
#include "ui/kit/toast.h"

namespace qv {
namespace {

// A refusal of a device-count request, as the purchase routine and the sheet report failures.
void refuseUnlessDone(const ChangeDevicesResponse& answer, const AppL& texts) {
  if (answer.success) return;
  throw ApiClientException(answer.message.empty() ? texts.errorGeneric() : answer.message, 200);
}

// The raise's wallet request; everything it uses is its own, for the run may outlive the sheet.
async::Future<std::string> raiseFromWallet(state::ProviderContainer* container, std::int64_t id, std::int64_t target,
                                           std::string key, bool useBonus, std::string done,
                                           std::shared_ptr<const AppL> table) {
  // The container is used here, before the first wait, and not again. After that the coroutine
  // relies on its own copies and on the shared pointers to the API and the texts.
  auto waiting = container->read(subscriptionsApiProvider.future());
  std::shared_ptr<SubscriptionsApi> api = co_await waiting;
  auto changing = changeDevicesRequest(api, id, target, std::move(key), useBonus);
  const ChangeDevicesResponse answer = co_await changing;
  refuseUnlessDone(answer, *table);
  co_return done;
}

}  // namespace

DeviceLimitSheetState initDeviceLimitSheetState() { return {}; }

// The guard decides from the busy flag whether choices are locked. It is the same guard that the
// purchase routine receives, so the slider and the bonus switch follow this answer and not the
// busy flag alone.
bool isPurchaseSheetLocked(const DeviceLimitSheetState& state) {
  return state.guard->locksChoices(state.busy);
}

// ---- the slider ----

SliderRuler::SliderRuler(Gtk::Scale& scale) : scale_(scale) { set_size_request(-1, 18); }

void SliderRuler::update(std::int64_t min, std::int64_t max, std::int64_t value) {
  min_ = min;
  max_ = max;
  value_ = value;
  queue_draw();
}

std::vector<std::string> SliderRuler::labels() const {
  std::vector<std::string> out;
  for (std::int64_t n = min_; n <= max_; ++n) out.push_back(std::to_string(n));
  return out;
}

bool SliderRuler::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  // Stops a range of one value from dividing by zero in the spacing below.
  if (max_ <= min_) return true;
  // The knob's centre runs from half a knob inside the trough's start to half a knob before its end.
  const Gdk::Rectangle trough = scale_.get_range_rect();
  int knobStart = 0, knobEnd = 0;
  scale_.get_slider_range(knobStart, knobEnd);
  const double half = (knobEnd - knobStart) / 2.0;
  int offsetX = 0, offsetY = 0;
  // The trough is measured in the scale's coordinates while drawing happens in the ruler's, so the
  // scale's origin is translated first.
  scale_.translate_coordinates(*this, 0, 0, offsetX, offsetY);
  const double from = offsetX + trough.get_x() + half;
  // A trough narrower than the knob would give a zero or negative span and stack or reverse the
  // numbers; one pixel is the least.
  const double span = std::max(1.0, trough.get_width() - 2 * half);
  for (std::int64_t n = min_; n <= max_; ++n) {
    const bool current = n == value_;
    auto layout = create_pango_layout("");
    layout->set_markup(paletteMarkup(*this, {.size = 11.5, .weight = current ? 700 : 500,
                                             .colour = current ? PaletteColour(&AppPalette::textPrimary)
                                                               : PaletteColour(&AppPalette::textMuted),
                                             .tabularFigures = true},
                                     std::to_string(n)));
    int w = 0, h = 0;
    layout->get_pixel_size(w, h);
    // Numbers are spread evenly over the knob's travel. For 1 to 10 on a 210 pixel trough with a
    // 20 pixel knob the span is 190, so 4 is centred 190 * 3 / 9, about 63 pixels, after the 1.
    const double centre = from + span * static_cast<double>(n - min_) / static_cast<double>(max_ - min_);
    // The first and last numbers may be wider than the knob, so each is kept inside the widget.
    // The inner maximum keeps the upper bound from falling below zero, which std::clamp does not
    // permit.
    const double x = std::clamp(centre - w / 2.0, 0.0, std::max(0.0, get_allocated_width() - static_cast<double>(w)));
    cr->move_to(x, 0);
    layout->show_in_cairo_context(cr);
  }
  return true;
}

DeviceLimitSlider::DeviceLimitSlider() : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 2) {
  set_name("device-limit-slider");
  scale_.set_draw_value(false);
  scale_.set_digits(0);
  scale_.set_hexpand(true);
  scale_.signal_value_changed().connect([this] { moved(); });
  pack_start(scale_, Gtk::PACK_SHRINK);
  pack_start(ruler_, Gtk::PACK_SHRINK);
}

// Takes the whole state of the slider at once, callback included, and expects min to be no greater
// than max, since the value is clamped between them.
void DeviceLimitSlider::update(std::int64_t min, std::int64_t max, std::int64_t value, bool enabled,
                               ChangeAction onChanged) {
  // Setting the range or value can emit value-changed. If the scale stood at 2 and the range
  // became 3 to 10, GTK would move it to 3, and without this flag that would be passed on as the
  // user's choice.
  updating_ = true;
  min_ = min;
  max_ = std::max(max, min + 1);  // at least one division
  value_ = std::clamp(value, min, max);
  onChanged_ = std::move(onChanged);
  scale_.set_range(static_cast<double>(min_), static_cast<double>(max_));
  scale_.set_increments(1, 1);
  scale_.set_value(static_cast<double>(value_));
  scale_.set_sensitive(enabled);
  updating_ = false;
  ruler_.update(min, max, value_);
}

// Snaps a drag to a whole count and reports it: 4.6 becomes 5. Writing the rounded value back can
// emit the signal again, and the flag makes that nested call return, so one movement is reported
// once.
void DeviceLimitSlider::moved() {
  if (updating_) return;
  const auto rounded = std::clamp<std::int64_t>(std::llround(scale_.get_value()), min_, max_);
  if (static_cast<double>(rounded) != scale_.get_value()) {
    updating_ = true;
    scale_.set_value(static_cast<double>(rounded));
    updating_ = false;
  }
  if (onChanged_) onChanged_(rounded);
}

// ---- the sheet ----

DeviceLimitMessage::DeviceLimitMessage(const std::string& text, const std::string& closeLabel,
                                       std::function<void()> close)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 14) {
  auto* note = Gtk::manage(new NoteBox(text));
  note->set_name("device-limit-message");
  pack_start(*note, Gtk::PACK_SHRINK);
  auto* button = Gtk::manage(new SecondaryButton(closeLabel, std::move(close)));
  button->set_name("device-limit-close");
  pack_start(*button, Gtk::PACK_SHRINK);
}

// Builds just what needs no window. The texts are looked up through the widget's ancestors, so
// filling the sheet waits until it is placed in one.
DeviceLimitSheet::DeviceLimitSheet(state::ProviderContainer& container, Subscription subscription,
                                   std::int64_t sharedDevices, std::function<void()> close)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL),
      container_(container),
      subscription_(std::move(subscription)),
      sharedDevices_(sharedDevices),
      close_(std::move(close)),
      state_(initDeviceLimitSheetState()),
      subtitle_("", {.size = 13, .colour = &AppPalette::textSecondary}) {
  set_name("device-limit-sheet");
  subtitle_.set_xalign(0);
  subtitle_.set_ellipsize(Pango::ELLIPSIZE_END);
  body_ = std::make_unique<SheetScrollBody>(std::vector<Gtk::Widget*>{&top_, &slider_, &bottom_});
  // The frame has its own insets: the body adds none of its own at the sides.
  body_->column().set_margin_start(0);
  // Room for the overlay scrollbar at the end edge.
  body_->column().set_margin_end(8);
  body_->column().set_spacing(12);
  // Keeps the slider out of the show_all calls until buildBody has found a range wide enough to
  // slide over.
  slider_.set_no_show_all(true);
}

// The handle is invalidated first, so that a resumed request or a queued rebuild finds the sheet
// gone, and the watches go next because their callbacks hold this pointer.
DeviceLimitSheet::~DeviceLimitSheet() {
  alive_.invalidate();
  watches_.clear();
  // The body is owned by the unique pointer and is also a child of a container, so it is taken out
  // before its owner destroys it.
  if (body_ && body_->get_parent()) body_->get_parent()->remove(*body_);
}

const DevicesTexts& DeviceLimitSheet::texts() const { return kDevicesTexts.pick(findAppLOf(*this)); }

std::int64_t DeviceLimitSheet::nowMs() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(async::currentClock().now().time_since_epoch()).count();
}

// GTK calls this on each change of toplevel, removal included. The sheet is filled once, when its
// topmost ancestor is a real window and the texts can be found; get_toplevel alone may return a
// loose container.
void DeviceLimitSheet::on_hierarchy_changed(Gtk::Widget* previousToplevel) {
  Gtk::Box::on_hierarchy_changed(previousToplevel);
  if (filled_ || !get_toplevel() || !get_toplevel()->get_is_toplevel() || !findAppLOf(*this)) return;
  // Set before the watches start, since they fire at once and queueRebuild ignores requests made
  // before filling.
  filled_ = true;
  const DevicesTexts& t = texts();
  auto* header = Gtk::manage(new SheetHeader(std::string(t.deviceLimit), [this] {
    // Closing is refused while a request runs, so that its outcome still has a sheet to appear on.
    if (!state_.busy && close_) close_();
  }));
  closeButton_ = &header->closeButton();
  pack_start(*header, Gtk::PACK_SHRINK);
  subtitle_.setText(subscriptionTitle(subscription_, appLanguageOf(appLOf(*this))));
  subtitle_.set_margin_bottom(8);
  pack_start(subtitle_, Gtk::PACK_SHRINK);
  pack_start(messageSlot_, Gtk::PACK_SHRINK);
  pack_start(*body_, Gtk::PACK_EXPAND_WIDGET);

  // A refreshed subscription moves the range, the target and the mode.
  watches_.push_back(container_.listen(
      subscriptionByIdProvider(subscription_.id),
      [this](const std::optional<Subscription>& s) {
        // When the subscription is absent from the update, the last known copy stays in use.
        if (s) subscription_ = *s;
        queueRebuild();
      },
      {.fireImmediately = true}));
  watches_.push_back(container_.listen(
      walletBalancesProvider,
      [this](const WalletBalances& wallet) {
        wallet_ = wallet;
        queueRebuild();
      },
      {.fireImmediately = true}));
  // Tested after the subscription watch has fired, because that first value may have replaced the
  // copy the sheet was opened with.
  if (!subscription_.tariffInfo) {
    watches_.push_back(container_.listen(
        tariffsProvider,
        [this](const state::AsyncValue<std::vector<Tariff>>& value) {
          tariffs_ = value;
          queueRebuild();
        },
        {.fireImmediately = true}));
  }
  show_all();
  // Draws straight away instead of waiting for the idle rebuild that the watches have queued.
  rebuild();
}

// Starting work clears the previous failure. Ending it leaves the text alone, so a failure
// reported by the run stays readable.
void DeviceLimitSheet::setBusy(bool busy) {
  state_.busy = busy;
  if (busy) state_.errorText.reset();
  queueRebuild();
}

// Several changes in one turn of the main loop lead to one rebuild. It is put off until idle
// because callers are often handlers of the very widgets that a rebuild removes, or the slider
// callback that it replaces.
void DeviceLimitSheet::queueRebuild() {
  if (rebuildQueued_ || !filled_) return;
  rebuildQueued_ = true;
  Glib::signal_idle().connect_once([this, alive = alive_.handle()] {
    if (!alive.isAlive()) return;
    rebuild();
  });
}

// Throws away what was drawn and derives it anew from the subscription, tariff, wallet and state,
// ending in a spinner, a message or the body.
void DeviceLimitSheet::rebuild() {
  rebuildQueued_ = false;
  // A sheet taken off its window (closing) draws nothing more.
  if (!findAppLOf(*this)) return;
  // The results of the last pass are dropped before the widgets go, so no pointer is left to a
  // removed one. An empty range or target also makes raiseDeviceLimit return at once while a
  // message or spinner is showing.
  mode_.reset();
  target_.reset();
  range_.reset();
  message_.reset();
  action_ = nullptr;
  actionNote_.reset();
  summary_ = nullptr;
  notes_.clear();
  takeOutChildren(messageSlot_);
  takeOutChildren(top_);
  takeOutChildren(bottom_);
  if (closeButton_) closeButton_->set_sensitive(!state_.busy);
  // Passes the busy state to the nearest guard above the sheet, which showDeviceLimitSheet puts
  // around the frame. If there is none, the loop ends without effect.
  for (auto* parent = get_parent(); parent; parent = parent->get_parent()) {
    if (auto* guard = dynamic_cast<BusySheetGuard*>(parent)) {
      guard->setBusy(state_.busy);
      break;
    }
  }
  const DevicesTexts& t = texts();
  const DeviceLimitTariff found = deviceLimitTariff(subscription_, tariffs_);
  tariff_ = found.tariff;
  // A missing tariff means either that the list is still on its way, which shows the spinner, or
  // that the family is not in it, which is final and shows a message.
  if (!found.tariff) {
    if (found.loading) {
      body_->hide();
      auto* spinner = Gtk::manage(new Spinner(22, 2.2));
      spinner->set_margin_top(16);
      spinner->set_margin_bottom(16);
      spinner->set_name("device-limit-loading");
      messageSlot_.pack_start(*spinner, Gtk::PACK_SHRINK);
      messageSlot_.show_all();
      return;
    }
    buildMessage(std::string(t.planUnavailable));
    return;
  }
  if (!tariffAllowsDeviceLimitChange(found.tariff)) {
    buildMessage(std::string(t.notAdjustable));
    return;
  }
  const auto now = async::WallTime(std::chrono::milliseconds(nowMs()));
  const DeviceLimitRange range = deviceLimitRangeOf(now, sharedDevices_, subscription_, found.tariff);
  range_ = range;
  // A range of one value leaves nothing to choose, so a message replaces the body. A scheduled
  // decrease is the exception: the body is needed even then, as it holds the button that cancels
  // it.
  if (range.low >= range.high && !range.pending) {
    buildMessage(range.expired ? std::string(t.expiredMessage)
                               : std::string(t.onlyValueBefore) + devicesCountText(appLOf(*this), range.current) +
                                     std::string(t.onlyValueAfter));
    return;
  }
  buildBody(*found.tariff);
}

// Stands in for the body, which stays hidden until a later rebuild reaches buildBody.
void DeviceLimitSheet::buildMessage(const std::string& text) {
  message_ = text;
  body_->hide();
  auto* box = Gtk::manage(new DeviceLimitMessage(text, std::string(texts().close), [this] {
    if (close_) close_();
  }));
  messageSlot_.pack_start(*box, Gtk::PACK_SHRINK);
  messageSlot_.show_all();
}

// Requires range_ to be set, which rebuild does just before the call. The body is laid out from
// one target and one time, so the figures, the summary and the button agree with each other.
void DeviceLimitSheet::buildBody(const Tariff& tariff) {
  const DevicesTexts& t = texts();
  const AppL& l10n = appLOf(*this);
  const DeviceLimitRange range = *range_;
  // The user's choice is kept as made and fitted to the range on each pass. If a refresh lifts the
  // floor to 3, a choice of 1 is shown as 3.
  const std::int64_t target = deviceLimitTarget(range, state_.chosenCount);
  const DeviceLimitMode mode = deviceLimitMode(range, target);
  target_ = target;
  mode_ = mode;
  const std::int64_t now = nowMs();
  const DeviceRaiseQuote quote =
      deviceRaiseQuote(tariff, range, target, subscription_.expiryTime, now, wallet_, state_.useBonus);
  const bool locked = isPurchaseSheetLocked(state_);

  if (range.pending) top_.pack_start(*Gtk::manage(new PendingDecreaseBanner(subscription_, true)), Gtk::PACK_SHRINK);
  top_.pack_start(*styledLabel(std::string(t.limitCaption), {.size = 12.5, .weight = 600, .colour = &AppPalette::textMuted}),
                  Gtk::PACK_SHRINK);
  auto* figure = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
  auto* count = styledLabel(std::to_string(target), {.size = 40, .weight = 700, .tabularFigures = true});
  count->set_line_wrap(false);
  count->set_name("device-limit-target");
  figure->pack_start(*count, Gtk::PACK_SHRINK);
  auto* word = styledLabel(pluralText(t.locale, target, t.countWord), {.size = 16, .weight = 500, .colour = &AppPalette::textSecondary});
  word->set_line_wrap(false);
  word->set_valign(Gtk::ALIGN_END);
  word->set_margin_bottom(8);
  figure->pack_start(*word, Gtk::PACK_SHRINK);
  top_.pack_start(*figure, Gtk::PACK_SHRINK);

  if (range.low < range.high) {
    slider_.update(range.low, range.high, target, !locked, [this, target](std::int64_t value) {
      // The slider also reports a drag that settles on the count already shown. Ignoring it spares
      // a rebuild and keeps the error text in place.
      if (value == target) return;
      state_.chosenCount = value;
      state_.errorText.reset();
      queueRebuild();
    });
    slider_.set_no_show_all(false);
    slider_.show_all();
  } else {
    // Reached with a scheduled decrease and a single possible value, where there is nothing to
    // slide.
    slider_.hide();
  }

  const auto note = [this](Gtk::Box& box, const std::string& text, bool centred, const char* name) {
    auto* n = Gtk::manage(new LimitNote(text, centred));
    n->set_name(name);
    notes_.push_back(text);
    box.pack_start(*n, Gtk::PACK_SHRINK);
  };
  bottom_.pack_start(*styledLabel(fmt::format("{}{}{}{}", t.nowBefore, range.current, t.planMax, tariff.maxDevices),
                                {.size = 12.5, .colour = &AppPalette::textSecondary}),
                     Gtk::PACK_SHRINK);
  // Explains the floor when shared slots, and not the family's own minimum, set it. With a minimum
  // of 1 and 3 seats in use the line appears; with a minimum of 3 it does not.
  if (sharedDevices_ > 0 && tariff.minDevices < range.seatsInUse) {
    auto* members = styledLabel(fmt::format("{}{}{}{}{}", t.belowBefore, range.minimum, t.belowMiddle, sharedDevices_, t.belowAfter),
                              {.size = 12.5, .colour = &AppPalette::textSecondary});
    members->set_name("device-limit-members");
    bottom_.pack_start(*members, Gtk::PACK_SHRINK);
  }
  if (mode == DeviceLimitMode::increase && range.pending) note(bottom_, std::string(t.decreaseCancelledNote), false, "device-limit-cancel-note");

  switch (mode) {
    case DeviceLimitMode::increase: {
      // The summary gets days rounded up, while the quote charges for the exact time: 10.5 days
      // are passed as 11, yet two devices at 1.5 cost 31.5.
      auto* raise = Gtk::manage(new DeviceRaiseSummary(l10n, tariff, target - range.current, target,
                                                       remainingWholeDays(subscription_.expiryTime, now), quote));
      summary_ = raise;
      bottom_.pack_start(*raise, Gtk::PACK_SHRINK);
      auto* bonuses = Gtk::manage(new ApplyBonusesCard(quote.surcharge, quote.balance, quote.bonusBalance, state_.useBonus,
                                                       nullptr));
      // The card gets its handler when nothing is running, so the bonus choice cannot change under
      // a purchase that has already been sent with it.
      if (!state_.busy && !locked) {
        bonuses->setChangeAction([this](bool on) {
          state_.useBonus = on;
          queueRebuild();
        });
      }
      bottom_.pack_start(*bonuses, Gtk::PACK_SHRINK);
      break;
    }
    case DeviceLimitMode::schedule: {
      auto* decrease = Gtk::manage(new DeviceDecreaseSummary(l10n, subscription_, tariff, range, target));
      summary_ = decrease;
      bottom_.pack_start(*decrease, Gtk::PACK_SHRINK);
      break;
    }
    case DeviceLimitMode::scheduled:
      // Shows the same summary as a new decrease, but for the count that is already scheduled.
      if (range.pending && *range.pending < range.current) {
        auto* decrease = Gtk::manage(new DeviceDecreaseSummary(l10n, subscription_, tariff, range, *range.pending));
        summary_ = decrease;
        bottom_.pack_start(*decrease, Gtk::PACK_SHRINK);
      }
      break;
    case DeviceLimitMode::keep: {
      auto* keep = Gtk::manage(new DeviceKeepSummary(l10n, subscription_, tariff, range));
      summary_ = keep;
      bottom_.pack_start(*keep, Gtk::PACK_SHRINK);
      break;
    }
    case DeviceLimitMode::idle: note(bottom_, std::string(t.idleNote), true, "device-limit-idle-note"); break;
  }

  if (state_.errorText) {
    auto* error = styledLabel(*state_.errorText, {.size = 13, .lineHeight = 1.4, .colour = &AppPalette::danger});
    error->set_name("device-limit-error");
    bottom_.pack_start(*error, Gtk::PACK_SHRINK);
  }

  const DeviceLimitAction action = deviceLimitAction(mode, quote);
  BusyLabelButton* button = nullptr;
  std::optional<std::string> under;
  switch (action) {
    case DeviceLimitAction::payWithBonuses:
    case DeviceLimitAction::payFromBalance:
    case DeviceLimitAction::payAndRaise: {
      // When the balance falls short, the label names the missing part and not the whole
      // surcharge.
      const std::string label =
          action == DeviceLimitAction::payWithBonuses   ? std::string(t.payWithBonuses)
          : action == DeviceLimitAction::payFromBalance ? std::string(t.payFromBalance)
                                                        : fmt::format("{}{}{}", t.payBefore,
                                                                      formatMoneyShort(shortfallAmount(quote.surcharge, quote.balance)),
                                                                      t.payAfter);
      std::function<void()> press;
      // With a surcharge of zero, as for a family that charges nothing per day, the button gets no
      // handler and no purchase can start.
      if (quote.surcharge > 0) press = [this] { raiseDeviceLimit().detach(); };
      button = Gtk::manage(new PrimaryButton(label, std::move(press), state_.busy));
      under = std::string(action == DeviceLimitAction::payAndRaise ? t.paidNote : t.instantNote);
      break;
    }
    case DeviceLimitAction::decrease:
      // The handler holds the target this button was drawn for, so a later change of target_
      // cannot alter what the press asks for.
      button = Gtk::manage(new PrimaryButton(std::string(t.decreaseFromRenewal), [this, target] {
        runDeviceLimitAction([this, target] { return scheduleDeviceDecrease(target); }).detach();
      }, state_.busy));
      if (!range.expired) under = std::string(t.noRefundNote);
      break;
    case DeviceLimitAction::cancelDecrease:
      button = Gtk::manage(new SecondaryButton(std::string(t.cancelDecrease), [this] {
        runDeviceLimitAction([this] { return cancelDeviceDecrease(); }).detach();
      }, state_.busy));
      break;
    case DeviceLimitAction::none: break;
  }
  if (button) {
    button->set_name("device-limit-action");
    action_ = button;
    bottom_.pack_start(*button, Gtk::PACK_SHRINK);
  }
  if (under) {
    actionNote_ = under;
    note(bottom_, *under, true, "device-limit-action-note");
  }
  // The body may still be hidden from an earlier spinner or message, and the rows added in this
  // pass have not been shown yet.
  body_->show();
  top_.show_all();
  bottom_.show_all();
}

// ---- the steps ----

void DeviceLimitSheet::refreshAfterDeviceChange() {
  container_.read(subscriptionsProvider.notifier())->reloadSubscriptions().detach();
  container_.invalidate(subscriptionDevicesProvider(subscription_.id));
}

// Carries out the raise that is on screen, from wallet or by an outside payment as the purchase
// routine decides, and then shows the outcome if the sheet still exists.
async::Future<void> DeviceLimitSheet::raiseDeviceLimit() {
  if (state_.busy || !range_ || !target_ || !tariff_) co_return;
  auto alive = alive_.handle();
  // Range, target and tariff are copied because a rebuild during the purchase, such as the one
  // that shows the busy state, resets the members.
  const DeviceLimitRange range = *range_;
  const std::int64_t target = *target_;
  const Tariff tariff = *tariff_;
  const std::shared_ptr<const AppL> table = appLFor(appLanguageOf(appLOf(*this)));
  const DevicesTexts& t = kDevicesTexts.pick(*table);
  // Quoted again at the press, since the surcharge shrinks as time passes and the wallet may have
  // changed since the button was drawn.
  const DeviceRaiseQuote quote = deviceRaiseQuote(tariff, range, target, subscription_.expiryTime, nowMs(),
                                                  container_.read(walletBalancesProvider), state_.useBonus);
  const PurchaseTarget purchase{.purpose = PaymentPurpose::deviceUpgrade,
                                .subscriptionId = subscription_.id,
                                .tariffId = tariff.id,
                                .devicesCount = target};
  state::ProviderContainer* container = &container_;
  const std::int64_t id = subscription_.id;
  // Worded before the purchase starts, because the count it began from may have been refreshed by
  // the time it ends.
  const std::string done = std::string(t.increasedBy) + devicesCountText(*table, target - range.current);
  // Captures no pointer to the sheet, so the wallet request can finish after the sheet has closed.
  DoPurchase doPurchase = [container, id, target, done, table](bool useBonus,
                                                              IdempotencyKeyHolder<WalletPurchasePayload>& holder) {
    // The key is requested for the count and the bonus choice together. The bonus value is the one
    // handed in by the routine, not the sheet's current state.
    const WalletPurchasePayload payload{{"new_devices_count", target}, {"use_bonus", useBonus}};
    return raiseFromWallet(container, id, target, idempotencyKeyFor(holder, payload), useBonus, done, table);
  };
  auto running = runPurchase(
      state_.guard, purchase, *table,
      [this, alive](bool busy) {
        if (alive.isAlive()) setBusy(busy);
      },
      [this, alive] {
        if (alive.isAlive()) refreshAfterDeviceChange();
      },
      doPurchase, quote.surcharge, state_.useBonus, WalletBalances{.balance = quote.balance, .bonus = quote.bonusBalance},
      externalPaymentHooksFor(*this, container_));
  const PurchaseOutcome outcome = co_await running;
  // Past this point members are used, so a sheet destroyed during the purchase ends the run here.
  if (!alive.isAlive()) co_return;
  if (std::holds_alternative<PaymentOpened>(outcome)) {
    refreshAfterDeviceChange();
    refreshWalletAfterPayment(container_);
  }
  // A failure text goes into the state and is drawn by the next rebuild. The close function is
  // copied into its handler, because calling it may destroy the sheet and the member with it.
  presentPurchaseOutcome(
      *this, outcome,
      [this](std::string text) {
        state_.errorText = std::move(text);
        queueRebuild();
      },
      [close = close_] {
        if (close) close();
      });
}

// Shared path for the two requests that take no payment. The action returns the toast's text on
// success, nothing if the sheet has gone, and throws on refusal; busy is set around it so that a
// second press does nothing.
async::Future<void> DeviceLimitSheet::runDeviceLimitAction(
    std::function<async::Future<std::optional<std::string>>()> action) {
  if (state_.busy) co_return;
  auto alive = alive_.handle();
  const std::shared_ptr<const AppL> table = appLFor(appLanguageOf(appLOf(*this)));
  state::ProviderContainer* container = &container_;
  state_.busy = true;
  state_.errorText.reset();
  queueRebuild();
  try {
    auto acting = action();
    const std::optional<std::string> message = co_await acting;
    if (alive.isAlive() && message) {
      refreshAfterDeviceChange();
      refreshWalletAfterPayment(*container);
      // The toast belongs to the window, which outlives the sheet.
      const auto toasts = maybeToastsOf(*this);
      // The toast host is looked up before closing, since the search starts from the sheet's place
      // in the window.
      if (close_) close_();
      if (toasts) showToast(*toasts, *message);
    }
  } catch (const ApiException& error) {
    if (alive.isAlive()) {
      // An ambiguous error leaves open whether the service made the change, so the current state
      // is fetched along with showing the failure.
      if (isAmbiguousPurchaseError(error)) {
        refreshAfterDeviceChange();
        refreshWalletAfterPayment(*container);
      }
      state_.errorText = purchaseFailureText(*table, error);
    }
  }
  // Tested again because a successful run has just closed the sheet, which may have destroyed it.
  if (!alive.isAlive()) co_return;
  state_.busy = false;
  queueRebuild();
}

// Asks for the lower count with no idempotency key and no bonuses, as a decrease costs nothing
// now.
async::Future<std::optional<std::string>> DeviceLimitSheet::scheduleDeviceDecrease(std::int64_t target) {
  auto alive = alive_.handle();
  const std::shared_ptr<const AppL> table = appLFor(appLanguageOf(appLOf(*this)));
  const std::int64_t id = subscription_.id;
  auto waiting = container_.read(subscriptionsApiProvider.future());
  std::shared_ptr<SubscriptionsApi> api = co_await waiting;
  auto changing = changeDevicesRequest(api, id, target, std::nullopt, false);
  const ChangeDevicesResponse answer = co_await changing;
  // With the sheet gone there is nowhere to report to, so even a refusal is passed over. The check
  // also comes before the expiry is read from the member below.
  if (!alive.isAlive()) co_return std::nullopt;
  refuseUnlessDone(answer, *table);
  co_return pendingLimitText(*table, target, subscription_.expiryTime, nowMs());
}

async::Future<std::optional<std::string>> DeviceLimitSheet::cancelDeviceDecrease() {
  auto alive = alive_.handle();
  // The texts are fetched before the waits and held by a shared pointer, so wording the result
  // does not depend on the sheet still being in a window.
  const std::shared_ptr<const AppL> table = appLFor(appLanguageOf(appLOf(*this)));
  const std::int64_t id = subscription_.id;
  auto waiting = container_.read(subscriptionsApiProvider.future());
  std::shared_ptr<SubscriptionsApi> api = co_await waiting;
  auto cancelling = cancelDecreaseRequest(api, id);
  const ChangeDevicesResponse answer = co_await cancelling;
  if (!alive.isAlive()) co_return std::nullopt;
  refuseUnlessDone(answer, *table);
  co_return std::string(kDevicesTexts.pick(*table).decreaseCancelled);
}

// Waits until the dialog is closed. The subscription is copied into the builder, but the container
// is held by reference and must outlive the dialog.
async::Future<void> showDeviceLimitSheet(const Gtk::Widget& context, state::ProviderContainer& container,
                                         Subscription subscription, std::int64_t sharedDevices) {
  auto showing = showAppDialog<bool>(context, [&container, subscription, sharedDevices](ModalCloser<bool> close) {
    auto* sheet = Gtk::manage(new DeviceLimitSheet(container, subscription, sharedDevices, [close] { close(true); }));
    auto* frame = Gtk::manage(new SheetFrame(*sheet));
    // The guard is the outermost widget, so the sheet meets it when it climbs its parents to
    // report that it is busy.
    return static_cast<Gtk::Widget*>(Gtk::manage(new BusySheetGuard(*frame)));
  });
  co_await showing;
}

}  // namespace qv
