/*
 * Builds the referral screen: a card with the link and code, a card with the figures, the three
 * steps and the list of invited users. Once the screen is placed under a widget that supplies the
 * language, it picks its texts and listens to the statistics, and each change rebuilds the cards.
 * The invitee section listens to its own paged list and survives a change of the figures, from
 * which it takes the percentage and the total. Child widgets belong to their GTK containers, so
 * the raw pointers kept to them must be reset or replaced whenever those children are destroyed.
 */
#include "features/account/referrals/referrals_screen.h"

#include <glibmm/ustring.h>

#include <chrono>
#include <utility>

#include "features/account/gifts/gift_dates.h"
#include "features/account/referrals/referrals_api.h"
#include "platform/async/launch.h"
#include "platform/async/when_all.h"
#include "platform/intl/intl.h"
#include "platform/state/refresh_and_wait.h"
#include "shell/l10n/app_l.h"
#include "shell/l10n/formatters.h"
#include "ui/kit/buttons.h"
#include "ui/kit/links.h"

namespace qv {

namespace {

// Shared by the figures, the steps and the invitee cards, so that their corners match.
constexpr double kCardRadius = 20;

// Strips ASCII spaces, tabs and line breaks from both ends; text made of nothing else comes back
// empty.
std::string trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return "";
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

// A 1 px line in the border colour, across (horizontal) or up and down.
Gtk::Widget* hairline(bool horizontal) {
  auto* line = Gtk::manage(new TintedSurface({.fill = PaletteColour(&AppPalette::border), .outlineWidth = 0, .radius = 0}));
  if (horizontal) {
    // A size of -1 leaves that direction to GTK, so the line is fixed at 1 px one way and takes
    // the length its container gives it the other way.
    line->set_size_request(-1, 1);
  } else {
    line->set_size_request(1, -1);
  }
  return line;
}

// Wraps between words, and inside a word that is wider than the line by itself. The label is
// managed, so the caller has to put it into a container.
PaletteLabel* wrapped(std::string text, PaletteTextStyle style) {
  auto* label = Gtk::manage(new PaletteLabel(std::move(text), std::move(style)));
  label->set_xalign(0);
  label->set_line_wrap(true);
  label->set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  return label;
}

}  // namespace

// Trimming serves only the test for a blank name: "  " falls back to the email, while " Ann" is
// returned with its space.
std::string inviteeDisplayName(const InvitedUser& user) {
  if (!trimmed(user.username).empty()) return user.username;
  return user.email;
}

// Takes the first grapheme and not the first byte or code point, so a letter with a combining
// accent stays whole. " ann" gives "A", and a blank name gives "?".
std::string inviteeInitial(const std::string& displayName) {
  const std::vector<std::string> characters = intl::graphemes(trimmed(displayName));
  if (characters.empty()) return "?";
  return Glib::ustring(characters.front()).uppercase();
}

std::string inviteeBonusText(const InvitedUser& user, std::int64_t bonusPercentage) {
  const std::int64_t kopecks = inviteeBonusKopecks(user.totalPayments, bonusPercentage);
  // Covers a bonus that rounds down to nothing as well as no payments: 0.05 roubles at 10% is 5 ×
  // 10 / 100 = 0 kopecks, shown as a dash.
  if (kopecks <= 0) return "—";
  return "+" + formatRubles(static_cast<double>(kopecks) / 100.0);
}

// ---- RoundTile ----

RoundTile::RoundTile(double size, double radius, PaletteColour fill, std::string text, PaletteTextStyle style)
    : TintedSurface({.fill = fill, .outlineWidth = 0, .radius = radius}), text_(std::move(text), std::move(style)) {
  // The size request is only a minimum. The alignments below keep a wider or taller row from
  // stretching the tile out of its square.
  set_size_request(static_cast<int>(size), static_cast<int>(size));
  set_valign(Gtk::ALIGN_CENTER);
  set_halign(Gtk::ALIGN_START);
  text_.set_halign(Gtk::ALIGN_CENTER);
  text_.set_valign(Gtk::ALIGN_CENTER);
  add(text_);
  show_all();
}

// ---- ReferralCodeChip ----

ReferralCodeChip::ReferralCodeChip(const ReferralTexts& texts, const std::string& code) : code_(code) {
  set_name("ReferralCodeChip");
  clearButtonChrome(*this);
  auto* surface = Gtk::manage(new TintedSurface({.fill = PaletteColour(&AppPalette::surfaceHigh).withOpacity(0.6),
                                                 .outlineWidth = 0,
                                                 .radius = 10}));
  surface->setInsets(12, 8);
  auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 6));
  auto* caption = Gtk::manage(new PaletteLabel(std::string(texts.yourCode) + ": ",
                                               {.size = 13, .colour = &AppPalette::textSecondary}));
  auto* value = Gtk::manage(new PaletteLabel(code, {.size = 13, .weight = 600, .letterSpacing = 0.4}));
  // The code is what the user reads out: it is never cut, an unusually long one wraps.
  value->set_line_wrap(true);
  // A code may have no spaces to break at, so the line may break between any two characters.
  value->set_line_wrap_mode(Pango::WRAP_CHAR);
  // Limits the width the label asks for; a code longer than 24 characters goes on to another line.
  value->set_max_width_chars(24);
  value->set_xalign(0);
  row->pack_start(*caption, Gtk::PACK_SHRINK);
  row->pack_start(*value, Gtk::PACK_EXPAND_WIDGET);
  row->pack_start(*Gtk::manage(new IconGlyph("content_copy", 16, &AppPalette::textMuted)), Gtk::PACK_SHRINK);
  surface->add(*row);
  add(*surface);
  set_halign(Gtk::ALIGN_START);
  // The click comes long after the constructor has returned, so the handler uses the code_ member
  // and its own copy of the toast, not the constructor's parameters.
  signal_clicked().connect([this, toast = std::string(texts.codeCopied)] { async::spawn(copyWithToast(*this, code_, toast)); });
  show_all();
}

