/*
 * Picks the name a subscription is displayed by, going from the user's own note to ever more
 * generic names. Text from the note or the plan is trimmed first, so one made of blanks counts as
 * missing and the next choice is tried. The sign of the id is tested before ownership, because
 * guest entries are not marked as owned and would otherwise be titled as shared.
 */
#include "features/subscriptions/state/subscription_title.h"

#include <string>
#include <string_view>

namespace qv {

namespace {

struct SubscriptionTitleTexts {
  std::string_view mine, shared, numbered;  // `numbered` is followed by the id
};

const Bilingual<SubscriptionTitleTexts> kTitleTexts{
    .en = {.mine = "My subscription", .shared = "Shared subscription", .numbered = "Subscription #"},
    .ru = {.mine = "Моя подписка", .shared = "Общая подписка", .numbered = "Подписка #"},
};

std::string trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  // Without this exit a text of blanks would reach substr with npos as its start, which throws.
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

}  // namespace

std::string trimmedNote(const Subscription& subscription) {
  return subscription.note ? trimmed(*subscription.note) : std::string();
}

std::string subscriptionTitle(const Subscription& subscription, AppLanguage language) {
  auto note = trimmedNote(subscription);
  if (!note.empty()) return note;
  return subscriptionTitleWithoutNote(subscription, language);
}

std::string subscriptionTitleWithoutNote(const Subscription& subscription, AppLanguage language) {
  const SubscriptionTitleTexts& t = kTitleTexts.pick(language);
  if (subscription.id < 0) {
    const std::string mine(t.mine);
    if (subscription.id == -1) return mine;
    // The sign is dropped in unsigned arithmetic, so -3 gives "My subscription 3" and even the
    // lowest 64-bit id, whose positive counterpart does not fit the signed type, converts without
    // overflow.
    return mine + " " + std::to_string(0ULL - static_cast<unsigned long long>(subscription.id));
  }
  if (!subscription.isOwner) {
    // A blank plan name would leave the title empty.
    auto plan = subscription.tariffName ? trimmed(*subscription.tariffName) : std::string();
    return plan.empty() ? std::string(t.shared) : plan;
  }
  if (!subscription.email.empty()) return subscription.email;
  return std::string(t.numbered) + std::to_string(subscription.id);
}

}  // namespace qv
