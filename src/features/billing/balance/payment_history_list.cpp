/*
 * Shows the payment history as cards grouped by local day, with a panel or skeletons when there
 * are no rows and a footer for the next page. Once placed in a window, the list listens to the
 * history provider; each state goes through show() to showPage(), which builds the sections and
 * then the footer. Buttons never change the list themselves: they ask the provider, and the
 * outcome comes back as a new state. The ids already shown decide whether a page continues the
 * list or replaces it, so they must always match the sections on screen.
 */
#include "features/billing/balance/payment_history_list.h"

#include <ctime>

#include <fmt/format.h>

#include "features/billing/balance/balance_texts.h"
#include "shell/l10n/app_l.h"
#include "shell/l10n/formatters.h"
#include "ui/kit/animated_controls.h"
#include "ui/kit/badges.h"

namespace qv {

// A purpose without a branch, "balance" among them, reads as a top-up, so a new kind of payment
// still gets a title.
std::string paymentPurposeLabel(const AppL& texts, const std::string& purpose) {
  const BalanceTexts& t = balanceTexts.pick(texts);
  if (purpose == "subscription") return std::string(t.subscription);
  if (purpose == "renewal") return std::string(t.renewal);
  if (purpose == "device_upgrade") return std::string(t.deviceUpgrade);
  if (purpose == "add_traffic") return std::string(t.addTraffic);
  if (purpose == "gift") return std::string(t.gift);
  if (purpose == "admin_balance") return std::string(t.adminBalance);
  return std::string(t.topUp);
}

// Tests the same ids as paymentPurposeLabel and ends in the same top-up case; a purpose added to
// one needs adding to the other, or title and icon disagree.
std::string paymentPurposeIcon(const std::string& purpose) {
  if (purpose == "subscription") return "workspace_premium";
  if (purpose == "renewal") return "autorenew";
  if (purpose == "device_upgrade") return "devices";
  if (purpose == "add_traffic") return "data_usage";
  if (purpose == "gift") return "card_giftcard";
  if (purpose == "admin_balance") return "verified";
  return "south_west";
}

// An id without a branch is returned as it came: "tribute" is shown as "tribute" in both
// languages.
std::string paymentSystemLabel(const AppL& texts, const std::string& systemId) {
  const BalanceTexts& t = balanceTexts.pick(texts);
  if (systemId == "yookassa") return std::string(t.yookassa);
  if (systemId == "kassai_cards") return std::string(t.cards);
  if (systemId == "kassai_sbp") return std::string(t.sbp);
  if (systemId == "heleket") return std::string(t.crypto);
  if (systemId == "balance") return std::string(t.balance);
  return systemId;
}

namespace {

// Turns the creation time into the type that the day grouping and the clock text share. The cast
// is explicit because going to a coarser tick may drop digits, which C++ does not do silently.
async::WallTime wallTimeOf(const PaymentHistoryItem& item) {
  return std::chrono::time_point_cast<async::WallTime::duration>(item.createdAt);
}

// The local hours and minutes, as both languages write them.
std::string localHourMinute(async::WallTime time) {
  // localtime_r uses the process's zone and fills a buffer of its own, unlike localtime, whose
  // result is shared. Both numbers are padded to two digits, so five past nine gives "09:05".
  const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  std::tm local{};
  localtime_r(&seconds, &local);
  return fmt::format("{:02}:{:02}", local.tm_hour, local.tm_min);
}

}  // namespace

// ---- HistoryStatePanel ----

HistoryStatePanel::HistoryStatePanel(std::string icon, std::string message, std::optional<Action> action)
    : HistoryStatePanel(Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 12)), std::move(icon), std::move(message),
                        std::move(action)) {}

