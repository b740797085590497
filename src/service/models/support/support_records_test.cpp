/*
 * Tests the support records on shared JSON samples. The first test puts each record type through
 * the common record check, the second pins the rules special to this area, and the third feeds
 * samples to the randomized reader check. The message and conversation samples are also pasted
 * into larger answers, so changing one of them affects several tests at once.
 */
#include <gtest/gtest.h>

#include "service/models/support/chat_records.h"
#include "service/models/support/knowledge_base_records.h"
#include "support/fake_service/record_checks.h"

namespace qv {
namespace {

using Json = nlohmann::json;
using test::checkRecord;
using test::fuzzReader;
using test::readAndUse;

// Some values are odd on purpose: a size with a fraction, a number among the screens, blanks
// around the profile name and an empty avatar_url. The second test checks what becomes of each.
const char* kMessage = R"({"id": "m1", "ticket_id": "t1", "content": "Hello", "sender": "support", "is_internal": false,
  "timestamp": "2026-01-05T10:00:00Z", "status": "read", "edited_at": null,
  "attachments": [{"id": "a1", "type": "image", "url": "/media/a1.png", "thumbnail": null, "size": 2048.7,
                   "filename": "shot.png"}],
  "assistant": {"screens": ["home", 1, "settings"], "rating": "up", "can_rate": true, "suggests_operator": false,
                "version": "2025.3.12", "answer_kind": "steps"},
  "profile": {"id": 3, "name": "  Anna ", "name_en": "Anna", "kind": "human", "avatar_url": ""}})";
// The time carries a +03:00 offset, unlike the message's UTC time, so both notations pass through
// the readers.
const char* kConversation = R"({"id": "c1", "status": "open", "mode": "assistant", "is_open": true, "can_rate": false,
  "created_at": "2026-01-05T09:00:00+03:00", "profile": null})";

// Each entry gives a reader, a sample and the keys that reader insists on. For the knowledge-base
// records these are the keys read with the require functions, so making a field required or
// optional means changing its list here.
TEST(SupportRecordsTest, EveryRecordReadsWritesAndRefusesByItsTable) {
  checkRecord<SupportCategory>({R"({"id": 1, "slug": "connect", "name_ru": "Подключение", "name_en": "Connecting",
      "icon": null, "description_ru": null, "description_en": "How to connect"})", {"id", "slug", "name_ru", "name_en"}},
      SupportCategory::fromJson);
  checkRecord<KbNavChild>({R"({"id": "n2", "title": "Windows", "icon": "win", "has_children": true})", {"id", "title"}},
                          KbNavChild::fromJson);
  // The category_id has a fraction although the member is an integer.
  checkRecord<KbNavNode>({R"({"id": "n1", "title": "Setup", "icon": null, "category_id": 1.9, "parent_id": null,
      "has_children": true})", {"id", "title"}}, KbNavNode::fromJson);
  // The buttons mix an object, a number and a null, since the raw list sets no rule for its items.
  // No key is required, hence the empty list.
  checkRecord<KbNavContent>({R"({"macro_id": "mac1", "text": "Do this", "buttons": [{"label": "Open"}, 5, null]})", {}},
                            KbNavContent::fromJson);
  checkRecord<KbNavResponse>({R"({"node": {"id": "n1", "title": "Setup", "icon": null, "category_id": null,
      "parent_id": null, "has_children": true}, "children": [{"id": "n2", "title": "Windows", "icon": null,
      "has_children": false}], "content": {"macro_id": null, "text": "", "buttons": null}})", {}}, KbNavResponse::fromJson);
  checkRecord<SupportAttachment>({R"({"id": "a1", "type": "image", "url": "/media/a1.png", "thumbnail": "/t.png",
      "size": 2048, "filename": "shot.png"})", {"id", "type", "url"}}, SupportAttachment::fromJson);
  // The profile stands in a list of its own. A value of the wrong shape there leaves the message
  // without a profile and does not fail the read, as the next test shows with a bare string.
  checkRecord<SupportMessage>({kMessage, {"id", "ticket_id", "sender", "timestamp", "status"}, {"profile"}},
                              SupportMessage::fromJson);
  checkRecord<ChatConversation>({kConversation, {"id", "status", "is_open", "can_rate", "created_at"}, {"profile"}},
                                ChatConversation::fromJson);
  // The first literal is wrapped in std::string because two C strings cannot be joined with +. The
  // result is a named variable, so the pointer from c_str() stays valid during the check.
  const std::string page = std::string(R"({"messages": [)") + kMessage + R"(], "has_more": true, "conversation": )" +
                           kConversation +
                           R"(, "avg_response_seconds": 90.5, "route": "assistant", "assistant_pending": true,
                              "operator_wait_seconds": null})";
  checkRecord<ChatResponse>({page.c_str(), {}}, ChatResponse::fromJson);
  const std::string sent = std::string(R"({"message": )") + kMessage + R"(, "conversation": )" + kConversation +
                           R"(, "route": "operator", "assistant_pending": false, "handoff_message": null})";
  // Here the message and the conversation are both required, while the page above requires
  // nothing.
  checkRecord<ChatSendResult>({sent.c_str(), {"message", "conversation"}}, ChatSendResult::fromJson);
  checkRecord<CsatPending>({R"({"pending": true, "ticket_id": "t1", "ticket_number": 12.9,
      "resolved_at": "2026-01-05T10:00:00Z"})", {}}, CsatPending::fromJson);
}

