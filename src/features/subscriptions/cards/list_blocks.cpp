/*
 * Turns subscriptions into the blocks of the list and details screens, with the deciding kept in
 * plain functions and the drawing in GTK widgets. Grouping, counting and the hero figures take
 * data and return structs that can be compared without a window. The list header and the hero card
 * need the texts that findAppLOf finds among their ancestors, so they build their children once,
 * when first placed under such a tree; until then their accessors give null or an empty optional.
 * A group list takes one group and makes a card of each subscription in it. Child widgets belong
 * to their containers through Gtk::manage, and the raw pointers kept here only look at them.
 */
#include "features/subscriptions/cards/list_blocks.h"

#include <fmt/format.h>

#include <cmath>

#include "features/subscriptions/rules/subscription_badges.h"
#include "features/subscriptions/state/subscription_rules.h"
#include "shell/l10n/formatters.h"
#include "ui/kit/painters.h"

namespace qv {

// Whatever is not vpn comes out as bypass, so a third kind would need its own branch here.
std::string toString(SubGroupKind kind) {
  return kind == SubGroupKind::vpn ? "_SubGroupKind.vpn" : "_SubGroupKind.bypass";
}

// Splits the list in one pass that keeps list order inside each group. Ids 3 (traffic), 1 (time),
// 4 (traffic), 2 (time) become a vpn group of 1, 2 and a bypass group of 3, 4. A kind without
// subscriptions yields no group, so an empty list gives an empty result.
std::vector<SubscriptionGroup> subscriptionGroupsOf(const std::vector<Subscription>& list) {
  SubscriptionGroup vpn{.kind = SubGroupKind::vpn}, bypass{.kind = SubGroupKind::bypass};
  for (const auto& s : list) (isTrafficBasedSubscription(s) ? bypass : vpn).subscriptions.push_back(s);
  // Must be settled before the loop: moving the vpn group out empties it, and a later check would
  // no longer see both kinds.
  const bool both = !vpn.subscriptions.empty() && !bypass.subscriptions.empty();
  std::vector<SubscriptionGroup> groups;
  for (auto* group : {&vpn, &bypass}) {
    if (group->subscriptions.empty()) continue;
    group->showHeader = both;
    groups.push_back(std::move(*group));
  }
  return groups;
}

std::optional<ListCounts> listCountsOf(const AppL& appL, const std::vector<Subscription>& list) {
  if (list.empty()) return std::nullopt;
  ListCounts counts{.count = appL.subscriptions(static_cast<std::int64_t>(list.size()))};
  // The attention part stays unset at zero, which lets subLineMarkup leave out the separator as
  // well.
  const auto attention = std::count_if(list.begin(), list.end(), [](const Subscription& s) { return needsAttention(s); });
  if (attention > 0) counts.attention = appL.needAttention(attention);
  return counts;
}

// ---- the list's header ----

SubscriptionListHeader::SubscriptionListHeader(std::vector<Subscription> subscriptions, CardNavigation navigation)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 0), subscriptions_(std::move(subscriptions)), navigation_(std::move(navigation)) {
  set_name("SubscriptionListHeader");
  set_margin_start(20);
  set_margin_top(14);
  set_margin_end(16);
  set_margin_bottom(6);
  // The signal comes again whenever the ancestors change. build() sets join_, so a non-null join_
  // marks the header as built and keeps a second placement from packing everything twice.
  signal_hierarchy_changed().connect([this](Gtk::Widget*) {
    if (!join_ && findAppLOf(*this)) build();
  });
}

