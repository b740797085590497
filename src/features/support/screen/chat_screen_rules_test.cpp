/*
 * Exercises the chat screen rules on hand-made messages and conversations, with no screen
 * involved. The grouping cases flatten the produced rows into parallel flag lists and run under a
 * fixture that fixes the time zone. The other tests call the rules directly, several of them
 * changing one field at a time on the same record, so the order of their statements matters.
 */
#include "features/support/screen/chat_screen_rules.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace qv {
namespace {

// Builds a message with just the fields the rules look at; a profile or assistant data is attached
// only on request. `at` must be a valid ISO 8601 time, since the parsed result is dereferenced at
// once.
SupportMessage message(const std::string& id, SupportSender sender, const std::string& at, std::string ticket = "t1",
                       std::optional<std::int64_t> profile = std::nullopt, bool assistant = false) {
  SupportMessage m;
  m.id = id;
  m.ticketId = std::move(ticket);
  m.sender = sender;
  m.timestamp = *parseIso8601(at);
  if (profile) m.profile = SupportProfileBrief{.id = *profile, .name = "P"};
  if (assistant) m.assistant = AssistantMeta{};
  return m;
}

// Position i in each list belongs to row i. The defaulted equality lets a whole expected grouping
// be compared in one check.
struct Groups {
  std::vector<bool> first, last, changed;
  bool operator==(const Groups&) const = default;
};
Groups groupsOf(const std::vector<SupportMessage>& messages) {
  Groups g;
  for (const auto& row : chatRowsFor(messages)) {
    g.first.push_back(row.firstOfGroup);
    g.last.push_back(row.lastOfGroup);
    g.changed.push_back(row.ticketChanged);
  }
  return g;
}

class ChatRowsTest : public ::testing::Test {
 protected:
  // Minutes are read in the local zone; the cases name whole-hour offsets.
  ChatRowsTest() {
    // Runs before each grouping case, because the fixture is constructed anew for every test.
    setenv("TZ", "UTC", 1);
    // POSIX does not require localtime_r to look at TZ again, so the new zone is applied
    // explicitly.
    tzset();
  }
};

TEST_F(ChatRowsTest, GroupsFollowSenderProfileTicketAndTheCalendarMinute) {
  using S = SupportSender;
  struct Case {
    const char* name;
    std::vector<SupportMessage> messages;
    Groups groups;
  };
  // The expected lists are in the order first, last, changed. In the opening case {true, false}
  // and {false, true} mean that the first row starts the group and the second one ends it. Most
  // other cases break the group by a single difference.
  const Case cases[] = {
      {"two user messages 10 s apart in one minute",
       {message("a", S::user, "2026-12-19T12:00:05Z"), message("b", S::user, "2026-12-19T12:00:15Z")},
       {{true, false}, {false, true}, {false, false}}},
      {"12:00:59 and 12:01:00",
       {message("a", S::user, "2026-12-19T12:00:59Z"), message("b", S::user, "2026-12-19T12:01:00Z")},
       {{true, true}, {true, true}, {false, false}}},
      {"an assistant answer then an operator's message within a minute",
       {message("a", S::support, "2026-12-19T12:00:05Z", "t1", std::nullopt, true),
        message("b", S::support, "2026-12-19T12:00:10Z")},
       {{true, true}, {true, true}, {false, false}}},
      {"two operators in one minute",
       {message("a", S::support, "2026-12-19T12:00:05Z", "t1", 1), message("b", S::support, "2026-12-19T12:00:10Z", "t1", 2)},
       {{true, true}, {true, true}, {false, false}}},
      {"another ticket starts a group after the divider",
       {message("a", S::user, "2026-12-19T12:00:05Z", "t0"), message("b", S::user, "2026-12-19T12:00:10Z", "t1")},
       {{true, true}, {true, true}, {false, true}}},
      {"system messages never continue",
       {message("a", S::system, "2026-12-19T12:00:05Z"), message("b", S::system, "2026-12-19T12:00:10Z")},
       {{true, true}, {true, true}, {false, false}}},
      {"sender changes", {message("a", S::user, "2026-12-19T12:00:05Z"), message("b", S::support, "2026-12-19T12:00:06Z")},
       {{true, true}, {true, true}, {false, false}}},
  };
  // The case name is printed on failure, since all cases share this one line.
  for (const auto& c : cases) EXPECT_EQ(groupsOf(c.messages), c.groups) << c.name;
}

TEST(OperatorWaitTest, StepsRoundToTheNearestWithTheSmallerOnATie) {
  // Four entries are ties: 90 s is 1.5 minutes and gives 1, 150 s is 2.5 and gives 2, 450 s is 7.5
  // and gives 5, and 9000 s is 2.5 hours and gives 2. The last two entries sit on the upper limit
  // and beyond it: 24 hours still has a text, 25 hours has none.
  const std::pair<std::optional<std::int64_t>, std::optional<std::string>> en[] = {
      {std::nullopt, std::nullopt}, {0, std::nullopt},   {-5, std::nullopt},       {20, "1 minute"},
      {90, "1 minute"},             {150, "2 minutes"},  {450, "5 minutes"},       {2700, "45 minutes"},
      {3000, "1 hour"},             {9000, "2 hours"},   {86400, "24 hours"},      {90000, std::nullopt},
  };
  for (const auto& [seconds, text] : en) EXPECT_EQ(operatorWaitText(seconds, AppLanguage::en), text) << seconds.value_or(-1);
  // Covers the three plural forms for both units: 1 takes the first, 2, 3 and 24 the second, and
  // 5, 6 and 20 the third.
  const std::pair<std::int64_t, std::string> ru[] = {
      {60, "1 минуту"}, {120, "2 минуты"}, {300, "5 минут"}, {1200, "20 минут"}, {3600, "1 час"},
      {10800, "3 часа"}, {21600, "6 часов"}, {86400, "24 часа"},
  };
  for (const auto& [seconds, text] : ru) EXPECT_EQ(operatorWaitText(seconds, AppLanguage::ru), text) << seconds;
}

TEST(PrefillTest, TheTopicGoesBeforeTheTrimmedDraft) {
  EXPECT_EQ(prefilledComposerText("It's slow", "  hello  "), "It's slow hello");
  EXPECT_EQ(prefilledComposerText("It's slow", ""), "It's slow ");
  // A draft of nothing but white space counts as empty. The trailing blank remains, so the user
  // can type on after the topic.
  EXPECT_EQ(prefilledComposerText("It's slow", " \n "), "It's slow ");
}

TEST(HeaderProfileTest, TheProfileMatchesTheModeAndAPersonOnlyWhileOpen) {
  ChatConversation open{.id = "t1", .mode = "assistant", .isOpen = true};
  open.profile = SupportProfileBrief{.id = 1, .name = "Bot", .kind = SupportProfileKind::assistant};
  // The route says otherwise, but the open conversation's own mode wins.
  EXPECT_TRUE(headerAssistantMode(open, false));
  EXPECT_EQ(headerProfile(open, false), open.profile);
  EXPECT_EQ(assistantTypingProfile(open), open.profile);

  // A copy keeps the id and the open flag, so only the mode and the profile differ from the first
  // half.
  ChatConversation person = open;
  person.mode = "operator";
  person.profile = SupportProfileBrief{.id = 2, .name = "Anna", .kind = SupportProfileKind::human};
  EXPECT_FALSE(headerAssistantMode(person, true));
  EXPECT_EQ(headerProfile(person, true), person.profile);
  EXPECT_EQ(operatorTypingProfile(std::nullopt, headerProfile(person, true)), person.profile);
  // Closing changes two answers: the mode now comes from the route argument, and with `false` the
  // person's profile matches that mode but is still withheld.
  person.isOpen = false;
  EXPECT_TRUE(headerAssistantMode(person, true)) << "a closed conversation follows the route";
  EXPECT_EQ(headerProfile(person, false), std::nullopt) << "a person only while open";
  // The typing profile is an assistant and there is no header profile to fall back on, so neither
  // source qualifies.
  EXPECT_EQ(operatorTypingProfile(open.profile, std::nullopt), std::nullopt) << "the assistant never types as an operator";
}

TEST(CallOperatorTest, OfferedOnlyByAnswersOfTheOpenAssistantTicket) {
  ChatConversation c{.id = "t1", .mode = "assistant", .isOpen = true};
  SupportMessage answer = message("a", SupportSender::support, "2026-12-19T12:00:05Z", "t1", std::nullopt, true);
  answer.assistant->answerKind = "operator";
  EXPECT_TRUE(showCallOperatorFor(answer, c));
  // From here one condition is changed per step and the ticket and mode are put back afterwards.
  // `suggestsOperator`, once set below, stays true, so the later refusals come from the ticket and
  // the mode alone.
  answer.assistant->answerKind = "answer";
  EXPECT_FALSE(showCallOperatorFor(answer, c));
  answer.assistant->suggestsOperator = true;
  EXPECT_TRUE(showCallOperatorFor(answer, c));
  answer.ticketId = "t0";
  EXPECT_FALSE(showCallOperatorFor(answer, c));
  answer.ticketId = "t1";
  c.mode = "operator";
  EXPECT_FALSE(showCallOperatorFor(answer, c));

  c.mode = "assistant";
  const std::vector<SupportMessage> messages = {answer, message("s", SupportSender::system, "2026-12-19T12:00:06Z")};
  // Compares addresses: the function must return the element of this very vector, not an equal
  // copy.
  EXPECT_EQ(lastAssistantAnswer(messages, c, false), &messages[0]) << "system messages are walked over";
  EXPECT_EQ(lastAssistantAnswer(messages, c, true), nullptr);
  // The same answer with a user message after it is no longer the last word.
  const std::vector<SupportMessage> userLast = {answer, message("u", SupportSender::user, "2026-12-19T12:00:07Z")};
  EXPECT_EQ(lastAssistantAnswer(userLast, c, false), nullptr);
}

}  // namespace
}  // namespace qv
