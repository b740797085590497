/*
 * Builds the card of one subscription in the list, from the header down to the auto-renewal row.
 * Nothing is made in the constructor: the first hierarchy change that finds a language calls
 * build, which stacks the sections in one column and wraps it in a SurfaceCard. Optional sections
 * leave their member pointers unset, so check them before use. The free functions turn the
 * subscription into texts and colours and touch no widgets.
 */
#include "features/subscriptions/cards/subscription_card.h"

#include <fmt/format.h>

#include "features/billing/renewal/auto_renew_row.h"
#include "features/subscriptions/rules/subscription_badges.h"
#include "features/subscriptions/state/subscription_rules.h"
#include "features/subscriptions/title/subscription_title_editor.h"
#include "ui/kit/frames.h"

namespace qv {

// Joins only the parts that exist. A plan "Premium" with 3 devices gives "Premium", the separator
// and the text for 3; a traffic plan shows the unlimited text whatever its count; a count of 0 is
// left out; with nothing known the result is empty.
std::string subscriptionHeaderText(const AppL& appL, const Subscription& s) {
  const auto& t = kCardTexts.pick(appL);
  std::vector<std::string> parts;
  if (s.tariffName && !s.tariffName->empty()) parts.push_back(*s.tariffName);
  if (isTrafficBasedSubscription(s)) {
    parts.emplace_back(t.unlimitedDevices);
  } else if (s.devicesCount && *s.devicesCount >= 1) {
    // The pattern depends on the language and is known only at run time, so fmt::runtime is needed
    // to get past fmt's compile-time check.
    parts.push_back(fmt::format(fmt::runtime(t.devicesCount), fmt::arg("n", *s.devicesCount)));
  }
  return fmt::format("{}", fmt::join(parts, " · "));
}

// No value means no attention outline. Expired is tested first and gets the danger colour;
// whatever else needs attention gets the warning colour.
std::optional<PaletteColour> attentionOutline(const Subscription& s) {
  if (!needsAttention(s)) return std::nullopt;
  if (subscriptionStatus(s) == SubStatus::expired) return PaletteColour(&AppPalette::danger).withOpacity(0.35);
  return PaletteColour(&AppPalette::warning).withOpacity(0.55);
}

// The tooltip's body is the only text that depends on the subscription: it changes with whether
// seats can be shared.
LinkSectionTexts linkSectionTexts(const AppL& appL, const Subscription& s) {
  const auto& t = kCardTexts.pick(appL);
  return {.copy = std::string(t.copyLink),
          .copied = std::string(t.linkCopied),
          .tooltipTitle = std::string(t.shareTitle),
          .tooltipBody = std::string(canShareSeats(s) ? t.shareWithParticipants : t.shareWithoutParticipants),
          .accessibleName = std::string(t.linkName)};
}

// A notice with a colour uses it at full strength for icon and text and at a tenth for the fill.
// Without one the row falls back to neutral colours. Read notice_ here, since the parameter has
// been moved from.
NoticeRow::NoticeRow(SubscriptionNotice notice) : notice_(std::move(notice)) {
  set_name("NoticeRow");
  const PaletteColour ink = notice_.colour ? PaletteColour(*notice_.colour) : PaletteColour(&AppPalette::textSecondary);
  setLook({.fill = notice_.colour ? PaletteColour(*notice_.colour).withOpacity(0.10) : PaletteColour(&AppPalette::surfaceRaised),
           .radius = 12});
  setInsets(12, 10);
  auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 10));
  row->pack_start(*Gtk::manage(new IconGlyph(notice_.icon, 18, ink)), Gtk::PACK_SHRINK);
  auto* text = Gtk::manage(new PaletteLabel(notice_.text, {.size = 13, .weight = 500, .colour = ink}));
  text->set_xalign(0);
  text->set_line_wrap(true);
  // Breaks inside a word when it has to, so one long word does not force the card wider.
  text->set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  row->pack_start(*text, Gtk::PACK_EXPAND_WIDGET);
  add(*row);
  show_all_children();
}

SubscriptionCard::SubscriptionCard(state::ProviderContainer& container, Subscription subscription,
                                   CardNavigation navigation)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0),
      container_(container),
      subscription_(std::move(subscription)),
      navigation_(std::move(navigation)) {
  set_name("SubscriptionCard");
  // Its texts are the window's language: built once the card stands in it.
  signal_hierarchy_changed().connect([this](Gtk::Widget*) {
    // card_ doubles as the "already built" mark, so moving the card later does not build it twice.
    // The language check matters because build dereferences the result unchecked.
    if (!card_ && findAppLOf(*this)) build();
  });
}

