/*
 * Builds what the home page offers a user without a running subscription, and keeps it in step
 * with guest mode, the subscription list, the trial and the Telegram link. NoSubscriptionPanel
 * leads: its listeners end in follow(), which picks one offer, rebuilds the upper section when the
 * key of that choice changes, and replaces the entry options when guest mode flips.
 * SubscriptionEntryOptions follows the Telegram status by itself and rebuilds its card of LinkRow
 * rows. The panel stays unfilled until it is realized, since its texts depend on where it is
 * placed; a set header_ marks that this has happened.
 */
#include "features/subscriptions/home/no_subscription_panel.h"

#include <utility>

#include <fmt/format.h>

#include "auth/controls/auth_layout.h"
#include "auth/session/session_controller.h"
#include "features/account/bot_link/telegram_link_status.h"
#include "features/account/profile/avatar_circle.h"
#include "features/billing/offers/offer_controls.h"
#include "features/billing/offers/trial_offer.h"
#include "features/billing/renewal/renew_sheet.h"
#include "features/subscriptions/home/no_subscription_texts.h"
#include "features/subscriptions/state/subscription_rules.h"
#include "features/subscriptions/state/subscription_title.h"
#include "features/subscriptions/state/subscriptions_notifier.h"
#include "features/subscriptions/traffic/add_traffic_sheet.h"
#include "shell/l10n/app_l.h"
#include "shell/l10n/formatters.h"
#include "ui/kit/badges.h"
#include "ui/kit/cards.h"
#include "ui/kit/spinner.h"
#include "ui/kit/toast.h"
#include "ui/kit/value_controls.h"

namespace qv {

namespace {

// The bot's own blue, the same in both palettes.
const Argb kTelegramBlue{0xFF229ED9};

// A chromeless text action: the icon and the label in textPrimary, 13.5 px weight 600.
class PanelTextButton : public KitButton {
 public:
  // The button stretches across its parent while the row inside is centred as a whole, so icon and
  // label stay together in the middle. Without an icon the label is centred alone.
  PanelTextButton(const std::string& label, std::optional<std::string> icon, std::function<void()> action)
      : KitButton(std::move(action)), label_(label, {.size = 13.5, .weight = 600}) {
    set_hexpand(true);
    surface_.setInsets(12, 0);
    if (icon) row_.pack_start(*Gtk::manage(new IconGlyph(*icon, 16)), Gtk::PACK_SHRINK);
    row_.pack_start(label_, Gtk::PACK_SHRINK);
    row_.set_halign(Gtk::ALIGN_CENTER);
    row_.set_valign(Gtk::ALIGN_CENTER);
    surface_.add(row_);
    show_all_children();
  }

