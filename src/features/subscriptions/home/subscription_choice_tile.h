#pragma once
// One subscription to choose: its title and the selected mark; without an action it is
// disabled.

#include <functional>

#include "features/subscriptions/state/subscription.h"
#include "shell/l10n/bilingual.h"
#include "ui/kit/buttons.h"

namespace qv {

class SubscriptionChoiceTile : public OptionRow {
 public:
  SubscriptionChoiceTile(const Subscription& subscription, bool selected, std::function<void()> onTap,
                         AppLanguage language);
  std::int64_t subscriptionId() const { return id_; }

 private:
  std::int64_t id_;
};

}  // namespace qv