void SubscriptionListHeader::build() {
  const auto& appL = *findAppLOf(*this);
  const auto& t = kCardTexts.pick(appL);
  auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 2));
  column->set_valign(Gtk::ALIGN_CENTER);
  auto* title = Gtk::manage(new PaletteLabel(std::string(t.subscriptionsTitle), {.size = 28, .weight = 700, .letterSpacing = -0.7}));
  title->set_xalign(0);
  column->pack_start(*title, Gtk::PACK_SHRINK);
  // With an empty list there are no counts, so no sub-line is made and subLine() stays null even
  // after building.
  counts_ = listCountsOf(appL, subscriptions_);
  if (counts_) {
    subLine_ = Gtk::manage(new Gtk::Label());
    subLine_->set_markup(subLineMarkup());
    // Its spans take the colours of the palette it stands in now.
    subLine_->signal_style_updated().connect([this] { subLine_->set_markup(subLineMarkup()); });
    subLine_->set_xalign(0);
    // GTK honours the line limit only on a label that both wraps and ellipsizes, so the next two
    // settings are needed for it to work.
    subLine_->set_lines(2);
    subLine_->set_line_wrap(true);
    subLine_->set_ellipsize(Pango::ELLIPSIZE_END);
    column->pack_start(*subLine_, Gtk::PACK_SHRINK);
  }
  pack_start(*column, Gtk::PACK_EXPAND_WIDGET);
  // The click handler holds its own copy of push instead of reaching through the header; when push
  // is unset, the click does nothing.
  join_ = Gtk::manage(new RoundIconButton("group_add", std::string(t.join), [push = navigation_.push] {
    if (push) push("/join-subscription");
  }));
  join_->set_valign(Gtk::ALIGN_CENTER);
  join_->set_margin_start(6);
  pack_start(*join_, Gtk::PACK_SHRINK);
  auto* buy = Gtk::manage(new OptionChip(std::string(t.buy), true, [push = navigation_.push] {
    if (push) push("/tariffs");
  }));
  buy->set_valign(Gtk::ALIGN_CENTER);
  buy->set_margin_start(2);
  // The -1 leaves the width to the chip's text; only the height gets a minimum.
  buy->set_size_request(-1, 38);
  buy_ = buy;
  pack_start(*buy, Gtk::PACK_SHRINK);
  // Building may happen after the surrounding window was shown, so the new children have to be
  // shown here.
  show_all_children();
}

// Joins up to three pieces, each with its own style: the count and the separator muted, the
// attention part heavier and in the warning colour. The test in list_blocks_ui_test.cpp looks for
// that last piece verbatim, so its size, weight and colour must change in both places.
std::string SubscriptionListHeader::subLineMarkup() const {
  if (!counts_) return "";
  const PaletteTextStyle muted{.size = 13.5, .colour = &AppPalette::textMuted};
  std::string markup = paletteMarkup(*this, muted, counts_->count);
  if (counts_->attention) {
    markup += paletteMarkup(*this, muted, std::string(kMetaSeparator));
    markup += paletteMarkup(*this, {.size = 13.5, .weight = 600, .colour = &AppPalette::warning}, *counts_->attention);
  }
  return markup;
}

// ---- the groups ----

SubscriptionGroupHeader::SubscriptionGroupHeader(SubGroupKind kind, int count)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8), kind_(kind) {
  set_name("SubscriptionGroupHeader");
  set_margin_start(4);
  set_margin_top(18);
  set_margin_end(4);
  pack_start(*Gtk::manage(new IconGlyph(kind == SubGroupKind::vpn ? "shield" : "cell_tower", 15, &AppPalette::textMuted)),
             Gtk::PACK_SHRINK);
  title_.setStyle({.size = 15, .weight = 700, .letterSpacing = -0.2});
  pack_start(title_, Gtk::PACK_SHRINK);
  auto* figure = Gtk::manage(new PaletteLabel(std::to_string(count), monoCaptionTextStyle(12.5)));
  pack_start(*figure, Gtk::PACK_SHRINK);
  // No built flag is needed here, unlike in the list header: setting the title again merely
  // replaces it. The icon and the number need no language and are packed at once.
  signal_hierarchy_changed().connect([this](Gtk::Widget*) {
    if (const auto* appL = findAppLOf(*this)) {
      const auto& t = kCardTexts.pick(*appL);
      title_.setText(std::string(kind_ == SubGroupKind::vpn ? t.vpn : t.bypass));
    }
  });
  show_all_children();
}