// ---- ReferralHeroCard ----

ReferralHeroCard::ReferralHeroCard(const ReferralTexts& texts, const ReferralStats& stats)
    : ReferralHeroCard(texts, stats, Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0))) {}

// The base card takes its content by reference and is constructed before this class's members. The
// public constructor therefore creates the column first and hands it over through this one.
ReferralHeroCard::ReferralHeroCard(const ReferralTexts& texts, const ReferralStats& stats, Gtk::Box* column)
    : GradientCard(PaletteColour(&AppPalette::inverseFill), *column) {
  set_name("ReferralHeroCard");
  setInsets(18, 18);
  auto* top = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12));
  headline_ = wrapped(referralHeadline(texts, stats.bonusPercentage), {.size = 17, .weight = 700});
  top->pack_start(*headline_, Gtk::PACK_EXPAND_WIDGET);
  auto* tile = Gtk::manage(new RoundTile(48, 14, PaletteColour(&AppPalette::inverseFill).withOpacity(0.14),
                                         std::to_string(stats.bonusPercentage) + "%",
                                         {.size = 15, .weight = 700, .colour = &AppPalette::inverseFill}));
  // Replaces the centring set by RoundTile, so the tile stays level with the first line when the
  // headline wraps.
  tile->set_valign(Gtk::ALIGN_START);
  top->pack_start(*tile, Gtk::PACK_SHRINK);
  column->pack_start(*top, Gtk::PACK_SHRINK);

  auto* line = wrapped(std::string(texts.heroLine), {.size = 13.5, .lineHeight = 1.35, .colour = &AppPalette::textSecondary});
  line->set_margin_top(8);
  column->pack_start(*line, Gtk::PACK_SHRINK);

  auto* caption = Gtk::manage(new PaletteLabel(std::string(texts.yourLink),
                                               {.size = 12.5, .weight = 600, .colour = &AppPalette::textMuted}));
  caption->set_xalign(0);
  caption->set_margin_top(16);
  caption->set_margin_bottom(6);
  column->pack_start(*caption, Gtk::PACK_SHRINK);
  link_ = Gtk::manage(new CopyableValueField({.value = stats.referralLink,
                                              .copiedToast = std::string(texts.linkCopied),
                                              .copyLabel = std::string(texts.copy)}));
  column->pack_start(*link_, Gtk::PACK_SHRINK);

  chip_ = Gtk::manage(new ReferralCodeChip(texts, stats.referralCode));
  chip_->set_margin_top(10);
  column->pack_start(*chip_, Gtk::PACK_SHRINK);

  // No share sheet on this desktop: the link goes to the clipboard, as "Copy" puts it there.
  share_ = Gtk::manage(new SecondaryButton(std::string(texts.share), [this, link = stats.referralLink,
                                                                      toast = std::string(texts.linkCopied)] {
    // The handler owns copies of the link and the toast, since the stats and texts references are
    // promised only for the duration of the constructor. When the figures change, the screen
    // builds a new card and the new link comes with it.
    async::spawn(copyWithToast(*this, link, toast));
  }));
  share_->set_name("ReferralShare");
  share_->setIcon("share");
  share_->set_margin_top(14);
  column->pack_start(*share_, Gtk::PACK_SHRINK);
  show_all();
}

