/*
 * Builds an option row titled with the subscription's name in the given language, and keeps only
 * the subscription's id, so the row holds no copy of the rest.
 */
#include "features/subscriptions/home/subscription_choice_tile.h"

#include "features/subscriptions/state/subscription_title.h"

namespace qv {

SubscriptionChoiceTile::SubscriptionChoiceTile(const Subscription& subscription, bool selected,
                                               std::function<void()> onTap, AppLanguage language)
    : OptionRow(OptionRow::Content{.title = subscriptionTitle(subscription, language), .selected = selected}, onTap),
      id_(subscription.id) {
  set_name("SubscriptionChoiceTile");
}

}  // namespace qv
