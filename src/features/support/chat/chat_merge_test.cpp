// How a newest page meets the shown messages, in both modes.
#include "features/support/chat/chat_merge.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

using namespace std::chrono_literals;

// Minutes after midnight UTC on a fixed day, so at(90) is 01:30. Fixed times keep the order of
// messages independent of when the test runs.
ApiTime at(int minute) { return ApiTime(std::chrono::sys_days(std::chrono::year(2026) / 12 / 19).time_since_epoch() + std::chrono::minutes(minute)); }

// The defaults give a delivered message with the text "hi" on one common ticket, so a test spells
// out only what matters to it. Two default user messages would match each other by text and
// attachments.
SupportMessage msg(const std::string& id, SupportSender sender, int minute, SupportMessageStatus status = SupportMessageStatus::sent,
                   std::optional<std::string> content = "hi", std::vector<std::string> attachmentIds = {}) {
  SupportMessage m;
  m.id = id;
  m.ticketId = "t1";
  m.content = std::move(content);
  m.sender = sender;
  m.timestamp = at(minute);
  m.status = status;
  for (auto& a : attachmentIds) m.attachments.push_back(SupportAttachment{a, "image", "/uploads/" + a, {}, {}, {}});
  return m;
}

std::vector<std::string> idsOf(const std::vector<SupportMessage>& list) {
  std::vector<std::string> ids;
  for (const auto& m : list) ids.push_back(m.id);
  return ids;
}

constexpr auto user = SupportSender::user;
constexpr auto support = SupportSender::support;
constexpr auto sending = SupportMessageStatus::sending;
constexpr auto failed = SupportMessageStatus::error;

TEST(MergeChatMessages, ReplaceKeepsSendsFailuresTheServiceNeverTookAndNewerConfirmedMessages) {
  const std::vector<SupportMessage> current{
      msg("old-page", support, 1),                    // an older page: dropped
      msg("m5", support, 5),                          // still on the page
      msg("gone", support, 6),                        // the page no longer holds it: dropped
      msg("live", support, 20),                       // a realtime message newer than the page: kept
      msg("temp-1", user, 21, sending),               // in flight: kept
      msg("temp-2", user, 22, failed, "lost"),        // never reached the service: kept
      msg("temp-3", user, 23, failed, "arrived", {"a1"}),  // the page holds it now: dropped
  };
  // m9 has the sender, text and attachment id of temp-3 but an id that is not shown yet, which
  // makes it fresh and lets it stand for the failed send. The page ends at minute 10, the limit
  // that "live" at 20 passes and "old-page" at 1 does not.
  const std::vector<SupportMessage> page{msg("m5", support, 5), msg("m9", user, 9, SupportMessageStatus::sent, "arrived", {"a1"}),
                                         msg("m10", support, 10)};
  EXPECT_EQ(idsOf(*mergeChatMessages(current, page, ChatMergeMode::replace)),
            (std::vector<std::string>{"m5", "m9", "m10", "live", "temp-1", "temp-2"}));
  // Against an empty page only the local sends remain, failed ones with them.
  EXPECT_EQ(idsOf(*mergeChatMessages(current, {}, ChatMergeMode::replace)),
            (std::vector<std::string>{"temp-1", "temp-2", "temp-3"}));
}

TEST(MergeChatMessages, MergeInsertsOnlyNewMessagesBeforeSendsAndLaterOnes) {
  const std::vector<SupportMessage> current{msg("m1", support, 1), msg("m4", support, 4), msg("temp-1", user, 3, sending),
                                            msg("temp-2", user, 2, failed, "again")};
  // The only id on this page is already shown, so the fresh list is empty and the merge gives no
  // list at all, even though a failed send is still there.
  EXPECT_EQ(mergeChatMessages(current, {msg("m1", support, 1)}, ChatMergeMode::merge), std::nullopt) << "nothing new";
  const std::vector<SupportMessage> page{msg("m1", support, 1), msg("m2", support, 2), msg("m5", support, 5),
                                         msg("m6", user, 6, SupportMessageStatus::sent, "again")};
  // Traced: m6 carries the text of temp-2, so that one is left out first. m2 (minute 2) stops at
  // m4 (minute 4). m5 and m6 are later than m4 and stop at temp-1, whose sending status counts
  // although its minute is only 3.
  EXPECT_EQ(idsOf(*mergeChatMessages(current, page, ChatMergeMode::merge)),
            (std::vector<std::string>{"m1", "m2", "m4", "m5", "m6", "temp-1"}))
      << "m2 before m4, the rest before the send in flight; the failed send the service holds is gone";
}

TEST(MatchesFailedMessage, TheUsersSameTextAndSameAttachments) {
  // The failed send has no text and two attachments, the case where only the attachment ids tell
  // messages apart.
  const auto failedOne = msg("temp-1", user, 1, failed, std::nullopt, {"a", "b"});
  EXPECT_TRUE(matchesFailedMessage(msg("m1", user, 2, SupportMessageStatus::sent, "", {"b", "a"}), failedOne))
      << "no text reads as empty; the ids are a set";
  // This and the next two checks each change one thing from the matching message: the sender, then
  // the attachments, then the text.
  EXPECT_FALSE(matchesFailedMessage(msg("m1", support, 2, SupportMessageStatus::sent, "", {"a", "b"}), failedOne));
  EXPECT_FALSE(matchesFailedMessage(msg("m1", user, 2, SupportMessageStatus::sent, "", {"a"}), failedOne));
  EXPECT_FALSE(matchesFailedMessage(msg("m1", user, 2, SupportMessageStatus::sent, "x", {"a", "b"}), failedOne));
}

}  // namespace
}  // namespace qv