// The public constructor makes the column and passes it here, because the SurfaceCard base needs
// its child before any member of the panel exists.
HistoryStatePanel::HistoryStatePanel(Gtk::Box* column, std::string icon, std::string message,
                                     std::optional<Action> action)
    : SurfaceCard(*column, {.insetH = 20, .insetV = 24, .radius = 20}), icon_(icon) {
  set_name("HistoryStatePanel");
  // `icon` may be moved away now because icon_ took its copy in the initialiser list.
  auto* badge = Gtk::manage(new IconBadge(std::move(icon), {.size = 48}));
  badge->set_halign(Gtk::ALIGN_CENTER);
  column->pack_start(*badge, Gtk::PACK_SHRINK);
  message_ = Gtk::manage(new PaletteLabel(std::move(message), {.size = 14, .colour = &AppPalette::textMuted}));
  message_->set_justify(Gtk::JUSTIFY_CENTER);
  message_->set_line_wrap(true);
  column->pack_start(*message_, Gtk::PACK_SHRINK);
  // Without an action no button is made, as in the panel for an empty history.
  if (action) {
    button_ = Gtk::manage(new SecondaryButton(action->label, action->press));
    button_->set_halign(Gtk::ALIGN_CENTER);
    button_->set_margin_top(4);
    column->pack_start(*button_, Gtk::PACK_SHRINK);
  }
  show_all();
}

// ---- PaymentHistoryRow ----

PaymentHistoryRow::PaymentHistoryRow(const AppL& texts, const PaymentHistoryItem& item)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12),
      item_(item),
      icon_(paymentPurposeIcon(item.paymentPurpose)),
      title_(paymentPurposeLabel(texts, item.paymentPurpose), {.size = 14.5, .weight = 600}),
      subtitle_(localHourMinute(wallTimeOf(item)) + " · " + paymentSystemLabel(texts, item.paymentSystem),
                {.size = 12.5, .colour = &AppPalette::textMuted}),
      amount_((credit() ? "+" : "\u2212") + std::string(" ") + formatRubles(item.amount),
              {.size = 14.5,
               .weight = 600,
               .colour = credit() ? PaletteColour(&AppPalette::success) : PaletteColour(&AppPalette::textPrimary),
               .tabularFigures = true}) {
  set_name("PaymentHistoryRow");
  set_margin_start(12);
  set_margin_end(14);
  set_margin_top(11);
  set_margin_bottom(11);
  IconBadgeOptions badgeLook{.size = 38};
  // Only credits recolour the badge, matching the amount's colour; debits keep the badge's
  // default.
  if (credit()) badgeLook.colour = PaletteColour(&AppPalette::success);
  auto* badge = Gtk::manage(new IconBadge(icon_, badgeLook));
  badge->set_valign(Gtk::ALIGN_CENTER);
  pack_start(*badge, Gtk::PACK_SHRINK);
  title_.set_xalign(0);
  title_.set_ellipsize(Pango::ELLIPSIZE_END);
  title_.set_lines(1);
  subtitle_.set_xalign(0);
  subtitle_.set_ellipsize(Pango::ELLIPSIZE_END);
  texts_.set_valign(Gtk::ALIGN_CENTER);
  texts_.pack_start(title_, Gtk::PACK_SHRINK);
  texts_.pack_start(subtitle_, Gtk::PACK_SHRINK);
  // The texts take all the width left between badge and amount, so a long title is cut with an
  // ellipsis while the amount keeps its full width.
  pack_start(texts_, Gtk::PACK_EXPAND_WIDGET);
  amount_.set_valign(Gtk::ALIGN_CENTER);
  pack_start(amount_, Gtk::PACK_SHRINK);
  show_all();
}

// ---- PaymentHistoryList ----

PaymentHistoryList::PaymentHistoryList(state::ProviderContainer& container)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0), container_(container) {
  set_name("PaymentHistoryList");
  // Three stacked boxes, so that the panel and the footer can be replaced without touching the day
  // sections between them.
  pack_start(state_, Gtk::PACK_SHRINK);
  pack_start(sections_, Gtk::PACK_SHRINK);
  pack_start(footer_, Gtk::PACK_SHRINK);
  show_all();
}