SubscriptionGroupList::SubscriptionGroupList(state::ProviderContainer& container, double horizontalInset,
                                             SubscriptionGroup group, CardNavigation navigation)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 12) {
  set_name("SubscriptionGroupList");
  // Rounded to whole pixels after the sum: an inset of 7.5 gives 23.5 and so a margin of 24.
  const int side = static_cast<int>(std::lround(horizontalInset + 16));
  set_margin_start(side);
  set_margin_end(side);
  set_margin_bottom(8);
  if (group.showHeader) {
    header_ = Gtk::manage(new SubscriptionGroupHeader(group.kind, static_cast<int>(group.subscriptions.size())));
    pack_start(*header_, Gtk::PACK_SHRINK);
  }
  // The group came by value, so its subscriptions can be moved into the cards; navigation is not
  // moved, because the next card needs it too.
  for (auto& s : group.subscriptions) {
    cards_.push_back(Gtk::manage(new SubscriptionCard(container, std::move(s), navigation)));
    pack_start(*cards_.back(), Gtk::PACK_SHRINK);
  }
  show_all_children();
}

// ---- the hero card ----

HeroFigures heroFiguresOf(const AppL& appL, const Subscription& s) {
  const auto& t = kCardTexts.pick(appL);
  const auto language = appLanguageOf(appL);
  const auto usage = subscriptionUsage(s);
  const auto progress = subscriptionProgress(s);
  const bool expired = subscriptionStatus(s) == SubStatus::expired;
  // The ring is empty for an expired plan whatever its progress, and for one without progress;
  // otherwise 25 percent becomes 0.25.
  HeroFigures figures{.fraction = expired || !progress ? 0.0 : progress->percent / 100.0};
  if (isTrafficBasedSubscription(s)) {
    figures.figure = usage.limitGb ? formatGb(usage.remainingGb.value_or(0), true, language) : "—";
    figures.unit = std::string(t.gigabytes);
    // The format text is picked at run time, so the compiler cannot check it. A translation whose
    // placeholder has another name makes fmt throw here, and one without a placeholder silently
    // loses the number.
    if (usage.limitGb) figures.lines.push_back(fmt::format(fmt::runtime(t.ofGigabytes), fmt::arg("limit", *usage.limitGb)));
    figures.lines.push_back(fmt::format(fmt::runtime(t.gigabytesUsed), fmt::arg("used", formatGb(usage.usedGb, false, language))));
    return figures;
  }
  const std::int64_t n = usage.daysLeft.value_or(0);
  figures.figure = std::to_string(n);
  figures.unit = pluralText(appL.localeName(), n, t.heroDays);
  // expiryTime is in milliseconds, while dateTimeText is given seconds.
  const std::string moment = dateTimeText(s.expiryTime / 1000, appL.localeName());
  if (expired) {
    figures.lines.push_back(moment);
    return figures;
  }
  figures.lines.push_back(fmt::format(fmt::runtime(t.untilMoment), fmt::arg("date", moment)));
  // A start of 0 counts as unknown, and one at or after the expiry would give no positive length,
  // so both drop the total line. The length is rounded to the nearest day: 29 days and 14 hours
  // read as 30.
  if (s.createdAt > 0 && s.createdAt < s.expiryTime) {
    const auto total = static_cast<std::int64_t>(std::llround((s.expiryTime - s.createdAt) / 86'400'000.0));
    figures.lines.push_back(pluralText(appL.localeName(), total, t.ofTotalDays));
  }
  return figures;
}

namespace {

class UsageRing : public Gtk::DrawingArea {
 public:
  // The colour is a pointer to a palette member, not a value, so each draw looks it up in the
  // palette in force at that time.
  UsageRing(double fraction, PaletteRole colour) : fraction_(fraction), colour_(colour) { set_size_request(116, 116); }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
    const auto& palette = paletteOf(*this);
    UsageRingPainter{.fraction = fraction_, .arc = palette.*colour_, .track = scaleAlpha(palette.textPrimary, 0.08)}.paint(
        cr, get_allocated_width(), get_allocated_height());
    return true;
  }

 private:
  double fraction_;
  PaletteRole colour_;
};

}  // namespace