// ---- ReferralStatsCard ----

ReferralStatsCard::ReferralStatsCard(const ReferralTexts& texts, const ReferralStats& stats,
                                     std::function<void()> openWithdrawals)
    : ReferralStatsCard(texts, stats, std::move(openWithdrawals), Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0))) {}

// The card has no insets of its own, so the dividing lines run from edge to edge. Each block
// inside sets its own margins instead. The column is created by the public constructor for the
// same reason as in ReferralHeroCard.
ReferralStatsCard::ReferralStatsCard(const ReferralTexts& texts, const ReferralStats& stats,
                                     std::function<void()> openWithdrawals, Gtk::Box* column)
    : SurfaceCard(*column, {.insetH = 0, .insetV = 0, .radius = kCardRadius}) {
  set_name("ReferralStatsCard");
  auto* head = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 4));
  head->set_margin_start(18);
  head->set_margin_end(18);
  head->set_margin_top(18);
  auto* caption = Gtk::manage(new PaletteLabel(std::string(texts.available), {.size = 13, .colour = &AppPalette::textMuted}));
  caption->set_xalign(0);
  head->pack_start(*caption, Gtk::PACK_SHRINK);
  available_ = Gtk::manage(new PaletteLabel(formatRubles(stats.currentBonusBalance),
                                            {.size = 28, .weight = 700, .colour = &AppPalette::inverseFill,
                                             .tabularFigures = true}));
  available_->set_xalign(0);
  head->pack_start(*available_, Gtk::PACK_SHRINK);
  column->pack_start(*head, Gtk::PACK_SHRINK);

  auto* tiles = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 0));
  // In a homogeneous box the 1 px line between the two figures would get as much width as either
  // of them.
  tiles->set_homogeneous(false);
  tiles->set_margin_top(14);
  tiles->set_margin_bottom(16);
  auto* invited = Gtk::manage(new MetricTile({.caption = std::string(texts.invited),
                                               .value = std::to_string(stats.totalReferrals),
                                               .captionIcon = std::string("group")}));
  auto* earned = Gtk::manage(new MetricTile({.caption = std::string(texts.earned),
                                              .value = formatRubles(stats.totalBonusEarned),
                                              .captionIcon = std::string("trending_up")}));
  invited->set_margin_start(18);
  invited->set_margin_end(14);
  earned->set_margin_start(14);
  earned->set_margin_end(18);
  tiles->pack_start(*invited, Gtk::PACK_EXPAND_WIDGET);
  tiles->pack_start(*hairline(false), Gtk::PACK_SHRINK);
  tiles->pack_start(*earned, Gtk::PACK_EXPAND_WIDGET);
  column->pack_start(*tiles, Gtk::PACK_SHRINK);
  column->pack_start(*hairline(true), Gtk::PACK_SHRINK);

  withdraw_ = Gtk::manage(new Gtk::Button());
  withdraw_->set_name("ReferralWithdrawRow");
  clearButtonChrome(*withdraw_);
  auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 10));
  row->set_margin_start(18);
  row->set_margin_end(14);
  row->set_margin_top(14);
  row->set_margin_bottom(14);
  row->pack_start(*Gtk::manage(new IconGlyph("account_balance_wallet", 20, &AppPalette::textSecondary)), Gtk::PACK_SHRINK);
  auto* text = Gtk::manage(new PaletteLabel(std::string(texts.withdrawOrMove), {.size = 14, .weight = 500}));
  text->set_xalign(0);
  text->set_ellipsize(Pango::ELLIPSIZE_END);
  row->pack_start(*text, Gtk::PACK_EXPAND_WIDGET);
  row->pack_start(*Gtk::manage(new IconGlyph("chevron_right", 20, &AppPalette::textMuted)), Gtk::PACK_SHRINK);
  withdraw_->add(*row);
  // The callback may be empty, and calling an empty std::function throws, hence the check at each
  // click.
  withdraw_->signal_clicked().connect([open = std::move(openWithdrawals)] {
    if (open) open();
  });
  column->pack_start(*withdraw_, Gtk::PACK_SHRINK);
  show_all();
}

