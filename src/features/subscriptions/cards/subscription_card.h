#pragma once
// One subscription of the list as a card: the header (avatar, the title in place, the plan and
// devices text, the status), the usage box, the notice, the link with its copy control, the
// owner's or the participant's actions and the auto-renewal switch. A card that needs attention
// is outlined in the warning colour, or the danger colour once it expired.
//
//   auto* card = Gtk::manage(new SubscriptionCard(container, subscription, {.push = push}));

#include <optional>
#include <string>

#include <gtkmm/box.h>

#include "features/subscriptions/cards/card_actions.h"
#include "features/subscriptions/cards/participant_bars.h"
#include "features/subscriptions/rules/subscription_status.h"
#include "ui/kit/cards.h"
#include "ui/kit/value_controls.h"

namespace qv {

class AutoRenewRow;
class SubscriptionTitleEditor;

// "Premium · 3 devices", "Mobile · unlimited devices"; "" when neither part exists.
std::string subscriptionHeaderText(const AppL& appL, const Subscription& s);
// The card's outline: none unless it needs attention.
std::optional<PaletteColour> attentionOutline(const Subscription& s);

struct LinkSectionTexts {
  std::string copy, copied, tooltipTitle, tooltipBody, accessibleName;
};
LinkSectionTexts linkSectionTexts(const AppL& appL, const Subscription& s);

// The notice's icon and text in a rounded box, tinted by its colour when it has one.
class NoticeRow : public TintedSurface {
 public:
  explicit NoticeRow(SubscriptionNotice notice);
  const SubscriptionNotice& notice() const { return notice_; }

 private:
  SubscriptionNotice notice_;
};

class SubscriptionCard : public Gtk::Box {
 public:
  SubscriptionCard(state::ProviderContainer& container, Subscription subscription, CardNavigation navigation);
  const Subscription& subscription() const { return subscription_; }
  SurfaceCard* card() const { return card_; }
  PaletteLabel* headerText() const { return headerText_; }
  UsageSplitCard* usage() const { return usage_; }
  NoticeRow* noticeRow() const { return notice_; }
  CopyableValueField* link() const { return link_; }
  InfoTooltip* linkTooltip() const { return tooltip_; }
  Gtk::Box* linkSection() const { return linkSection_; }
  CardActions* ownerActions() const { return owner_; }
  ParticipantActionBar* participantActions() const { return participant_; }
  AutoRenewRow* autoRenew() const { return autoRenew_; }

 private:
  void build();
  state::ProviderContainer& container_;
  Subscription subscription_;
  CardNavigation navigation_;
  SurfaceCard* card_ = nullptr;
  PaletteLabel* headerText_ = nullptr;
  UsageSplitCard* usage_ = nullptr;
  NoticeRow* notice_ = nullptr;
  CopyableValueField* link_ = nullptr;
  InfoTooltip* tooltip_ = nullptr;
  Gtk::Box* linkSection_ = nullptr;
  CardActions* owner_ = nullptr;
  ParticipantActionBar* participant_ = nullptr;
  AutoRenewRow* autoRenew_ = nullptr;
};

}  // namespace qv
