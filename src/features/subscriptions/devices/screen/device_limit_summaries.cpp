/*
 * Builds the three summary cards as labelled rows inside an info panel. Each constructor picks the
 * texts of the current language, works out its figures, and creates its rows through a local `row`
 * helper that hands the widget to GTK and also records it in `rows_`. That vector is what `rows()`
 * and `row()` read back, so a row made without the helper would show but not be found. The
 * decrease and keep cards take their prices from `renewalPriceAt` and leave the renewal row out
 * when it gives none.
 */
#include "features/subscriptions/devices/screen/device_limit_summaries.h"

#include <fmt/format.h>

#include "features/billing/checkout/checkout_controls.h"
#include "features/billing/renewal/renewal_texts.h"
#include "features/subscriptions/devices/screen/devices_texts.h"
#include "shell/l10n/app_l.h"
#include "shell/l10n/formatters.h"
#include "shell/l10n/service_time.h"

namespace qv {
namespace {

std::string rubles(double amount) { return formatMoneyShort(amount) + " ₽"; }

// A plan without days would print 0 here, but the cards reach this only with a plan that
// `renewalPriceAt` could price. The result is also the key for `row()`, for example "Renewal · 30
// days".
std::string renewalLabel(const DevicesTexts& t, const PricingPlan& plan) {
  return fmt::format("{}{} {}", t.renewalBefore, plan.days.value_or(0), t.renewalDays);
}

}  // namespace

LimitNote::LimitNote(std::string text, bool centred)
    : PaletteLabel(std::move(text), {.size = 11.5, .lineHeight = 1.45, .colour = &AppPalette::textSecondary}) {
  set_line_wrap(true);
  set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  // Both settings are needed: `xalign` places the text block within the label's width, while
  // `justify` aligns the wrapped lines with each other.
  set_xalign(centred ? 0.5f : 0.0f);
  set_justify(centred ? Gtk::JUSTIFY_CENTER : Gtk::JUSTIFY_LEFT);
}

LimitSummaryCard::LimitSummaryCard() : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 8) {}

// Compares the displayed text exactly and returns the first match, so the label must be given in
// the language the card was built with.
const SummaryRow* LimitSummaryCard::row(const std::string& label) const {
  for (const SummaryRow* r : rows_) {
    if (r->content().label == label) return r;
  }
  return nullptr;
}

DeviceRaiseSummary::DeviceRaiseSummary(const AppL& texts, const Tariff& tariff, std::int64_t added, std::int64_t target,
                                       std::int64_t daysLeft, const DeviceRaiseQuote& quote) {
  set_name("device-raise-summary");
  const DevicesTexts& t = kDevicesTexts.pick(texts);
  // `Gtk::manage` leaves deletion to the container the row is packed into, so the pointers in
  // `rows_` own nothing and must not outlive the card's children.
  const auto row = [this](SummaryRowContent content) {
    auto* r = Gtk::manage(new SummaryRow(std::move(content)));
    rows_.push_back(r);
    return static_cast<Gtk::Widget*>(r);
  };
  // A braced list is evaluated from left to right, so `rows_` gets the same order as the display.
  // The divider and the payment summary bypass the helper and are absent from `rows_`.
  std::vector<Gtk::Widget*> lines{
      row({.label = std::string(t.plan), .value = tariff.name + " · " + devicesCountText(texts, target)}),
      row({.label = std::string(t.adding), .value = pluralText(t.locale, added, t.addedWord)}),
      row({.label = std::string(t.pricePerDay), .value = formatMoney(tariff.devicePricePerDay.value_or(0)) + " ₽"}),
      row({.label = std::string(t.daysRemaining), .value = fmt::format("{} {}", daysLeft, t.daysUnit)}),
      Gtk::manage(new SummaryDivider()),
      row({.label = std::string(t.total), .value = rubles(quote.surcharge), .emphasised = true}),
      Gtk::manage(new PaymentSummary(quote.surcharge, quote.balance, quote.split)),
  };
  pack_start(*Gtk::manage(new InfoPanel(lines)), Gtk::PACK_SHRINK);
}

DeviceDecreaseSummary::DeviceDecreaseSummary(const AppL& texts, const Subscription& subscription, const Tariff& tariff,
                                             const DeviceLimitRange& range, std::int64_t count) {
  set_name("device-decrease-summary");
  const DevicesTexts& t = kDevicesTexts.pick(texts);
  // Both prices come from the same plan and differ only in the device count, so they can be
  // compared directly.
  const auto now = renewalPriceAt(subscription, tariff, range.current);
  const auto next = renewalPriceAt(subscription, tariff, count);
  const auto row = [this](SummaryRowContent content) {
    auto* r = Gtk::manage(new SummaryRow(std::move(content)));
    rows_.push_back(r);
    return static_cast<Gtk::Widget*>(r);
  };
  std::vector<Gtk::Widget*> lines{
      row({.label = std::string(t.paidNow), .value = devicesCountText(texts, range.current)}),
      row({.label = std::string(t.fromRenewal), .value = devicesCountText(texts, count), .emphasised = true}),
      row({.label = std::string(t.takesEffect),
           .value = range.expired ? std::string(t.onRenewal) : serviceDateText(subscription.expiryTime, t.locale)}),
  };
  // Without both prices there is nothing to compare, and the card stays at its three count and
  // date rows.
  if (now && next) {
    SummaryRowContent renewal{.label = renewalLabel(t, next->plan), .value = rubles(next->price),
                              .valueColour = PaletteColour(&AppPalette::inverseFill)};
    // The old price is added only when the renewal really gets cheaper: going from 3 devices to 2
    // at 0.5 a day over 30 days gives 1015 with 1030 as the note. Equal prices leave the note
    // empty.
    if (next->price < now->price) renewal.note = rubles(now->price);
    lines.push_back(row(std::move(renewal)));
  }
  pack_start(*Gtk::manage(new InfoPanel(lines)), Gtk::PACK_SHRINK);
  pack_start(*Gtk::manage(new LimitNote(std::string(t.decreaseSummaryNote), false)), Gtk::PACK_SHRINK);
}

DeviceKeepSummary::DeviceKeepSummary(const AppL& texts, const Subscription& subscription, const Tariff& tariff,
                                     const DeviceLimitRange& range) {
  set_name("device-keep-summary");
  const DevicesTexts& t = kDevicesTexts.pick(texts);
  const auto price = renewalPriceAt(subscription, tariff, range.current);
  std::vector<Gtk::Widget*> lines;
  // Unlike the other cards' helpers, this one appends to `lines` itself, because the second row is
  // conditional.
  const auto row = [this, &lines](SummaryRowContent content) {
    auto* r = Gtk::manage(new SummaryRow(std::move(content)));
    rows_.push_back(r);
    lines.push_back(r);
  };
  row({.label = std::string(t.fromRenewal), .value = devicesCountText(texts, range.current), .emphasised = true});
  // No old price is passed here: dropping the scheduled decrease keeps the current count, so there
  // is a single figure to show.
  if (price) {
    row({.label = renewalLabel(t, price->plan), .value = rubles(price->price),
         .valueColour = PaletteColour(&AppPalette::inverseFill)});
  }
  pack_start(*Gtk::manage(new InfoPanel(lines)), Gtk::PACK_SHRINK);
  pack_start(*Gtk::manage(new LimitNote(std::string(t.keepSummaryNote), false)), Gtk::PACK_SHRINK);
}

}  // namespace qv
