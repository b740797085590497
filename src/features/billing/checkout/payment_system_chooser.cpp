/*
 * Lets the user pick a payment system for an amount. Plain functions work out the charge, the
 * subtitles and whether to show rows or a message; the chooser widget listens to the list of
 * systems and rebuilds its body from that result on each change. A tapped row passes its system to
 * a callback, which closes the sheet with it as the answer.
 */
#include "features/billing/checkout/payment_system_chooser.h"

#include <algorithm>
#include <cmath>

#include "features/billing/payments/payments_api.h"
#include "service/errors/api_error.h"
#include "shell/l10n/app_l.h"
#include "shell/l10n/formatters.h"
#include "ui/kit/badges.h"
#include "ui/kit/dialogs.h"
#include "ui/kit/spinner.h"

namespace qv {

// An id not named here gets the general "payments" icon, so a system added by the service still
// has a usable row.
std::string paymentSystemIcon(const std::string& systemId) {
  if (systemId == "yookassa" || systemId == "kassai_cards") return "credit_card";
  if (systemId == "kassai_sbp") return "qr_code_2";
  if (systemId == "tribute") return "send";
  if (systemId == "heleket") return "currency_bitcoin";
  return "payments";
}

// The commission is a percentage and the result is rounded up to a whole rouble: 250 at 3% is
// 257.5, charged as 258. Rounding applies without a commission too, so 99.5 becomes 100.
double chargedAmount(double amount, double commission) {
  const double charged = commission > 0 ? amount * (1 + commission / 100) : amount;
  // 100 × 1.05 is 105.00000000000001 in doubles; a charge is never a rouble more for that.
  return std::ceil(charged - 1e-9);
}

namespace {

// Both limits are included: a system for 100 to 500 takes exactly 100 and exactly 500.
bool takes(const PaymentSystemInfo& system, double amount) {
  return amount >= system.minAmount && amount <= system.maxAmount;
}

// Outside the range only the range is told. Otherwise the commission and the charge are joined
// when they apply: 100 at 5% names 5% and 105. A whole amount without commission gives none.
std::optional<std::string> subtitleFor(const PaymentSystemInfo& system, double amount, const PaymentSystemTexts& t) {
  if (!takes(system, amount)) {
    return std::string(t.availableBefore) + formatMoneyShort(system.minAmount) + std::string(t.availableMiddle) +
           formatMoneyShort(system.maxAmount) + std::string(t.rouble);
  }
  std::vector<std::string> parts;
  if (system.commission > 0) parts.push_back(std::string(t.commission) + formatMoneyShort(system.commission) + "%");
  const double charged = chargedAmount(amount, system.commission);
  if (charged > amount) parts.push_back(std::string(t.charged) + formatMoneyShort(charged) + std::string(t.rouble));
  if (parts.empty()) return std::nullopt;
  std::string joined = parts[0];
  for (std::size_t i = 1; i < parts.size(); ++i) joined += " · " + parts[i];
  return joined;
}

}  // namespace

PaymentChoiceList paymentChoicesFor(const std::vector<PaymentSystemInfo>& systems, double amount,
                                    const PaymentSystemTexts& t) {
  PaymentChoiceList out;
  // Must come first: all_of() is true for an empty list, so the branch below would read
  // `systems[0]` from nothing.
  if (systems.empty()) {
    out.kind = PaymentChoiceList::Kind::noSystems;
    out.message = std::string(t.noSystems);
    return out;
  }
  // Only an amount too small for every system is told to grow: one too large for some is
  // listed, each system with the range it takes.
  const bool belowEvery =
      std::all_of(systems.begin(), systems.end(), [&](const PaymentSystemInfo& s) { return amount < s.minAmount; });
  if (belowEvery) {
    // Names the lowest amount that would open at least one system: with minimums of 100 and 50 and
    // an amount of 30, the message says 50.
    double smallest = systems[0].minAmount;
    for (const auto& s : systems) smallest = std::min(smallest, s.minAmount);
    out.kind = PaymentChoiceList::Kind::belowMinimum;
    out.message = std::string(t.belowMinimumBefore) + formatMoneyShort(smallest) + std::string(t.belowMinimumAfter);
    return out;
  }
  out.kind = PaymentChoiceList::Kind::rows;
  for (const auto& s : systems) {
    out.rows.push_back({.system = s, .subtitle = subtitleFor(s, amount, t), .takesAmount = takes(s, amount)});
  }
  return out;
}

// ---- PaymentSystemRow ----

PaymentSystemRow::PaymentSystemRow(std::string icon, std::string title, std::optional<std::string> subtitle,
                                   std::function<void()> tap)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0),
      title_(std::move(title), {.size = 15, .weight = 600}),
      subtitle_(subtitle.value_or(""), {.size = 12.5, .colour = &AppPalette::textMuted}),
      tappable_(static_cast<bool>(tap)) {
  set_name("PaymentSystemRow");
  auto* badge = Gtk::manage(new IconBadge(std::move(icon), {.size = 40}));
  badge->set_valign(Gtk::ALIGN_CENTER);
  content_.pack_start(*badge, Gtk::PACK_SHRINK);
  title_.set_xalign(0);
  title_.set_ellipsize(Pango::ELLIPSIZE_END);
  subtitle_.set_xalign(0);
  subtitle_.set_line_wrap(true);
  texts_.set_valign(Gtk::ALIGN_CENTER);
  texts_.pack_start(title_, Gtk::PACK_SHRINK);
  // The label exists either way but is packed only when there is a text; subtitle() later tells
  // the two cases apart by whether it has a parent.
  if (subtitle) texts_.pack_start(subtitle_, Gtk::PACK_SHRINK);
  content_.pack_start(texts_, Gtk::PACK_EXPAND_WIDGET);
  auto* chevron = Gtk::manage(new IconGlyph("chevron_right", 22, &AppPalette::textMuted));
  chevron->set_valign(Gtk::ALIGN_CENTER);
  content_.pack_start(*chevron, Gtk::PACK_SHRINK);
  // `tap` is moved away here, so whether the row can be tapped was noted in `tappable_`
  // beforehand. A row without a tap is dimmed below.
  card_ = Gtk::manage(new SurfaceCard(content_, {.insetH = 14, .insetV = 12, .tap = std::move(tap), .radius = 14}));
  pack_start(*card_, Gtk::PACK_SHRINK);
  if (!tappable_) set_opacity(0.45);
  show_all();
}

