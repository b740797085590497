/*
 * Builds a participant's actions twice over, as rows in a card and as chips in a bar. Both widgets
 * work alike: they keep a ParticipantActions, whose change callback queues one idle rebuild, and a
 * rebuild reads the subscription and the current action state and replaces the whole child widget.
 * The first build comes from the hierarchy signal, because the texts can be picked only once
 * findAppLOf finds a language. An action that may not run now gets no onTap, and that alone is
 * what disables its control.
 */
#include "features/subscriptions/cards/participant_bars.h"

#include <glibmm/main.h>

#include "features/subscriptions/rules/subscription_status.h"
#include "features/subscriptions/state/subscription_rules.h"
#include "ui/kit/badges.h"

namespace qv {
namespace {

// The closure holds its own copies of the push function and the path, so it does not depend on the
// navigation object it was made from. With an empty push a tap does nothing, yet the row still has
// an action and stays enabled.
std::function<void()> pushing(const CardNavigation& navigation, std::string to) {
  return [push = navigation.push, to = std::move(to)] {
    if (push) push(to);
  };
}

}  // namespace

// ---- ActionRow ----

ActionRow::ActionRow(ActionRowContent content) : KitButton(content.onTap), content_(std::move(content)) {
  // The base class has already read onTap by now: bases are initialised before members, so content
  // was moved into content_ only afterwards. From here on use content_, not content.
  set_name("ActionRow");
  surface_.setInsets(14, 11);
  if (content_.accent) {
    auto* tile = Gtk::manage(new TintedSurface({.fill = PaletteColour(&AppPalette::textPrimary), .radius = 10}));
    tile->set_size_request(34, 34);
    auto* icon = Gtk::manage(new IconGlyph(content_.icon, 17, &AppPalette::background));
    icon->set_halign(Gtk::ALIGN_CENTER);
    icon->set_valign(Gtk::ALIGN_CENTER);
    tile->add(*icon);
    tile->set_valign(Gtk::ALIGN_CENTER);
    row_.pack_start(*tile, Gtk::PACK_SHRINK);
  } else {
    // Both branches make a 34 px square, so the labels of accented and plain rows line up. The
    // destructive colour is applied to the badge only here; an accented row keeps its tile's
    // colours even if it is destructive too.
    IconBadgeOptions options{.size = 34, .iconSize = 17};
    if (content_.destructive) options.colour = PaletteColour(&AppPalette::danger);
    auto* badge = Gtk::manage(new IconBadge(content_.icon, options));
    badge->set_valign(Gtk::ALIGN_CENTER);
    row_.pack_start(*badge, Gtk::PACK_SHRINK);
  }
  label_.setText(content_.label);
  label_.set_xalign(0);
  // The label takes the spare width and is shortened first, so a long translation does not push
  // out the trailing control.
  label_.set_ellipsize(Pango::ELLIPSIZE_END);
  row_.pack_start(label_, Gtk::PACK_EXPAND_WIDGET);
  if (content_.trailing) {
    content_.trailing->set_valign(Gtk::ALIGN_CENTER);
    row_.pack_start(*content_.trailing, Gtk::PACK_SHRINK);
  } else if (content_.chevron) {
    row_.pack_start(*Gtk::manage(new IconGlyph("chevron_right", 18, &AppPalette::textMuted)), Gtk::PACK_SHRINK);
  }
  surface_.add(row_);
  show_all_children();
  // Called once the label and row exist. Inside the constructor the call resolves to this class's
  // own override.
  refreshLook();
}

void ActionRow::refreshLook() {
  set_sensitive(hasAction());
  surface_.setLook({.radius = 0});
  label_.setStyle({.size = 13.5,
                   .weight = 600,
                   .letterSpacing = -0.1,
                   .colour = content_.destructive ? PaletteColour(&AppPalette::danger)
                                                  : PaletteColour(&AppPalette::textPrimary)});
}

// For a subscription with id 501 the row pushes "/subscriptions/501/link-tv".
ActionRowContent linkTvRowContent(const AppL& appL, const Subscription& s, const CardNavigation& navigation) {
  return {.icon = "tv",
          .label = std::string(kCardTexts.pick(appL).linkTv),
          .onTap = pushing(navigation, "/subscriptions/" + std::to_string(s.id) + "/link-tv"),
          .chevron = true};
}

// ---- the details screen's card ----

ParticipantActionsCard::ParticipantActionsCard(state::ProviderContainer& container, Subscription subscription,
                                               CardNavigation navigation, ParticipantRoute route)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0),
      subscription_(std::move(subscription)),
      navigation_(std::move(navigation)),
      route_(std::move(route)) {
  set_name("ParticipantActionsCard");
  // A change comes from inside a row's own press: the rows are built again once it returned.
  actions_ = std::make_unique<ParticipantActions>(*this, container, subscription_, [this] {
    // Several changes before the idle call share one rebuild. Returning false ends the source,
    // which lets the next change queue another.
    if (!pending_.connected())
      pending_ = Glib::signal_idle().connect([this] {
        rebuild();
        return false;
      });
  });
  signal_hierarchy_changed().connect([this](Gtk::Widget*) { rebuild(); });
}

// The queued idle call holds a bare this, so it must not outlive the card.
ParticipantActionsCard::~ParticipantActionsCard() { pending_.disconnect(); }

// Finds a row by its shown text, which depends on the language and the state: after a reminder the
// same row answers to pt.reminderSent. A pointer from here is good only until the next rebuild.
ActionRow* ParticipantActionsCard::row(const std::string& label) const {
  for (auto* row : rows_)
    if (row->labelText() == label) return row;
  return nullptr;
}

