/*
 * Reads the survey service's JSON into plain records, and gives each record a hash and a printable
 * form. Every fromJson first requires a JSON object and then reads its fields one by one. Flags,
 * kinds and categories keep a default when the value is missing or of another type, while a
 * question's id is mandatory. A score reply reads its questions through npsQuestionsIn, so a
 * question that cannot be read makes the whole reply throw.
 */
#include "features/support/survey/survey_records.h"

#include "platform/json/json.h"
#include "service/models/common/record_kit.h"

namespace qv {

namespace {

// The type is tested before get<bool>(), which throws on a non-boolean, so 1 and "true" read as
// false instead of failing.
bool exactlyTrue(const nlohmann::json& object, std::string_view key) {
  const auto* value = json::member(object, key);
  return value && value->is_boolean() && value->get<bool>();
}

std::string textOrEmpty(const nlohmann::json& object, std::string_view key) {
  return json::optString(object, key).value_or(std::string());
}

}  // namespace

std::string_view toString(SurveyKind kind) { return kind == SurveyKind::nps ? "SurveyKind.nps" : "SurveyKind.churn"; }

std::string_view toString(NpsCategory category) {
  switch (category) {
    case NpsCategory::promoter: return "NpsCategory.promoter";
    case NpsCategory::passive: return "NpsCategory.passive";
    case NpsCategory::detractor: return "NpsCategory.detractor";
  }
  // Reached only by a value outside the three enumerators, as each case returns.
  return "NpsCategory.passive";
}

SurveyCheck SurveyCheck::fromJson(const nlohmann::json& json) {
  records::requireObjectValue(json, "SurveyCheck");
  SurveyCheck r;
  r.show = exactlyTrue(json, "show");
  const auto* type = json::member(json, "survey_type");
  if (type && type->is_string()) {
    // The match is case-sensitive and separate from show: {"show":true,"survey_type":"NPS"} gives
    // show true with no kind, so a caller has to look at both.
    if (*type == "nps") r.kind = SurveyKind::nps;
    if (*type == "churn") r.kind = SurveyKind::churn;
  }
  return r;
}

std::size_t SurveyCheck::hash() const { return hashFields<SurveyCheck>(show, kind); }

std::string SurveyCheck::toString() const {
  return DataString("SurveyCheck").field("show", show).field("kind", kind).str();
}

NpsQuestion NpsQuestion::fromJson(const nlohmann::json& json) {
  records::requireObjectValue(json, "NpsQuestion");
  NpsQuestion r;
  r.id = records::requireInt(json, "id");
  r.key = textOrEmpty(json, "key");
  r.textRu = textOrEmpty(json, "text_ru");
  r.textEn = textOrEmpty(json, "text_en");
  return r;
}

std::size_t NpsQuestion::hash() const { return hashFields<NpsQuestion>(id, key, textRu, textEn); }

std::string NpsQuestion::toString() const {
  return DataString("NpsQuestion").field("id", id).field("key", key).field("textRu", textRu).field("textEn", textEn).str();
}

std::vector<NpsQuestion> npsQuestionsIn(const nlohmann::json& answer) {
  std::vector<NpsQuestion> out;
  const auto* items = answer.is_object() ? json::member(answer, "questions") : nullptr;
  if (!items || !items->is_array()) return out;
  // All items are checked before one is parsed, so a single non-object empties the list:
  // [{"id":1},3] gives no questions, not one. An object without a usable id passes this check and
  // throws in the next loop.
  for (const auto& item : *items)
    if (!item.is_object()) return {};
  for (const auto& item : *items) out.push_back(NpsQuestion::fromJson(item));
  return out;
}

NpsScoreReply NpsScoreReply::fromJson(const nlohmann::json& json) {
  records::requireObjectValue(json, "NpsScoreReply");
  NpsScoreReply r;
  const auto* step = json::member(json, "next_step");
  // The step does not affect the questions: a reply whose step is "comment" still lists those it
  // carries.
  r.wantsDetails = step && step->is_string() && *step == "detail_questions";
  r.questions = npsQuestionsIn(json);
  return r;
}

std::size_t NpsScoreReply::hash() const { return hashFields<NpsScoreReply>(wantsDetails, questions); }

std::string NpsScoreReply::toString() const {
  return DataString("NpsScoreReply").field("wantsDetails", wantsDetails).field("questions", questions).str();
}

NpsFollowUp NpsFollowUp::fromJson(const nlohmann::json& json) {
  records::requireObjectValue(json, "NpsFollowUp");
  NpsFollowUp r;
  const auto* category = json::member(json, "category");
  if (category && category->is_string()) {
    // "passive" needs no branch, because the record starts with it and unknown texts leave it
    // alone.
    if (*category == "promoter") r.category = NpsCategory::promoter;
    if (*category == "detractor") r.category = NpsCategory::detractor;
  }
  r.showSupport = exactlyTrue(json, "show_support");
  return r;
}

std::size_t NpsFollowUp::hash() const { return hashFields<NpsFollowUp>(category, showSupport); }

std::string NpsFollowUp::toString() const {
  return DataString("NpsFollowUp").field("category", category).field("showSupport", showSupport).str();
}

}  // namespace qv