// ---- HowItWorksCard ----

HowItWorksCard::HowItWorksCard(const ReferralTexts& texts, std::int64_t bonusPercentage)
    : HowItWorksCard(texts, bonusPercentage, Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 10))) {}

HowItWorksCard::HowItWorksCard(const ReferralTexts& texts, std::int64_t bonusPercentage, Gtk::Box* column)
    : SurfaceCard(*column, {.insetH = 18, .insetV = 18, .radius = kCardRadius}) {
  set_name("HowItWorksCard");
  auto* caption = Gtk::manage(new PaletteLabel(std::string(texts.howItWorks), {.size = 15, .weight = 700}));
  caption->set_xalign(0);
  caption->set_margin_bottom(4);
  column->pack_start(*caption, Gtk::PACK_SHRINK);
  // The percentage goes into the third step alone, so this card has to be built again when the
  // percentage changes.
  const std::string steps[] = {std::string(texts.step1), std::string(texts.step2), referralThirdStep(texts, bonusPercentage)};
  for (int i = 0; i < 3; ++i) {
    // The last step, the one where the bonus arrives, gets the filled accent circle; the first two
    // get a quiet one.
    const bool last = i == 2;
    auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12));
    // A radius of half the size, 12 of 24, makes the tile a circle.
    auto* circle = Gtk::manage(new RoundTile(
        24, 12, last ? PaletteColour(&AppPalette::inverseFill) : PaletteColour(&AppPalette::surfaceHigh),
        std::to_string(i + 1),
        {.size = 12, .weight = 700,
         .colour = last ? PaletteColour(&AppPalette::onInverse) : PaletteColour(&AppPalette::textSecondary)}));
    // RoundTile starts without an outline, so the quiet circles have their whole look set again,
    // with the same fill and radius plus a border.
    if (!last) circle->setLook({.fill = PaletteColour(&AppPalette::surfaceHigh), .outline = PaletteColour(&AppPalette::border), .radius = 12});
    row->pack_start(*circle, Gtk::PACK_SHRINK);
    auto* text = wrapped(steps[i], {.size = 13.5, .colour = &AppPalette::textPrimary});
    text->set_valign(Gtk::ALIGN_CENTER);
    row->pack_start(*text, Gtk::PACK_EXPAND_WIDGET);
    column->pack_start(*row, Gtk::PACK_SHRINK);
    // Kept so that steps() can read the texts back; the label itself belongs to its row.
    steps_.push_back(text);
  }
  show_all();
}

// Reads the labels and not the source texts, so the result is what the card holds, with the
// percentage already filled in.
std::vector<std::string> HowItWorksCard::steps() const {
  std::vector<std::string> out;
  for (const auto* step : steps_) out.push_back(step->plainText());
  return out;
}

// ---- InviteeRow ----