SubscriptionHeroCard::SubscriptionHeroCard(Subscription subscription)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0), subscription_(std::move(subscription)) {
  set_name("SubscriptionHeroCard");
  signal_hierarchy_changed().connect([this](Gtk::Widget*) {
    // figures_ doubles as the built flag; it is computed once and does not follow later changes of
    // language or place.
    if (!figures_ && findAppLOf(*this)) build();
  });
}

void SubscriptionHeroCard::build() {
  const auto& appL = *findAppLOf(*this);
  figures_ = heroFiguresOf(appL, subscription_);
  const auto colour = subscriptionStatusBadge(subscription_, appLanguageOf(appL)).colour;
  auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 18));
  auto* ring = Gtk::manage(new Gtk::Overlay());
  ring->add(*Gtk::manage(new UsageRing(figures_->fraction, colour)));
  auto* centre = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0));
  centre->set_halign(Gtk::ALIGN_CENTER);
  centre->set_valign(Gtk::ALIGN_CENTER);
  centre->pack_start(*Gtk::manage(new PaletteLabel(figures_->figure, {.size = 34, .weight = 600, .letterSpacing = -1.5,
                                                                      .family = std::string("monospace"),
                                                                      .tabularFigures = true})),
                     Gtk::PACK_SHRINK);
  centre->pack_start(*Gtk::manage(new PaletteLabel(figures_->unit, {.size = 12.5, .lineHeight = 1.0, .colour = &AppPalette::textMuted})),
                     Gtk::PACK_SHRINK);
  // The ring is the overlay's main child and sets its size; the centred figure and unit float
  // above it without adding to it.
  ring->add_overlay(*centre);
  row->pack_start(*ring, Gtk::PACK_SHRINK);
  auto* side = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 6));
  side->set_valign(Gtk::ALIGN_CENTER);
  auto* pill = Gtk::manage(new SubscriptionStatusPill(subscription_));
  pill->set_halign(Gtk::ALIGN_START);
  side->pack_start(*pill, Gtk::PACK_SHRINK);
  for (std::size_t i = 0; i < figures_->lines.size(); ++i) {
    auto* line = Gtk::manage(new PaletteLabel(
        figures_->lines[i], i == 0 ? PaletteTextStyle{.size = 15, .letterSpacing = -0.2, .lineHeight = 1.25}
                                   : PaletteTextStyle{.size = 12.5, .colour = &AppPalette::textMuted}));
    line->set_xalign(0);
    line->set_line_wrap(true);
    side->pack_start(*line, Gtk::PACK_SHRINK);
  }
  row->pack_start(*side, Gtk::PACK_EXPAND_WIDGET);
  auto* card = Gtk::manage(new SurfaceCard(*row, {.radius = 22}));
  pack_start(*card, Gtk::PACK_SHRINK);
  card->show_all();
}

// ---- a row of the details ----

DetailInfoRow::DetailInfoRow(const std::string& icon, const std::string& label, const std::string& value,
                             Gtk::Widget* trailing)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 0),
      label_(label, {.size = 13.5, .colour = &AppPalette::textSecondary}),
      value_(value, {.size = 13.5, .weight = 600}) {
  set_name("DetailInfoRow");
  set_margin_start(16);
  set_margin_end(16);
  set_margin_top(13);
  set_margin_bottom(13);
  auto* glyph = Gtk::manage(new IconGlyph(icon, 18, &AppPalette::textMuted));
  glyph->set_margin_end(18);
  pack_start(*glyph, Gtk::PACK_SHRINK);
  label_.set_xalign(0);
  // The label takes the spare width, which pushes the trailing widget and the value to the right
  // edge.
  pack_start(label_, Gtk::PACK_EXPAND_WIDGET);
  // The row does not call Gtk::manage on the trailing widget, so the caller decides who owns it.
  if (trailing) {
    trailing->set_margin_end(8);
    pack_start(*trailing, Gtk::PACK_SHRINK);
  }
  value_.set_xalign(1);
  value_.set_ellipsize(Pango::ELLIPSIZE_END);
  value_.set_single_line_mode(true);
  // About 220 px of its 13.5 px text.
  value_.set_max_width_chars(28);
  pack_start(value_, Gtk::PACK_SHRINK);
  show_all_children();
}

}  // namespace qv
