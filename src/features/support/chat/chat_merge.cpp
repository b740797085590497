/*
 * Combines the messages on screen with a newly fetched page, matching by message id first. Page
 * messages whose id is not shown yet are collected as fresh, and only these can stand for a failed
 * local send. In replace mode the page becomes the base and the surviving local messages follow
 * it; in merge mode the shown list is the base and fresh messages are slotted into it. Neither
 * input is changed.
 */
#include "features/support/chat/chat_merge.h"

#include <algorithm>
#include <set>
#include <string>

namespace qv {

namespace {

bool isFailed(const SupportMessage& m) { return m.status == SupportMessageStatus::error; }

// A multiset makes order irrelevant but lets repeats count: {a, b} equals {b, a}, while {a, a}
// differs from {a}.
std::multiset<std::string> attachmentIds(const SupportMessage& m) {
  std::multiset<std::string> ids;
  for (const auto& a : m.attachments) ids.insert(a.id);
  return ids;
}

bool matchedByAny(const SupportMessage& failed, const std::vector<SupportMessage>& fresh) {
  return std::any_of(fresh.begin(), fresh.end(), [&](const SupportMessage& f) { return matchesFailedMessage(f, failed); });
}

}  // namespace

bool matchesFailedMessage(const SupportMessage& fresh, const SupportMessage& failed) {
  return fresh.sender == SupportSender::user && fresh.content.value_or("") == failed.content.value_or("") &&
         attachmentIds(fresh) == attachmentIds(failed);
}

std::optional<std::vector<SupportMessage>> mergeChatMessages(const std::vector<SupportMessage>& current,
                                                             const std::vector<SupportMessage>& page,
                                                             ChatMergeMode mode) {
  std::set<std::string> pageIds;
  for (const auto& m : page) pageIds.insert(m.id);
  std::set<std::string> currentIds;
  for (const auto& m : current) currentIds.insert(m.id);
  std::vector<SupportMessage> fresh;
  for (const auto& m : page)
    if (!currentIds.contains(m.id)) fresh.push_back(m);

  if (mode == ChatMergeMode::replace) {
    std::vector<SupportMessage> result = page;
    for (const auto& m : current) {
      if (pageIds.contains(m.id)) continue;
      if (m.status == SupportMessageStatus::sending) {
        result.push_back(m);
      } else if (isFailed(m) && !matchedByAny(m, fresh)) {
        // Compared with the fresh messages, not the whole page: an older "hi" already on screen
        // must not swallow a later "hi" that failed.
        result.push_back(m);
      } else if (!page.empty() && !m.id.starts_with("temp-") && m.timestamp > page.back().timestamp) {
        // A confirmed message the page does not hold yet (a realtime one newer than it).
        result.push_back(m);
      }
    }
    return result;
  }

  if (fresh.empty()) return std::nullopt;
  std::vector<SupportMessage> result;
  for (const auto& m : current)
    if (!(isFailed(m) && matchedByAny(m, fresh))) result.push_back(m);
  for (const auto& f : fresh) {
    // On equal timestamps the fresh message goes after the shown one, and one with no later
    // neighbour goes to the end.
    const auto before = std::find_if(result.begin(), result.end(), [&](const SupportMessage& m) {
      return m.status == SupportMessageStatus::sending || m.timestamp > f.timestamp;
    });
    result.insert(before, f);
  }
  return result;
}

}  // namespace qv