InviteeRow::InviteeRow(const ReferralTexts& texts, const std::string& locale, const InvitedUser& user,
                       std::int64_t bonusPercentage)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12),
      brought_(inviteeBonusKopecks(user.totalPayments, bonusPercentage) > 0),
      name_(inviteeDisplayName(user), {.size = 14, .weight = 600}),
      joined_(std::string(texts.joined) +
                  formatGiftDate(std::chrono::time_point_cast<std::chrono::system_clock::duration>(user.registeredAt), locale),
              {.size = 12.5, .colour = &AppPalette::textMuted}),
      bonus_(inviteeBonusText(user, bonusPercentage),
             {.size = 14, .weight = 600,
              .colour = brought_ ? PaletteColour(&AppPalette::inverseFill) : PaletteColour(&AppPalette::textFaint),
              .tabularFigures = true}) {
  // The initialiser of bonus_ reads brought_ to choose its colour. Members are initialised in the
  // order the class declares them, so brought_ must stay declared ahead of bonus_.
  set_name("InviteeRow");
  set_margin_start(14);
  set_margin_end(16);
  set_margin_top(12);
  set_margin_bottom(12);
  // The initial comes from the name as displayed, so a user without a username gets the first
  // letter of the email. The accent colours follow brought_, in step with the bonus at the end of
  // the row.
  avatar_ = Gtk::manage(new RoundTile(
      34, 17, brought_ ? PaletteColour(&AppPalette::inverseFill).withOpacity(0.14) : PaletteColour(&AppPalette::surfaceHigh),
      inviteeInitial(name_.plainText()),
      {.size = 14, .weight = 700,
       .colour = brought_ ? PaletteColour(&AppPalette::inverseFill) : PaletteColour(&AppPalette::textSecondary)}));
  pack_start(*avatar_, Gtk::PACK_SHRINK);
  name_.set_xalign(0);
  // A long name is cut with an ellipsis, which leaves the bonus its full width.
  name_.set_ellipsize(Pango::ELLIPSIZE_END);
  name_.set_lines(1);
  joined_.set_xalign(0);
  joined_.set_ellipsize(Pango::ELLIPSIZE_END);
  texts_.set_valign(Gtk::ALIGN_CENTER);
  texts_.pack_start(name_, Gtk::PACK_SHRINK);
  texts_.pack_start(joined_, Gtk::PACK_SHRINK);
  pack_start(texts_, Gtk::PACK_EXPAND_WIDGET);
  bonus_.set_valign(Gtk::ALIGN_CENTER);
  pack_start(bonus_, Gtk::PACK_SHRINK);
  show_all();
}

// ---- InviteesSection ----

InviteesSection::InviteesSection(state::ProviderContainer& container, const ReferralTexts& texts,
                                 const std::string& locale, ReferralStats stats)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 10),
      container_(container),
      texts_(texts),
      locale_(locale),
      stats_(std::move(stats)),
      caption_(std::string(texts.invitedUsers), {.size = 15, .weight = 700}),
      count_("", {.size = 15, .weight = 500, .colour = &AppPalette::textMuted}) {
  set_name("InviteesSection");
  header_.set_margin_start(4);
  header_.pack_start(caption_, Gtk::PACK_SHRINK);
  header_.pack_start(count_, Gtk::PACK_SHRINK);
  pack_start(header_, Gtk::PACK_SHRINK);
  pack_start(body_, Gtk::PACK_SHRINK);
  show_all();
  // Comes after show_all(), which would otherwise show a count that setStats has just hidden. The
  // argument is a copy of the member, so the percentage counts as unchanged and no rows are built
  // yet.
  setStats(stats_);
  // With fireImmediately the present state reaches show() during this call, so the texts, the
  // locale and the figures must be in place before it.
  list_ = container_.listen(
      invitedUsersProvider, [this](const state::AsyncValue<PagedListState<InvitedUser>>& next) { show(next); },
      {.fireImmediately = true});
}

// Ends the subscription while the other members still exist, so a late change of the list cannot
// reach a section that is being taken apart.
InviteesSection::~InviteesSection() { list_ = {}; }

void InviteesSection::setStats(ReferralStats stats) {
  // Compared before stats_ is overwritten on the next line; afterwards both sides would be the
  // same.
  const bool percentageChanged = stats.bonusPercentage != stats_.bonusPercentage;
  stats_ = std::move(stats);
  count_.setText("· " + std::to_string(stats_.totalReferrals));
  count_.set_visible(stats_.totalReferrals > 0);
  // The screen calls show_all() on its whole content after every rebuild. Without this flag that
  // would bring back the count hidden for a total of zero.
  count_.set_no_show_all(true);
  // Each row's bonus depends on the percentage, so the rows are drawn again from the list already
  // held, with no new request. A change in the total alone touches just the count.
  if (percentageChanged && list_.isActive()) show(container_.read(invitedUsersProvider));
}

// Destroys the children of the body and forgets the pointers to them. get_children() returns a
// separate list, so destroying widgets does not disturb the loop.
void InviteesSection::clear() {
  for (Gtk::Widget* child : body_.get_children()) gtk_widget_destroy(child->gobj());
  rows_.clear();
  showMore_ = nullptr;
  error_ = nullptr;
}

