#include "features/subscriptions/state/subscription_title.h"

#include <string>

namespace qv {

namespace {

std::string trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

}  // namespace

std::string subscriptionTitle(const Subscription& subscription, bool russian) {
  if (subscription.note) {
    auto note = trimmed(*subscription.note);
    if (!note.empty()) return note;
  }
  if (subscription.id < 0) {
    const std::string mine = russian ? "Моя подписка" : "My subscription";
    if (subscription.id == -1) return mine;
    return mine + " " + std::to_string(0ULL - static_cast<unsigned long long>(subscription.id));
  }
  if (!subscription.isOwner) return russian ? "Общая подписка" : "Shared subscription";
  if (!subscription.email.empty()) return subscription.email;
  return (russian ? "Подписка #" : "Subscription #") + std::to_string(subscription.id);
}

}  // namespace qv