 private:
  Gtk::Box row_{Gtk::ORIENTATION_HORIZONTAL, 6};
  PaletteLabel label_;
};


}  // namespace

// Picks the ended subscription to offer again, the one with the latest expiry. Of expiries 100,
// 300 and 300 the first 300 wins, because only a strictly later one replaces it. A list that is
// not there yet and a list with no candidate both give an empty result.
std::optional<Subscription> renewableEndedSubscription(const std::optional<std::vector<Subscription>>& subscriptions) {
  if (!subscriptions) return std::nullopt;
  const Subscription* best = nullptr;
  for (const Subscription& s : *subscriptions) {
    // Passes over whatever this user could not renew: running ones, negative ids, seats in another
    // person's subscription and those the user may not manage.
    if (s.isActive || s.id < 0 || !s.isOwner || !s.canManage) continue;
    // A trial may be marked in the tariff or in the type, so both are checked. Without tariff data
    // the entry is passed over too.
    if (!s.tariffInfo || s.tariffInfo->isTrial) continue;
    if (s.tariffType == "trial") continue;
    if (!best || s.expiryTime > best->expiryTime) best = &s;
  }
  if (!best) return std::nullopt;
  // best points into the caller's list, so a copy is returned.
  return *best;
}

// ---- LinkRow ----

LinkRow::LinkRow(Content content)
    : KitButton(std::move(content.onTap)),
      title_(std::move(content.title), {.size = 13.5, .weight = 600}),
      subtitle_(std::move(content.subtitle), {.size = 11.5, .lineHeight = 1.35, .colour = &AppPalette::textMuted}) {
  set_name("LinkRow");
  surface_.setInsets(14, 11, 12, 11);
  if (content.leading) {
    content.leading->set_valign(Gtk::ALIGN_CENTER);
    row_.pack_start(*content.leading, Gtk::PACK_SHRINK);
  }
  auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 2));
  // The gap belongs to the column, so the text keeps this margin even in a row without a leading
  // widget.
  column->set_margin_start(14);
  column->set_valign(Gtk::ALIGN_CENTER);
  for (PaletteLabel* label : {&title_, &subtitle_}) {
    label->set_xalign(0);
    label->set_line_wrap(true);
    label->set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
    // Caps the natural width that a wrapping label asks for, so a long text does not widen the
    // page. The label still gets the column's real width and wraps to that.
    label->set_max_width_chars(1);
    column->pack_start(*label, Gtk::PACK_SHRINK);
  }
  row_.pack_start(*column, Gtk::PACK_EXPAND_WIDGET);
  trailingSlot_.set_margin_start(8);
  trailingSlot_.set_valign(Gtk::ALIGN_CENTER);
  row_.pack_start(trailingSlot_, Gtk::PACK_SHRINK);
  // Called even without a trailing widget, as it is what puts the chevron in.
  setTrailing(content.trailing);
  surface_.add(row_);
  show_all_children();
}

// Takes over a heap-allocated widget and destroys the one shown before, so a pointer to the old
// one is dead after the call, and the widget already shown must not be passed in again. Null
// brings back the chevron.
void LinkRow::setTrailing(Gtk::Widget* trailing) {
  for (Gtk::Widget* child : trailingSlot_.get_children()) {
    trailingSlot_.remove(*child);
    delete child;
  }
  Gtk::Widget* shown = trailing ? trailing : new IconGlyph("chevron_right", 20, &AppPalette::textMuted);
  trailingSlot_.pack_start(*Gtk::manage(shown), Gtk::PACK_SHRINK);
  // A trailing widget may be swapped long after the row was first shown, so it has to be made
  // visible here.
  shown->show_all();
}

void LinkRow::refreshLook() {
  // A row without a tap is plain content: no pointer feedback.
  set_can_focus(hasAction());
}

// ---- NoSubscriptionHeader ----

NoSubscriptionHeader::NoSubscriptionHeader(state::ProviderContainer& container, const AppL* texts, PushRoute push,
                                           bool ended)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 6),
      headline_("", {.size = 22, .weight = 700, .letterSpacing = -0.5, .lineHeight = 1.2}),
      subline_("", {.size = 13.5, .lineHeight = 1.4, .colour = &AppPalette::textMuted}) {
  set_name("NoSubscriptionHeader");
  const NoSubscriptionTexts& t = noSubscriptionTexts.pick(texts);
  auto* top = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
  headline_.setText(std::string(ended ? t.endedTitle : t.noneTitle));
  headline_.set_xalign(0);
  headline_.set_line_wrap(true);
  headline_.set_max_width_chars(1);
  headline_.set_valign(Gtk::ALIGN_CENTER);
  top->pack_start(headline_, Gtk::PACK_EXPAND_WIDGET);
  profile_ = Gtk::manage(new ProfileTopBarButton(container, std::move(push)));
  // Keeps the profile button in the top corner when the headline wraps to more lines.
  profile_->set_valign(Gtk::ALIGN_START);
  top->pack_start(*profile_, Gtk::PACK_SHRINK);
  pack_start(*top, Gtk::PACK_SHRINK);
  subline_.setText(std::string(ended ? t.endedSubtitle : t.noneSubtitle));
  subline_.set_xalign(0);
  subline_.set_line_wrap(true);
  subline_.set_max_width_chars(1);
  subline_.set_margin_end(46);
  pack_start(subline_, Gtk::PACK_SHRINK);
  show_all_children();
}