// Covers what the general check cannot know: how odd values are cut, dropped or replaced, and
// which faults are refused outright.
TEST(SupportRecordsTest, TheSupportAreasOwnRules) {
  const SupportMessage m = SupportMessage::fromJson(Json::parse(kMessage));
  EXPECT_EQ(m.sender, SupportSender::support);
  ASSERT_EQ(m.attachments.size(), 1u);
  // The fraction is cut off, not rounded: 2048.7 gives 2048.
  EXPECT_EQ(m.attachments[0].size, 2048);
  ASSERT_TRUE(m.assistant);
  // The number between the two texts is skipped. The extra parentheses keep the macro from
  // splitting its arguments at the comma inside the braces.
  EXPECT_EQ(m.assistant->screens, (std::vector<std::string>{"home", "settings"}));
  EXPECT_EQ(m.assistant->version, "2025.3.12");
  ASSERT_TRUE(m.profile);
  EXPECT_EQ(m.profile->name, "Anna");
  EXPECT_EQ(m.profile->avatarUrl, std::nullopt);
  // The sample has no error text, and a message read from it has none either; the application sets
  // it, as further below.
  EXPECT_EQ(m.errorMessage, std::nullopt);

  Json message = Json::parse(kMessage);
  // Neither "operator" nor "bounced" has a row in its enumeration's table, so both read as unknown
  // and the message is still accepted.
  message["sender"] = "operator";
  message["status"] = "bounced";
  message.erase("attachments");
  const auto unknown = SupportMessage::fromJson(message);
  EXPECT_EQ(unknown.sender, SupportSender::unknown);
  EXPECT_EQ(unknown.status, SupportMessageStatus::unknown);
  EXPECT_TRUE(unknown.attachments.empty());
  // A null list must give the same result as the missing one above.
  message["attachments"] = nullptr;
  EXPECT_TRUE(SupportMessage::fromJson(message).attachments.empty());

  // Unlike an unknown text, a missing sender or status makes the whole message unreadable.
  for (const char* key : {"sender", "status"}) {
    Json missing = Json::parse(kMessage);
    missing.erase(key);
    try {
      SupportMessage::fromJson(missing);
      // Reached only if the reader did not throw. An exception of another type passes the catch
      // below and fails the test as well.
      ADD_FAILURE() << key;
    } catch (const EnumValueMissing& e) {
      // These lists follow the row order of kSenders and kStatuses, so a new or moved row there
      // changes the expected text.
      const std::string values = std::string(key) == "sender" ? "user, support, system, unknown"
                                                               : "sent, delivered, read, sending, error, unknown";
      EXPECT_EQ(e.detail(), "A value must be provided. Supported values: " + values);
    }
  }

  // A brief that breaks its rule is dropped; the message still reads.
  for (const char* profile : {R"({"id": 0, "name": "A", "kind": "human"})", R"({"id": 3, "name": "A", "kind": "bot"})",
                              R"({"id": 3, "name": "   ", "kind": "human"})", R"({"id": 3.5, "name": "A", "kind": "human"})",
                              R"({"id": "3", "name": "A", "kind": "human"})", R"("Anna")"}) {
    // Names the failing sample. The six break one rule each: id zero, unknown kind, blank name,
    // fractional id, id sent as text, and a value that is no object.
    SCOPED_TRACE(profile);
    Json withProfile = Json::parse(kMessage);
    withProfile["profile"] = Json::parse(profile);
    EXPECT_EQ(SupportMessage::fromJson(withProfile).profile, std::nullopt);
  }

  struct Version {
    const char* text;
    bool kept;
  };
  // The refused versions fail in different ways: "v2025" has five characters, "2025.3" has only
  // two parts, "123" is too long for the middle part, and "25" is shorter than the four digits
  // required.
  for (const Version v : {Version{"2025.3.12", true}, Version{"2025.10.1", true}, Version{"v2025.3.12", false},
                          Version{"2025.3", false}, Version{"2025.123.1", false}, Version{"25.3.12", false}}) {
    EXPECT_EQ(AssistantMeta::fromJson(Json{{"version", v.text}}).version.has_value(), v.kept) << v.text;
  }
  // A single text is not taken as a list of one.
  EXPECT_TRUE(AssistantMeta::fromJson(Json::parse(R"({"screens": "a"})")).screens.empty());
  // Comparing with a record read from an empty object shows that both bad texts were dropped and
  // that no other field changed.
  EXPECT_EQ(AssistantMeta::fromJson(Json::parse(R"({"rating": "meh", "answer_kind": "essay"})")),
            AssistantMeta::fromJson(Json::object()));

  EXPECT_EQ(CsatPending::fromJson(Json::parse(R"({"ticket_number": 12.9})")).ticketNumber, 12);
  // An answer that names no route counts as handled by an operator.
  EXPECT_EQ(ChatResponse::fromJson(Json::object()).route, "operator");

  // Read twice: equal, with equal hashes; the application's own error text takes part.
  const auto a = SupportMessage::fromJson(Json::parse(kMessage));
  // Not const, because the error text is set on this copy below.
  auto b = SupportMessage::fromJson(Json::parse(kMessage));
  EXPECT_EQ(a, b);
  EXPECT_EQ(a.hash(), b.hash());
  b.errorMessage = "not sent";
  // Only the values are compared here, not the hashes, since unequal records may share a hash.
  EXPECT_NE(a, b);
  EXPECT_NE(b.toString().find("errorMessage: not sent"), std::string::npos);

  EXPECT_EQ((KbNavQuery{"n1", 2, "ru"}), (KbNavQuery{"n1", 2, "ru"}));
  // The language alone makes two queries differ.
  EXPECT_NE((KbNavQuery{"n1", 2, "ru"}), (KbNavQuery{"n1", 2, "en"}));
  EXPECT_EQ((KbNavQuery{"n1", 2, "ru"}).hash(), (KbNavQuery{"n1", 2, "ru"}).hash());
  EXPECT_EQ(KbNavContent::fromJson(Json::parse(R"({"text": "x", "buttons": [{"a": 1}]})")).toString(),
            R"(KbNavContent(macroId: null, text: x, rawButtons: [{"a":1}]))");
  // An empty text prints as nothing and an absent optional as null, so the two can be told apart
  // in the output.
  EXPECT_EQ(KbNavContent::fromJson(Json::object()).toString(), "KbNavContent(macroId: null, text: , rawButtons: null)");
  EXPECT_STREQ(NpsSurveyGone().what(), "NpsSurveyGone");
}

// Starts from valid samples, so that the altered input can get past the outer checks and into the
// nested readers.
TEST(SupportRecordsTest, RandomizedAnswersNeverCrashAReader) {
  const std::string page = std::string(R"({"messages": [)") + kMessage + R"(], "has_more": true, "conversation": )" +
                           kConversation + R"(, "avg_response_seconds": 90})";
  // The page nests the most records, among them messages with attachments, assistant data and a
  // profile. It is the only call here that passes a third argument.
  fuzzReader(page.c_str(), readAndUse<ChatResponse>(), 600);
  const std::string sent = std::string(R"({"message": )") + kMessage + R"(, "conversation": )" + kConversation + "}";
  fuzzReader(sent.c_str(), readAndUse<ChatSendResult>());
  // The optional keys of the node and the child are left out, so this sample begins with several
  // fields already absent.
  fuzzReader(R"({"node": {"id": "n1", "title": "Setup"}, "children": [{"id": "n2", "title": "W"}],
      "content": {"text": "", "buttons": [1]}})", readAndUse<KbNavResponse>());
  fuzzReader(R"({"pending": true, "ticket_number": 3, "resolved_at": "2026-01-05T10:00:00Z"})", readAndUse<CsatPending>());
}

}  // namespace
}  // namespace qv
