// How the survey's answers read: the exact-true flags, the kinds and categories by their
// texts, and the questions that make an answer unreadable.
#include <gtest/gtest.h>

#include "features/support/survey/survey_records.h"

namespace qv {
namespace {

using nlohmann::json;

// The last three rows cover wrong letter case, wrong JSON types and missing fields; each of them
// must give false and no kind without throwing.
TEST(SurveyRecords, ACheckIsDueOnlyForExactlyTrueAndAKnownKind) {
  struct Case {
    const char* body;
    bool show;
    std::optional<SurveyKind> kind;
  } cases[] = {
      {R"({"show":true,"survey_type":"nps"})", true, SurveyKind::nps},
      {R"({"show":true,"survey_type":"churn"})", true, SurveyKind::churn},
      {R"({"show":"true","survey_type":"NPS"})", false, std::nullopt},
      {R"({"show":1,"survey_type":7})", false, std::nullopt},
      {R"({})", false, std::nullopt},
  };
  for (const auto& c : cases) {
    const SurveyCheck check = SurveyCheck::fromJson(json::parse(c.body));
    // The body is streamed into the message so that a failure names the row of the table it came
    // from.
    EXPECT_EQ(check.show, c.show) << c.body;
    EXPECT_EQ(check.kind, c.kind) << c.body;
  }
}

TEST(SurveyRecords, QuestionsNeedANumericIdAndDefaultTheirTexts) {
  const NpsQuestion q = NpsQuestion::fromJson(json::parse(R"({"id":7.9,"key":"pricing"})"));
  // The defaulted operator== compares all four fields, so this also proves that the absent texts
  // are empty.
  EXPECT_EQ(q, (NpsQuestion{7, "pricing", "", ""})) << "a fraction is truncated, texts empty when absent";
  // The first question is valid and the second has no id: the exception must leave through the
  // reply, not shorten the list to one question. The next line shows that an id given as the text
  // "3" is not converted.
  EXPECT_ANY_THROW(NpsScoreReply::fromJson(json::parse(R"({"next_step":"detail_questions","questions":[{"id":1},{"key":"x"}]})")));
  EXPECT_ANY_THROW(NpsScoreReply::fromJson(json::parse(R"({"questions":[{"id":"3"}]})")));
}

// The rows vary the step and the list independently. The row [{"id":1},3] expects zero questions
// because one non-object drops the whole list, and an object in place of the list counts as none
// too.
TEST(SurveyRecords, AScoreReplyWantsDetailsOnlyForThatStepAndListsOnlyObjects) {
  struct Case {
    const char* body;
    bool wantsDetails;
    std::size_t questions;
  } cases[] = {
      {R"({"next_step":"detail_questions","questions":[{"id":1},{"id":2}]})", true, 2},
      {R"({"next_step":"comment","questions":[{"id":1}]})", false, 1},
      {R"({"next_step":"Detail_questions","questions":{"id":1}})", false, 0},
      {R"({"questions":[{"id":1},3]})", false, 0},
      {R"({})", false, 0},
  };
  for (const auto& c : cases) {
    const NpsScoreReply reply = NpsScoreReply::fromJson(json::parse(c.body));
    EXPECT_EQ(reply.wantsDetails, c.wantsDetails) << c.body;
    EXPECT_EQ(reply.questions.size(), c.questions) << c.body;
  }
}

// The "Promoter" row differs only in letter case and must stay passive; its "true" is a text, so
// support stays off.
TEST(SurveyRecords, AFollowUpIsPassiveUnlessTheServiceSaysOtherwise) {
  struct Case {
    const char* body;
    NpsCategory category;
    bool showSupport;
  } cases[] = {
      {R"({"category":"promoter","show_support":false})", NpsCategory::promoter, false},
      {R"({"category":"detractor","show_support":true})", NpsCategory::detractor, true},
      {R"({"category":"Promoter","show_support":"true"})", NpsCategory::passive, false},
      {R"({})", NpsCategory::passive, false},
  };
  for (const auto& c : cases) {
    const NpsFollowUp f = NpsFollowUp::fromJson(json::parse(c.body));
    EXPECT_EQ(f.category, c.category) << c.body;
    EXPECT_EQ(f.showSupport, c.showSupport) << c.body;
  }
}

}  // namespace
}  // namespace qv