// ---- EndedSubscriptionCard ----

EndedSubscriptionCard::EndedSubscriptionCard(state::ProviderContainer& container, const AppL* l10n,
                                             Subscription subscription)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0), subscription_(std::move(subscription)) {
  set_name("EndedSubscriptionCard");
  const NoSubscriptionTexts& t = noSubscriptionTexts.pick(l10n);
  // Without a localization the card falls back to English, here for the title and below for the
  // date.
  const AppLanguage language = l10n ? appLanguageOf(*l10n) : AppLanguage::en;
  auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 14));
  auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12));
  row->pack_start(*Gtk::manage(new IconBadge("history", {.colour = &AppPalette::warning, .size = 36})), Gtk::PACK_SHRINK);
  auto* texts = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 2));
  texts->set_valign(Gtk::ALIGN_CENTER);
  auto* title = Gtk::manage(new PaletteLabel(subscriptionTitle(subscription_, language), {.size = 15, .weight = 700}));
  title->set_xalign(0);
  // A long title is cut with an ellipsis rather than wrapped, so it always takes one line.
  title->set_ellipsize(Pango::ELLIPSIZE_END);
  title->set_single_line_mode(true);
  texts->pack_start(*title, Gtk::PACK_SHRINK);
  // expiryTime is in milliseconds and the formatter takes seconds: 1700000000000 is passed as
  // 1700000000. With 0 or a negative value there is no date to show, and the plain text stands in.
  endedLine_ = subscription_.expiryTime >= 1
                   ? std::string(t.endedPrefix) +
                         dateTimeText(subscription_.expiryTime / 1000, l10n ? l10n->localeName() : std::string("en"))
                   : std::string(t.expired);
  auto* ended = Gtk::manage(new PaletteLabel(endedLine_, {.size = 12.5, .colour = &AppPalette::warning}));
  ended->set_xalign(0);
  ended->set_ellipsize(Pango::ELLIPSIZE_END);
  texts->pack_start(*ended, Gtk::PACK_SHRINK);
  row->pack_start(*texts, Gtk::PACK_EXPAND_WIDGET);
  column->pack_start(*row, Gtk::PACK_SHRINK);
  // One flag chooses the label, the icon and the sheet, so the button cannot name one action and
  // open another.
  const bool traffic = isTrafficBasedSubscription(subscription_);
  // The tap works on the card's own copy of the subscription, so later changes of the list do not
  // reach it. The container is held by reference and must outlive the card.
  action_ = Gtk::manage(new PillButton({.label = std::string(traffic ? t.topUpTraffic : t.renew),
                                        .icon = std::string(traffic ? "add" : "autorenew"),
                                        .onTap = [this, &container, traffic] {
                                          if (traffic) {
                                            // The card does not wait for the sheet's outcome, so
                                            // the future is let go; the same holds for renewal
                                            // below.
                                            showAddTrafficSheet(*this, container, subscription_).detach();
                                          } else {
                                            showRenewSheet(*this, container, subscription_).detach();
                                          }
                                        }}));
  column->pack_start(*action_, Gtk::PACK_SHRINK);
  pack_start(*Gtk::manage(new AccentCard(&AppPalette::warning, *column)), Gtk::PACK_SHRINK);
  show_all_children();
}

// ---- GuestAccountCard ----