// Rebuilds the body from scratch for each state of the list. The value is looked at first, so an
// error replaces the rows only when there is no list to show.
void InviteesSection::show(const state::AsyncValue<PagedListState<InvitedUser>>& state) {
  clear();
  const PagedListState<InvitedUser>* list = state.valueOrNull();
  if (list == nullptr) {
    if (state.hasError()) {
      look_ = Look::failed;
      // The retry only invalidates the provider; the outcome comes back through the subscription
      // and into this method.
      error_ = Gtk::manage(new ErrorRetryView(state.error(), {.retry = [this] { container_.invalidate(invitedUsersProvider); },
                                                              .message = std::string(texts_.inviteesFailed),
                                                              .compact = true}));
      auto* card = Gtk::manage(new SurfaceCard(*error_, {.insetH = 16, .insetV = 16, .radius = kCardRadius}));
      body_.pack_start(*card, Gtk::PACK_SHRINK);
    } else {
      look_ = Look::loading;
      // Two grey blocks hold the place of rows while the first page is on its way.
      for (int i = 0; i < 2; ++i) body_.pack_start(*Gtk::manage(new SkeletonBox(-1, 60, 14)), Gtk::PACK_SHRINK);
    }
    body_.show_all();
    return;
  }
  // Tells a list that loaded with nobody in it from one that has not loaded: the first invites the
  // user to share the link, the second shows placeholders or an error.
  if (list->items.empty()) {
    look_ = Look::empty;
    auto* empty = Gtk::manage(new EmptyStateView("group_add", std::string(texts_.noInvitees),
                                                 {.subtitle = std::string(texts_.noInviteesText), .compact = true}));
    body_.pack_start(*Gtk::manage(new SurfaceCard(*empty, {.insetH = 16, .insetV = 20, .radius = kCardRadius})),
                     Gtk::PACK_SHRINK);
    body_.show_all();
    return;
  }
  look_ = Look::rows;
  std::vector<Gtk::Widget*> rows;
  for (const auto& user : list->items) {
    // The percentage is fixed into the row when it is built, which is why setStats has to call
    // show() when it changes.
    auto* row = Gtk::manage(new InviteeRow(texts_, locale_, user, stats_.bonusPercentage));
    rows_.push_back(row);
    rows.push_back(row);
  }
  body_.pack_start(*Gtk::manage(new DividedCard(rows, 60)), Gtk::PACK_SHRINK);
  // The notifier is looked up at the click and not kept from now. The next page arrives as a new
  // list state, which builds the rows and this button again.
  showMore_ = Gtk::manage(new ShowMoreButton(*list, [this] {
    async::spawn(container_.read(invitedUsersProvider.notifier())->loadNextPage());
  }));
  body_.pack_start(*showMore_, Gtk::PACK_SHRINK);
  body_.show_all();
}

// ---- ReferralsScreen ----

ReferralsScreen::ReferralsScreen(state::ProviderContainer& container, Push push)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0),
      container_(container),
      push_(std::move(push)),
      title_("", {.size = 18, .weight = 700}) {
  set_name("ReferralsScreen");
  get_style_context()->add_class("qv-background");
  // The title is still empty here and the column has no content, because the language is not known
  // until the screen is placed.
  refresh_ = packTitledRefreshColumn(*this, appBar_, title_, scroller_, content_, 4, 40, [this] { return refresh(); });
  show_all();
}

// Drops the statistics subscription first, so that no change of state calls show() while the
// screen is being destroyed.
ReferralsScreen::~ReferralsScreen() { stats_ = {}; }

void ReferralsScreen::on_hierarchy_changed(Gtk::Widget* previousToplevel) {
  Gtk::Box::on_hierarchy_changed(previousToplevel);
  // The texts come from the scope above: the screen fills itself once placed.
  const AppL* l10n = findAppLOf(*this);
  // GTK calls this on each move in or out of a window. Without the texts scope above, the screen
  // waits for a later placement; once texts_ is set, later moves neither subscribe again nor
  // change the language.
  if (texts_ != nullptr || l10n == nullptr) return;
  texts_ = &referralTexts.pick(*l10n);
  locale_ = l10n->localeName();
  title_.setText(std::string(texts_->title));
  // Has to come last: show() is called at once with the present state, and it dereferences texts_
  // and hands locale_ to the invitee section.
  stats_ = container_.listen(
      referralStatsProvider, [this](const state::AsyncValue<ReferralStats>& next) { show(next); },
      {.fireImmediately = true});
}