void SubscriptionCard::build() {
  const auto& appL = *findAppLOf(*this);
  const auto& s = subscription_;
  auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 14));

  auto* header = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12));
  header->pack_start(*Gtk::manage(new SubscriptionAvatar(s, {.size = 42})), Gtk::PACK_SHRINK);
  auto* titles = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 3));
  titles->set_valign(Gtk::ALIGN_CENTER);
  titles->pack_start(*Gtk::manage(new SubscriptionTitleEditor(container_, s, {.size = 17, .weight = 700})),
                     Gtk::PACK_SHRINK);
  auto* line = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 6));
  if (!s.isOwner) line->pack_start(*Gtk::manage(new SharedPill()), Gtk::PACK_SHRINK);
  headerText_ = Gtk::manage(new PaletteLabel(subscriptionHeaderText(appL, s),
                                             {.size = 12.5, .weight = 500, .colour = &AppPalette::textMuted}));
  headerText_->set_xalign(0);
  // The text gives way before the shared pill beside it, and stays on one line.
  headerText_->set_ellipsize(Pango::ELLIPSIZE_END);
  headerText_->set_single_line_mode(true);
  line->pack_start(*headerText_, Gtk::PACK_EXPAND_WIDGET);
  titles->pack_start(*line, Gtk::PACK_SHRINK);
  header->pack_start(*titles, Gtk::PACK_EXPAND_WIDGET);
  auto* status = Gtk::manage(new SubscriptionStatusPill(s));
  status->set_valign(Gtk::ALIGN_START);
  header->pack_start(*status, Gtk::PACK_SHRINK);
  column->pack_start(*header, Gtk::PACK_SHRINK);

  usage_ = Gtk::manage(new UsageSplitCard(container_, s, navigation_));
  column->pack_start(*usage_, Gtk::PACK_SHRINK);

  if (auto notice = subscriptionNoticeFor(appL, s)) {
    notice_ = Gtk::manage(new NoticeRow(std::move(*notice)));
    column->pack_start(*notice_, Gtk::PACK_SHRINK);
  }

  // An empty key counts as no key. Only the key is asked about, so a participant's card gets this
  // section too when it has one.
  if (s.key && !s.key->empty()) {
    const auto texts = linkSectionTexts(appL, s);
    // Made before the field, which takes it as its extra widget.
    tooltip_ = Gtk::manage(new InfoTooltip(texts.tooltipTitle, texts.tooltipBody));
    // The owner's own screen: the link shows whole.
    link_ = Gtk::manage(new CopyableValueField({.value = *s.key,
                                                .copiedToast = texts.copied,
                                                .monospace = true,
                                                .copyLabel = texts.copy,
                                                .extra = tooltip_}));
    linkSection_ = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0));
    linkSection_->pack_start(*link_, Gtk::PACK_SHRINK);
    // The box has no text of its own, so assistive tools are given this name for it.
    linkSection_->get_accessible()->set_name(texts.accessibleName);
    column->pack_start(*linkSection_, Gtk::PACK_SHRINK);
  }

  // After build exactly one of owner_ and participant_ is set.
  if (s.isOwner) {
    owner_ = Gtk::manage(new CardActions(container_, s, navigation_));
    column->pack_start(*owner_, Gtk::PACK_SHRINK);
  } else {
    participant_ = Gtk::manage(new ParticipantActionBar(container_, s, navigation_));
    column->pack_start(*participant_, Gtk::PACK_SHRINK);
  }

  // The divider is added together with the row, so a card without auto-renewal does not end in a
  // stray line.
  if (offersAutoRenewal(s)) {
    auto* divider = Gtk::manage(new TintedSurface({.fill = PaletteColour(&AppPalette::border), .radius = 0}));
    divider->set_size_request(-1, 1);
    column->pack_start(*divider, Gtk::PACK_SHRINK);
    autoRenew_ = Gtk::manage(new AutoRenewRow(container_, s));
    column->pack_start(*autoRenew_, Gtk::PACK_SHRINK);
  }

  // The outline is worked out once, here, from the subscription the card was given.
  card_ = Gtk::manage(new SurfaceCard(*column, {.outline = attentionOutline(s), .radius = 20}));
  pack_start(*card_, Gtk::PACK_SHRINK);
  card_->show_all();
}

}  // namespace qv