GuestAccountCard::GuestAccountCard(const AppL* texts, PushRoute push) : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0) {
  // Both buttons keep their own copy of push, because the parameter is gone once the constructor
  // returns.
  set_name("GuestAccountCard");
  const NoSubscriptionTexts& t = noSubscriptionTexts.pick(texts);
  auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0));
  auto* text = Gtk::manage(new PaletteLabel(std::string(t.accountBenefits),
                                            {.size = 13.5, .lineHeight = 1.45, .colour = &AppPalette::textSecondary}));
  text->set_xalign(0);
  text->set_line_wrap(true);
  text->set_max_width_chars(1);
  column->pack_start(*text, Gtk::PACK_SHRINK);
  auto* create = Gtk::manage(new PillButton({.label = std::string(t.createAccount), .onTap = [push] { push("/register"); }}));
  create->set_margin_top(14);
  column->pack_start(*create, Gtk::PACK_SHRINK);
  auto* login = Gtk::manage(new PanelTextButton(std::string(t.haveAccount), std::nullopt, [push] { push("/login"); }));
  login->set_name("HaveAccountButton");
  login->set_size_request(-1, 40);
  login->set_margin_top(4);
  column->pack_start(*login, Gtk::PACK_SHRINK);
  pack_start(*Gtk::manage(new AccentCard(&AppPalette::inverseFill, *column)), Gtk::PACK_SHRINK);
  show_all_children();
}

// ---- TelegramBotSubscriptionsCard ----

namespace {

Gtk::Widget* telegramTile() {
  auto* tile = Gtk::manage(new TintedSurface({.fill = PaletteColour(kTelegramBlue).withOpacity(0.13), .radius = 10.8}));
  // The same 36 px as the badges of the other rows, so the row titles line up.
  tile->set_size_request(36, 36);
  auto* icon = Gtk::manage(new SvgAssetIcon(brandIconPath(BrandIcon::telegram), 20));
  icon->set_halign(Gtk::ALIGN_CENTER);
  icon->set_valign(Gtk::ALIGN_CENTER);
  tile->add(*icon);
  return tile;
}

}  // namespace

// The base row is built with a title only. The action needs the card's own members, which do not
// exist yet at that point, so it is set in the body; the subtitle and the trailing widget come
// from setPending.
TelegramBotSubscriptionsCard::TelegramBotSubscriptionsCard(state::ProviderContainer& container, const AppL* texts,
                                                           bool pending)
    : LinkRow({.leading = telegramTile(), .title = std::string(noSubscriptionTexts.pick(texts).botTitle)}),
      container_(&container),
      texts_(texts),
      pending_(pending) {
  set_name("TelegramBotSubscriptionsCard");
  setAction([this] {
    // Taps are ignored while a link is under way, so one card does not start a second beside it.
    if (!busy_) lastLink() = startTelegramLink(*this, *container_);
  });
  setPending(pending);
}

TelegramBotSubscriptionsCard::~TelegramBotSubscriptionsCard() { alive_.invalidate(); }

// Held in a static shared by every card, not in the card itself: a change of status can delete the
// card while its link is still running, and the future stays. The next tap replaces it.
std::optional<async::Future<void>>& TelegramBotSubscriptionsCard::lastLink() {
  static std::optional<async::Future<void>> work;
  return work;
}

void TelegramBotSubscriptionsCard::setPending(bool pending) {
  pending_ = pending;
  refreshTrailing();
}

void TelegramBotSubscriptionsCard::setLinkBusy(bool busy) {
  busy_ = busy;
  refreshTrailing();
}

// Settles what the row shows from both flags, so the setters may be called in either order. Busy
// goes before pending, and pending before the chevron. The subtitle follows pending alone, even
// while the spinner turns.
void TelegramBotSubscriptionsCard::refreshTrailing() {
  // Cleared first, because setTrailing destroys the pill this may point to.
  openBot_ = nullptr;
  const NoSubscriptionTexts& t = noSubscriptionTexts.pick(texts_);
  setSubtitle(std::string(pending_ ? t.botPendingSubtitle : t.botSubtitle));
  if (busy_) {
    setTrailing(new Spinner(16, 2));
  } else if (pending_) {
    openBot_ = new StatusPill({.text = std::string(t.openBot), .colour = PaletteColour(kTelegramBlue)});
    setTrailing(openBot_);
  } else {
    setTrailing(nullptr);
  }
}

