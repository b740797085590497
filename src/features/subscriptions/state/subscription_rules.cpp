/*
 * Answers yes-or-no questions about a subscription, filters lists by them, and packs what the
 * owned-devices data depends on into one comparable string. The writer and the reader of that
 * string share its format, so its separators and the id's place at the front must change in both
 * together.
 */
#include "features/subscriptions/state/subscription_rules.h"

#include <algorithm>
#include <charconv>

namespace qv {

namespace {

std::string numberOrNull(const std::optional<std::int64_t>& value) {
  return value ? std::to_string(*value) : std::string("null");
}

}  // namespace

bool isConnectableSubscription(const Subscription& s) { return s.isActive && s.key && !s.key->empty(); }

bool isRouterSubscription(const Subscription& s) { return s.tariffType == std::optional<std::string>("router"); }

bool isTrafficBasedSubscription(const Subscription& s) {
  return s.tariffType == std::optional<std::string>("traffic_based");
}

bool canLinkTv(const Subscription& s) { return isConnectableSubscription(s) && !isTrafficBasedSubscription(s); }

std::vector<Subscription> dropRouterSubscriptions(std::vector<Subscription> list) {
  list.erase(std::remove_if(list.begin(), list.end(), isRouterSubscription), list.end());
  return list;
}

std::string ownedDevicesSignature(const std::vector<Subscription>& list) {
  std::string signature;
  for (const auto& s : list) {
    if (!s.isOwner || isTrafficBasedSubscription(s) || !s.isActive) continue;
    if (!signature.empty()) signature += ',';
    signature += std::to_string(s.id) + ':' + numberOrNull(s.devicesCount) + ':' + numberOrNull(s.pendingDevicesCount) +
                 ':' + std::to_string(s.expiryTime);
  }
  return signature;
}

std::vector<std::int64_t> ownedIdsOfSignature(const std::string& signature) {
  std::vector<std::int64_t> ids;
  std::size_t at = 0;
  while (at < signature.size()) {
    // Without a further comma find gives npos, which min turns into the end of the string. In
    // "7:3:null:100,8:null:5:100" the first item ends at 12 and the next starts at 13.
    const auto end = std::min(signature.find(',', at), signature.size());
    const auto item = std::string_view(signature).substr(at, end - at);
    const auto id = item.substr(0, item.find(':'));
    std::int64_t value = 0;
    const auto [ptr, error] = std::from_chars(id.data(), id.data() + id.size(), value);
    // The whole text before the colon must be a number; an item such as "7x:1" is skipped without
    // an error.
    if (error == std::errc() && ptr == id.data() + id.size()) ids.push_back(value);
    // After the last item this lies one past the size, which ends the loop.
    at = end + 1;
  }
  return ids;
}

}  // namespace qv