// Gives nullptr both for a row with no trailing widget and for one that ends in another kind, such
// as the check mark.
Spinner* ParticipantActionsCard::spinnerOf(const ActionRow& row) {
  return dynamic_cast<Spinner*>(row.content().trailing);
}

void ParticipantActionsCard::rebuild() {
  const auto* appL = findAppLOf(*this);
  if (!appL) return;
  const auto& t = kCardTexts.pick(*appL);
  const auto& pt = kParticipantActionTexts.pick(*appL);
  const auto& s = subscription_;
  const auto& state = actions_->state();
  std::vector<ActionRowContent> contents;
  // No onTap is given, so the connecting row stays disabled while its spinner turns.
  if (isProvisioning(s))
    contents.push_back({.icon = "cloud_sync", .label = std::string(t.connecting), .trailing = Gtk::manage(new Spinner(16, 2))});
  if (canOpenSeatDevices(s))
    contents.push_back({.icon = "devices",
                        .label = std::string(t.activeDevices),
                        .onTap = pushing(navigation_, "/subscriptions/seats/" + std::to_string(s.id) + "/devices"),
                        .chevron = true});
  if (canLinkTv(s)) contents.push_back(linkTvRowContent(*appL, s, navigation_));
  if (needsRenewReminder(s)) {
    ActionRowContent remind{.icon = "notifications",
                            .label = std::string(state.reminderSent ? pt.reminderSent : pt.remind),
                            .accent = true};
    if (actions_->remindEnabled()) remind.onTap = [this] { actions_->remindOwnerToRenew().detach(); };
    // A request under way wins over a sent reminder, so the spinner and the check mark do not
    // compete for the one trailing place.
    if (state.remindBusy) {
      remind.trailing = Gtk::manage(new Spinner(16, 2));
    } else if (state.reminderSent) {
      remind.trailing = Gtk::manage(new IconGlyph("check", 18, &AppPalette::success));
    }
    contents.push_back(std::move(remind));
  }
  // Leave is added whatever the seat's state and stands last. It is given route_ so that the
  // details screen can be closed after leaving; the bar's Leave has no route to pass.
  ActionRowContent leave{.icon = "logout", .label = std::string(pt.leave), .destructive = true};
  if (actions_->leaveEnabled()) leave.onTap = [this] { actions_->leaveAndClose(route_).detach(); };
  if (state.leaveBusy) leave.trailing = Gtk::manage(new Spinner(16, 2, PaletteColour(&AppPalette::danger)));
  contents.push_back(std::move(leave));

  // rows_ holds plain pointers to managed widgets, so it is emptied before the old card that shows
  // them is removed below.
  rows_.clear();
  std::vector<Gtk::Widget*> children;
  for (auto& content : contents) {
    rows_.push_back(Gtk::manage(new ActionRow(std::move(content))));
    children.push_back(rows_.back());
  }
  if (card_) remove(*card_);
  card_ = Gtk::manage(new DividedCard(children, 62));
  pack_start(*card_, Gtk::PACK_SHRINK);
  card_->show_all();
}

// ---- the list card's bar ----

ParticipantActionBar::ParticipantActionBar(state::ProviderContainer& container, Subscription subscription,
                                           CardNavigation navigation)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0), subscription_(std::move(subscription)), navigation_(std::move(navigation)) {
  set_name("ParticipantActionBar");
  // The change may come from a chip's own press, and rebuild replaces that chip, so the work waits
  // for idle as it does in the card.
  actions_ = std::make_unique<ParticipantActions>(*this, container, subscription_, [this] {
    if (!pending_.connected())
      pending_ = Glib::signal_idle().connect([this] {
        rebuild();
        return false;
      });
  });
  signal_hierarchy_changed().connect([this](Gtk::Widget*) { rebuild(); });
}

ParticipantActionBar::~ParticipantActionBar() { pending_.disconnect(); }

// Unlike the card, a provisioning seat gets a single busy chip here and no Leave. Otherwise the
// reminder, if due, is the primary chip, and the TV link and Leave follow as secondary ones. With
// no reminder due, primary stays empty.
void ParticipantActionBar::rebuild() {
  const auto* appL = findAppLOf(*this);
  if (!appL) return;
  const auto& t = kCardTexts.pick(*appL);
  const auto& pt = kParticipantActionTexts.pick(*appL);
  const auto& s = subscription_;
  const auto& state = actions_->state();
  std::optional<ActionChipContent> primary;
  std::vector<ActionChipContent> secondary;
  if (isProvisioning(s)) {
    primary = ActionChipContent{.icon = "cloud_sync", .label = std::string(t.connecting), .primary = true, .busy = true};
  } else {
    if (needsRenewReminder(s)) {
      primary = ActionChipContent{.icon = state.reminderSent ? "check" : "notifications",
                                  .label = std::string(state.reminderSent ? pt.reminderSent : pt.remind),
                                  .primary = true,
                                  .busy = state.remindBusy};
      if (actions_->remindEnabled()) primary->onTap = [this] { actions_->remindOwnerToRenew().detach(); };
    }
    if (canLinkTv(s)) secondary.push_back(androidTvChipContent(s, navigation_));
    ActionChipContent leave{.icon = "logout", .label = std::string(pt.leave), .danger = true, .busy = state.leaveBusy};
    if (actions_->leaveEnabled()) leave.onTap = [this] { actions_->leaveSharedSubscription().detach(); };
    secondary.push_back(std::move(leave));
  }
  if (bar_) remove(*bar_);
  bar_ = Gtk::manage(new CardActionBar(std::move(primary), std::move(secondary)));
  pack_start(*bar_, Gtk::PACK_SHRINK);
  bar_->show();
}

}  // namespace qv