// ---- SubscriptionEntryOptions ----

SubscriptionEntryOptions::SubscriptionEntryOptions(state::ProviderContainer& container, const AppL* texts, PushRoute push,
                                                   bool guest)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0),
      container_(&container),
      texts_(texts),
      push_(std::move(push)),
      guest_(guest) {
  set_name("SubscriptionEntryOptions");
  // A guest gets no status watch, so onStatus never runs for one and the bot row is never switched
  // on.
  if (!guest_) {
    statusWatch_ = container.listen(
        telegramLinkStatusProvider,
        [this](const state::AsyncValue<TelegramLinkStatus>* previous, const state::AsyncValue<TelegramLinkStatus>& next) {
          const bool hadLinked = previous && previous->hasValue() && previous->value().isLinked;
          const std::optional<bool> linked = next.hasValue() ? std::optional<bool>(next.value().isLinked) : std::nullopt;
          onStatus(hadLinked, linked, next.hasValue() && next.value().pendingRequest.has_value());
        });
    const auto now = container.read(telegramLinkStatusProvider);
    // As in onStatus, a status without a value does not count as "not linked", so the bot row is
    // not offered on a guess.
    notLinked_ = now.hasValue() && !now.value().isLinked;
    // The order matters: value() is reached only when notLinked_ has shown that there is one.
    pending_ = notLinked_ && now.value().pendingRequest.has_value();
  }
  rebuild();
}

// An empty linked means that the status has no value at present; the bot row is then hidden, just
// as for a linked account. If only the pending request changes, the card is updated in place. If
// the row has to come or go, the whole card is rebuilt.
void SubscriptionEntryOptions::onStatus(bool hadLinked, const std::optional<bool>& linked, bool pending) {
  if (linked && *linked && !hadLinked) {
    if (auto toasts = maybeToastsOf(*this)) showToast(*toasts, std::string(noSubscriptionTexts.pick(texts_).telegramLinked));
  }
  const bool notLinked = linked && !*linked;
  const bool nowPending = notLinked && pending;
  // For example, going from not linked to not linked with a request keeps the row and only turns
  // its chevron into the pill, while going to linked falls through to the rebuild.
  if (notLinked == notLinked_) {
    if (bot_ && nowPending != pending_) bot_->setPending(nowPending);
    pending_ = nowPending;
    return;
  }
  notLinked_ = notLinked;
  pending_ = nowPending;
  rebuild();
}

void SubscriptionEntryOptions::rebuild() {
  if (card_) {
    remove(*card_);
    delete card_;
    card_ = nullptr;
  }
  // The rows and the bot pointer refer to children of the card just deleted, so they are dropped
  // with it before new ones are made.
  rows_.clear();
  bot_ = nullptr;
  const NoSubscriptionTexts& t = noSubscriptionTexts.pick(texts_);
  auto badge = [](const char* icon) { return Gtk::manage(new IconBadge(icon, {.colour = &AppPalette::textSecondary, .size = 36})); };
  if (guest_) {
    rows_.push_back(Gtk::manage(new LinkRow({.leading = badge("link"),
                                             .title = std::string(t.addLinkTitle),
                                             .subtitle = std::string(t.addLinkSubtitle),
                                             .onTap = [this] { push_("/guest-link"); }})));
  }
  if (notLinked_) {
    // Starts from the stored pending state, since no further status change need come to correct
    // it.
    bot_ = Gtk::manage(new TelegramBotSubscriptionsCard(*container_, texts_, pending_));
    rows_.push_back(bot_);
  }
  // This row has no condition, so the card is never empty: a signed-in user who has linked
  // Telegram sees it alone.
  rows_.push_back(Gtk::manage(new LinkRow({.leading = badge("group_add"),
                                           .title = std::string(t.joinTitle),
                                           .subtitle = std::string(t.joinSubtitle),
                                           .onTap = [this] { push_("/join-subscription"); }})));
  std::vector<Gtk::Widget*> children(rows_.begin(), rows_.end());
  card_ = Gtk::manage(new DividedCard(children, 64));
  pack_start(*card_, Gtk::PACK_SHRINK);
  // A rebuild can happen while the panel is already on screen, and new widgets start hidden.
  card_->show_all();
}