// GTK calls this whenever the widget's top-level changes, so it may run several times. The check
// below lets it subscribe once, and only where the texts can be found.
void PaymentHistoryList::on_hierarchy_changed(Gtk::Widget* previousToplevel) {
  Gtk::Box::on_hierarchy_changed(previousToplevel);
  // The texts come from the scope the list is placed in: it fills itself once placed.
  if (history_.isActive() || !findAppLOf(*this)) return;
  // fireImmediately hands over the current state during this call, so show() runs at once and can
  // already look up the texts.
  history_ = container_.listen(
      paymentHistoryProvider, [this](const state::AsyncValue<PaymentHistoryPage>& next) { show(next); },
      {.fireImmediately = true});
}

// days_ points at the destroyed widgets and shownIds_ describes them, so all three are emptied
// together; ids left behind would make the next page look like a continuation of rows that are
// gone.
void PaymentHistoryList::clearSections() {
  for (Gtk::Widget* child : sections_.get_children()) gtk_widget_destroy(child->gobj());
  days_.clear();
  shownIds_.clear();
}

// Clears the panel or skeletons and the footer, but leaves the day sections, which showPage() may
// want to keep. The pointers are reset because their widgets are destroyed here.
void PaymentHistoryList::clearAll() {
  for (Gtk::Widget* child : state_.get_children()) gtk_widget_destroy(child->gobj());
  for (Gtk::Widget* child : footer_.get_children()) gtk_widget_destroy(child->gobj());
  panel_ = nullptr;
  showMore_ = nullptr;
  nextError_ = nullptr;
  placeholders_ = 0;
}

// A state that carries a page is shown as rows even if it is also loading or failed. The panel and
// the skeletons appear only when there is no page at all.
void PaymentHistoryList::show(const state::AsyncValue<PaymentHistoryPage>& state) {
  const BalanceTexts& t = balanceTexts.pick(appLOf(*this));
  if (const PaymentHistoryPage* page = state.valueOrNull()) {
    showPage(*page);
    return;
  }
  clearAll();
  clearSections();
  if (state.hasError()) {
    look_ = Look::failed;
    panel_ = Gtk::manage(new HistoryStatePanel(
        "cloud_off", std::string(t.historyFailed),
        HistoryStatePanel::Action{std::string(t.retry), [this] { container_.invalidate(paymentHistoryProvider); }}));
    state_.pack_start(*panel_, Gtk::PACK_SHRINK);
  } else {
    look_ = Look::loading;
    for (int i = 0; i < 2; ++i) {
      state_.pack_start(*Gtk::manage(new SkeletonBox(-1, 62, 18)), Gtk::PACK_SHRINK);
      ++placeholders_;
    }
  }
  state_.show_all();
}

void PaymentHistoryList::showPage(const PaymentHistoryPage& page) {
  const BalanceTexts& t = balanceTexts.pick(appLOf(*this));
  clearAll();
  if (page.items.empty()) {
    clearSections();
    look_ = Look::empty;
    panel_ = Gtk::manage(new HistoryStatePanel("receipt_long", std::string(t.noActivity)));
    state_.pack_start(*panel_, Gtk::PACK_SHRINK);
    state_.show_all();
    return;
  }
  look_ = Look::rows;
  // A next page extends the list shown: only its rows are built, and the day it continues.
  bool extends = shownIds_.size() <= page.items.size() && !shownIds_.empty();
  // The shown ids must be the beginning of the new page. Shown 1, 2 and a page of 1, 2, 3 extends,
  // and only 3 is built; a page of 3, 1, 2 differs at once and everything is rebuilt. The size
  // check above keeps the index in range. A page with the same ids also counts, so a change to
  // loadingMore redraws the footer alone.
  for (std::size_t i = 0; extends && i < shownIds_.size(); ++i) extends = page.items[i].id == shownIds_[i];
  std::size_t from = 0;
  if (extends) {
    from = shownIds_.size();
  } else {
    clearSections();
  }
  const std::vector<PaymentHistoryItem> added(page.items.begin() + static_cast<std::ptrdiff_t>(from), page.items.end());
  for (auto& group : groupByDay(added, wallTimeOf)) {
    // Only the first added group can belong to the last day shown. With 20 rows shown and 5 added,
    // four join the last day, whose section is rebuilt, and the fifth opens a new one.
    if (!days_.empty() && days_.back().day == group.day) {
      DaySection& last = days_.back();
      last.items.insert(last.items.end(), group.items.begin(), group.items.end());
      buildSection(last);
    } else {
      addSection(group.day, std::move(group.items));
    }
  }
  // Recorded after the sections are built: `from` is 0 after a rebuild and the old count after an
  // extension, so no id is entered twice.
  for (std::size_t i = from; i < page.items.size(); ++i) shownIds_.push_back(page.items[i].id);
  showFooter(page);
}