// Empties the screen, the invitee section included, so the next figures to arrive build that
// section anew. The pointers are reset because the widgets behind them are gone.
void ReferralsScreen::clear() {
  for (Gtk::Widget* child : content_.get_children()) gtk_widget_destroy(child->gobj());
  hero_ = nullptr;
  statsCard_ = nullptr;
  how_ = nullptr;
  invitees_ = nullptr;
  error_ = nullptr;
  skeletons_ = 0;
}

void ReferralsScreen::show(const state::AsyncValue<ReferralStats>& state) {
  const ReferralStats* stats = state.valueOrNull();
  if (stats == nullptr) {
    clear();
    // Forgets the last figures along with their cards. Otherwise the same figures arriving after a
    // failure would match shown_ below, and the error view would stay.
    shown_.reset();
    if (state.hasError()) {
      look_ = Look::failed;
      error_ = Gtk::manage(new ErrorRetryView(state.error(), {.retry = [this] {
                                                 // The invitees are invalidated too, so a retry does
                                                 // not bring back the figures beside an old list or
                                                 // an old failure.
                                                 container_.invalidate(referralStatsProvider);
                                                 container_.invalidate(invitedUsersProvider);
                                               }}));
      error_->set_margin_top(60);
      content_.pack_start(*error_, Gtk::PACK_SHRINK);
    } else {
      look_ = Look::loading;
      // One placeholder for each of the three cards, in their order on the screen.
      for (const int height : {250, 150, 140}) {
        auto* block = Gtk::manage(new SkeletonBox(-1, height, 20));
        block->set_margin_bottom(12);
        content_.pack_start(*block, Gtk::PACK_SHRINK);
        ++skeletons_;
      }
    }
    content_.show_all();
    return;
  }
  // A refresh that brings equal figures leaves the cards alone, so they are not torn down and
  // built again for nothing.
  if (shown_ && *shown_ == *stats) return;
  shown_ = *stats;
  look_ = Look::content;
  // The invitees keep their own list across a change of the figures: only the cards above it
  // are built again.
  if (invitees_ != nullptr) {
    // After this loop hero_, statsCard_ and how_ point at destroyed widgets until they are
    // assigned again below, so nothing in between may use them.
    for (Gtk::Widget* child : content_.get_children()) {
      if (child != invitees_) gtk_widget_destroy(child->gobj());
    }
    error_ = nullptr;
    skeletons_ = 0;
    // Redraws the invitee rows only if the percentage has changed; otherwise the section just
    // updates its count.
    invitees_->setStats(*stats);
  } else {
    clear();
    // Creating the section subscribes it to the invitee list, so this screen starts to follow that
    // list only once the figures are there. The rows need the percentage for their bonuses.
    invitees_ = Gtk::manage(new InviteesSection(container_, *texts_, locale_, *stats));
    invitees_->set_margin_top(24);
    content_.pack_start(*invitees_, Gtk::PACK_SHRINK);
  }
  hero_ = Gtk::manage(new ReferralHeroCard(*texts_, *stats));
  // push_ may be empty, in which case the row does nothing.
  statsCard_ = Gtk::manage(new ReferralStatsCard(*texts_, *stats, [this] {
    if (push_) push_("/withdrawals");
  }));
  statsCard_->set_margin_top(12);
  how_ = Gtk::manage(new HowItWorksCard(*texts_, stats->bonusPercentage));
  how_->set_margin_top(12);
  content_.pack_start(*hero_, Gtk::PACK_SHRINK);
  content_.pack_start(*statsCard_, Gtk::PACK_SHRINK);
  content_.pack_start(*how_, Gtk::PACK_SHRINK);
  // The new cards were packed after the invitee section, which is already in the column. Moving
  // them to places 0, 1 and 2 puts the section back at the end.
  content_.reorder_child(*hero_, 0);
  content_.reorder_child(*statsCard_, 1);
  content_.reorder_child(*how_, 2);
  content_.show_all();
}

// Refreshes the figures and the invitees together and gives back one future for both, so the
// caller waits for the slower of the two. It works on the providers and not on the widgets, so it
// does not matter which state the screen is showing.
async::Future<void> ReferralsScreen::refresh() {
  auto stats = state::refreshAndWait(container_, referralStatsProvider);
  auto invitees = state::refreshAndWait(container_, invitedUsersProvider);
  return async::whenAll(std::vector<async::Future<void>>{stats, invitees});
}

}  // namespace qv