// ---- NoSubscriptionPanel ----

NoSubscriptionPanel::NoSubscriptionPanel(state::ProviderContainer& container, PushRoute push)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0), container_(&container), push_(std::move(push)) {
  set_name("NoSubscriptionPanel");
  // Packed while still empty to claim the top place; the sections added on realize then fall below
  // it.
  pack_start(offerSection_, Gtk::PACK_SHRINK);
  // Its texts follow the language of the place it is shown in: it is filled once placed.
  signal_realize().connect([this] {
    // A widget can be realized more than once. header_ is set by the follow() at the end of this
    // handler, so a second time finds it and adds no second set of sections.
    if (header_) return;
    const NoSubscriptionTexts& t = noSubscriptionTexts.pick(findAppLOf(*this));
    pack_start(*Gtk::manage(new SectionHeader(std::string(t.whatYouGet))), Gtk::PACK_SHRINK);
    auto* grid = Gtk::manage(new PlanBenefitsGrid());
    grid->set_margin_bottom(16);
    pack_start(*grid, Gtk::PACK_SHRINK);
    pack_start(*Gtk::manage(new SectionHeader(std::string(t.alreadyHave))), Gtk::PACK_SHRINK);
    pack_start(optionsSlot_, Gtk::PACK_SHRINK);
    show_all_children();
    follow();
  });
  guestWatch_ = container.listen(guestLinksProvider, [this](const std::optional<GuestLinkStore>&) {
    // Before the panel is placed, a change is simply passed over: the first follow() reads the
    // current state anyway.
    if (header_) follow();
  });
  listWatch_ = container.listen(subscriptionsProvider, [this](const state::AsyncValue<std::vector<Subscription>>&) {
    if (header_) follow();
  });
}

// Brings the panel in line with the current state, read afresh from the container, so it does not
// matter which listener called or how often. Each part is rebuilt only if its own input has
// changed.
void NoSubscriptionPanel::follow() {
  const bool guest = container_->read(guestLinksProvider).has_value();
  if (guest) {
    trialWatch_.cancel();
  } else if (!trialWatch_.isActive()) {
    // Watched outside guest mode only: a guest has no trial to ask about.
    trialWatch_ = container_->listen(trialStatusProvider, [this](const state::AsyncValue<TrialStatus>&) { follow(); });
  }
  std::optional<Subscription> ended;
  if (!guest) {
    const auto list = container_->read(subscriptionsProvider);
    ended = renewableEndedSubscription(list.hasValue() ? std::optional(list.value()) : std::nullopt);
  }
  std::optional<TrialStatus> trial;
  bool trialLoading = false;
  if (!guest) {
    const auto status = container_->read(trialStatusProvider);
    if (status.hasValue()) trial = status.value();
    // Only a first load counts as loading. During a refresh the earlier value stays in use, so the
    // offer does not give way to a spinner.
    trialLoading = status.isLoading() && !status.hasValue();
  }
  const bool eligible = trial && trial->eligible;
  // The first match wins: a user with an ended subscription is offered its renewal even if a trial
  // is open to them or still loading. A trial status that failed without a value is neither
  // loading nor eligible, and leads to the plain offer.
  const Offer offer = guest          ? Offer::guestAccount
                      : ended        ? Offer::ended
                      : trialLoading ? Offer::trialLoading
                      : eligible     ? Offer::trial
                                     : Offer::getSubscription;
  // Holds whatever the upper section is built from. Another ended subscription changes the key
  // although the offer stays the same, while a list update that touches none of these leaves the
  // widgets alone. The two bars are always there, so the key is never empty.
  const std::string key =
      fmt::format("{}|{}|{}", static_cast<int>(offer), ended ? ended->toString() : "", trial ? trial->toString() : "");
  if (shapeKey_ != key) {
    shapeKey_ = key;
    rebuildOffer(guest, ended, offer);
  }
  // The options take guest mode at construction and follow the Telegram status themselves, so only
  // a flip of this flag calls for new ones.
  if (guest_ != guest) {
    guest_ = guest;
    if (options_) {
      optionsSlot_.remove(*options_);
      delete options_;
    }
    options_ = Gtk::manage(new SubscriptionEntryOptions(*container_, findAppLOf(*this), push_, guest));
    optionsSlot_.pack_start(*options_, Gtk::PACK_SHRINK);
    // Plain show is enough here, as the card inside was made visible by its own rebuild().
    options_->show();
  }
}