std::optional<std::string> PaymentSystemRow::subtitle() const {
  if (subtitle_.get_parent() == nullptr) return std::nullopt;
  return subtitle_.plainText();
}

// ---- PaymentSystemChooser ----

PaymentSystemChooser::PaymentSystemChooser(state::ProviderContainer& container, double amount,
                                           std::function<void(const PaymentSystemInfo&)> choose)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 16),
      container_(container),
      amount_(amount),
      choose_(std::move(choose)),
      title_("", {.size = 20, .weight = 700}) {
  set_name("PaymentSystemChooser");
  set_margin_top(20);
  title_.set_justify(Gtk::JUSTIFY_CENTER);
  pack_start(title_, Gtk::PACK_SHRINK);
  pack_start(body_, Gtk::PACK_SHRINK);
  show_all();
}

// The texts come from the window, which isn't known in the constructor, so the title and the
// listening start here. GTK also calls this on removal from a window; when no texts are found,
// nothing is done.
void PaymentSystemChooser::on_hierarchy_changed(Gtk::Widget* previousToplevel) {
  Gtk::Box::on_hierarchy_changed(previousToplevel);
  if (!findAppLOf(*this)) return;
  const PaymentSystemTexts& t = paymentSystemTexts.pick(appLOf(*this));
  title_.setText(std::string(t.titleBefore) + formatMoneyShort(amount_) + std::string(t.rouble));
  // The texts follow the language of the window the chooser is shown in.
  systems_ = container_.listen(
      paymentSystemsProvider, [this](const state::AsyncValue<std::vector<PaymentSystemInfo>>& next) { show(next); },
      {.fireImmediately = true});
}

// Destroying the children leaves `rows_` and `message_` pointing at freed widgets, so they are
// reset in the same step.
void PaymentSystemChooser::clearBody() {
  for (Gtk::Widget* child : body_.get_children()) gtk_widget_destroy(child->gobj());
  rows_.clear();
  message_ = nullptr;
  spinnerShown_ = false;
}

// Rebuilds the body from nothing for each state. A list is looked for first, so the error text
// appears only when there is none, and the spinner only when there is neither.
void PaymentSystemChooser::show(const state::AsyncValue<std::vector<PaymentSystemInfo>>& systems) {
  clearBody();
  const AppL& texts = appLOf(*this);
  auto showMessage = [this](std::string text) {
    message_ = Gtk::manage(new PaletteLabel(std::move(text), {.size = 14, .lineHeight = 1.35, .colour = &AppPalette::textSecondary}));
    message_->set_justify(Gtk::JUSTIFY_CENTER);
    message_->set_line_wrap(true);
    message_->set_margin_top(8);
    message_->set_margin_bottom(8);
    body_.pack_start(*message_, Gtk::PACK_SHRINK);
  };
  if (const auto* list = systems.valueOrNull()) {
    const PaymentChoiceList choices = paymentChoicesFor(*list, amount_, paymentSystemTexts.pick(texts));
    if (choices.kind != PaymentChoiceList::Kind::rows) {
      showMessage(choices.message);
    } else {
      for (const auto& choice : choices.rows) {
        std::function<void()> tap;
        // The system is copied into the callback because `choices` ends with this call. An amount
        // outside the range leaves `tap` empty, which makes the row inert.
        if (choice.takesAmount) tap = [this, system = choice.system] { choose_(system); };
        auto* row = Gtk::manage(new PaymentSystemRow(paymentSystemIcon(choice.system.id), choice.system.name,
                                                     choice.subtitle, std::move(tap)));
        rows_.push_back(row);
        body_.pack_start(*row, Gtk::PACK_SHRINK);
      }
    }
  } else if (systems.hasError()) {
    showMessage(apiErrorMessage(texts, systems.error()));
  } else {
    auto* spinner = Gtk::manage(new Spinner(20, 2));
    spinner->set_halign(Gtk::ALIGN_CENTER);
    spinner->set_margin_top(12);
    spinner->set_margin_bottom(12);
    body_.pack_start(*spinner, Gtk::PACK_SHRINK);
    spinnerShown_ = true;
  }
  // These children were added after the constructor's show_all() and would otherwise stay hidden.
  body_.show_all();
}

std::string PaymentSystemChooser::messageText() const { return message_ ? message_->plainText() : std::string(); }

async::Future<std::optional<PaymentSystemInfo>> showPaymentSystemChooser(const Gtk::Widget& context,
                                                                          state::ProviderContainer& container,
                                                                          double amount) {
  return showAppSheet<PaymentSystemInfo>(
      context, [&container, amount](ModalCloser<PaymentSystemInfo> close) -> Gtk::Widget* {
        // The closer is copied into the callback, since the rows can be tapped long after this
        // builder has returned.
        auto* chooser = Gtk::manage(new PaymentSystemChooser(
            container, amount, [close](const PaymentSystemInfo& system) { close(system); }));
        return Gtk::manage(new SheetScrollBody({chooser}));
      });
}

}  // namespace qv