void PaymentHistoryList::addSection(async::WallTime day, std::vector<PaymentHistoryItem> items) {
  DaySection section;
  section.day = day;
  section.items = std::move(items);
  section.box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0));
  section.box->set_margin_bottom(10);
  sections_.pack_start(*section.box, Gtk::PACK_SHRINK);
  days_.push_back(std::move(section));
  // The section is built only after it has been moved into days_, so that the caption and row
  // pointers land in the stored copy and not in the emptied local one.
  buildSection(days_.back());
}

// Rebuilds one day from its items inside the box it already has, so the day keeps its place in the
// list. Row pointers taken from this section earlier are dead afterwards.
void PaymentHistoryList::buildSection(DaySection& section) {
  for (Gtk::Widget* child : section.box->get_children()) gtk_widget_destroy(child->gobj());
  section.rows.clear();
  const AppL& texts = appLOf(*this);
  section.caption = Gtk::manage(new PaletteLabel(dayGroupLabel(texts, section.day, texts.localeName()),
                                                 {.size = 12.5, .weight = 600, .colour = &AppPalette::textMuted}));
  section.caption->set_xalign(0);
  section.caption->set_margin_start(4);
  section.caption->set_margin_bottom(8);
  section.box->pack_start(*section.caption, Gtk::PACK_SHRINK);
  // The same rows again as plain widgets, since a vector of row pointers does not convert to the
  // vector of Gtk::Widget pointers used for the card.
  std::vector<Gtk::Widget*> rows;
  for (const auto& item : section.items) {
    auto* row = Gtk::manage(new PaymentHistoryRow(texts, item));
    section.rows.push_back(row);
    rows.push_back(row);
  }
  // 62 is the row's start margin 12, the badge's 38 and the spacing 12: the point where a row's
  // texts begin.
  auto* card = Gtk::manage(new DividedCard(rows, 62));
  section.box->pack_start(*card, Gtk::PACK_SHRINK);
  section.box->show_all();
}

// With more to load, the footer is either the button or, after a failed page, the error with its
// retry; with nothing more it stays empty.
void PaymentHistoryList::showFooter(const PaymentHistoryPage& page) {
  const BalanceTexts& t = balanceTexts.pick(appLOf(*this));
  if (page.hasMore() && !page.failed) {
    showMore_ = Gtk::manage(new SecondaryButton(std::string(t.showMore), [this] {
      // The result is not awaited: rows, spinner and failure all arrive as states through show().
      container_.read(paymentHistoryProvider.notifier())->loadMore().detach();
    }));
    showMore_->set_name("ShowMoreHistory");
    showMore_->setBusy(page.loadingMore);
    footer_.pack_start(*showMore_, Gtk::PACK_SHRINK);
  } else if (page.hasMore() && page.failed) {
    nextError_ = Gtk::manage(new InlineLoadError([this] {
      container_.read(paymentHistoryProvider.notifier())->loadMore().detach();
    }));
    footer_.pack_start(*nextError_, Gtk::PACK_SHRINK);
  }
  footer_.show_all();
}

std::vector<std::string> PaymentHistoryList::dayLabels() const {
  std::vector<std::string> out;
  for (const auto& day : days_) out.push_back(day.caption->plainText());
  return out;
}

// Top to bottom as shown. The pointers belong to the list and hold only until their section is
// rebuilt or cleared.
std::vector<PaymentHistoryRow*> PaymentHistoryList::rows() const {
  std::vector<PaymentHistoryRow*> out;
  for (const auto& day : days_) out.insert(out.end(), day.rows.begin(), day.rows.end());
  return out;
}

}  // namespace qv