// Replaces the header and the offer below it. The offer must fit the state it was chosen from:
// ended has to hold a value for Offer::ended, and the trial status for Offer::trial. follow() sees
// to both by choosing and calling in one go.
void NoSubscriptionPanel::rebuildOffer(bool guest, const std::optional<Subscription>& ended, Offer offer) {
  for (Gtk::Widget* child : offerSection_.get_children()) {
    offerSection_.remove(*child);
    delete child;
  }
  // Pointed to a button among the children just deleted, and not every offer creates a new one.
  seeAll_ = nullptr;
  offer_ = offer;
  const AppL* texts = findAppLOf(*this);
  const NoSubscriptionTexts& t = noSubscriptionTexts.pick(texts);
  // The header is built anew with the offer, because its headline tells an ended subscription from
  // none at all.
  header_ = Gtk::manage(new NoSubscriptionHeader(*container_, texts, push_, ended.has_value()));
  header_->set_margin_bottom(16);
  offerSection_.pack_start(*header_, Gtk::PACK_SHRINK);
  switch (offer) {
    case Offer::guestAccount:
      offerWidget_ = Gtk::manage(new GuestAccountCard(texts, push_));
      break;
    case Offer::ended:
      offerWidget_ = Gtk::manage(new EndedSubscriptionCard(*container_, texts, *ended));
      break;
    case Offer::trialLoading: {
      auto* box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0));
      box->set_name("TrialLoadingBox");
      box->set_size_request(-1, 120);
      auto* spinner = Gtk::manage(new Spinner());
      spinner->set_halign(Gtk::ALIGN_CENTER);
      spinner->set_valign(Gtk::ALIGN_CENTER);
      box->pack_start(*spinner, Gtk::PACK_EXPAND_WIDGET);
      offerWidget_ = box;
      break;
    }
    case Offer::trial:
      // value() is read unchecked: this offer is chosen only when the status had a value and was
      // eligible.
      offerWidget_ = Gtk::manage(new TrialOfferCard(*container_, container_->read(trialStatusProvider).value()));
      break;
    case Offer::getSubscription:
      offerWidget_ = Gtk::manage(
          new PillButton({.label = std::string(t.getSubscription), .icon = "bolt", .onTap = [this] { push_("/tariffs"); }}));
      break;
  }
  offerSection_.pack_start(*offerWidget_, Gtk::PACK_SHRINK);
  // The link to all plans appears where the main button does something else. The plain offer
  // already opens "/tariffs" itself, and guests and the loading state do without it.
  if (!guest && (offer == Offer::ended || offer == Offer::trial)) {
    auto* all = Gtk::manage(new PanelTextButton(std::string(t.seeAllPlans), "grid_view", [this] { push_("/tariffs"); }));
    all->set_name("SeeAllPlansButton");
    all->set_size_request(-1, 46);
    all->set_margin_top(10);
    all->set_margin_bottom(6);
    seeAll_ = all;
    offerSection_.pack_start(*all, Gtk::PACK_SHRINK);
  } else {
    // With no button below, the offer itself has to keep the distance to the next section.
    offerWidget_->set_margin_bottom(16);
  }
  offerSection_.show_all();
}

}  // namespace qv
