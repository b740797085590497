#pragma once
// What the service says about the satisfaction survey: whether one is due, its detail
// questions, its answer to a score and its classification of the finished survey.
//
//   const SurveyCheck due = SurveyCheck::fromJson(body);        // {"show":true,"survey_type":"nps"}
//   if (due.show && due.kind == SurveyKind::nps) ...

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/json/data_class.h"

namespace qv {

enum class SurveyKind { nps, churn };
enum class NpsCategory { promoter, passive, detractor };

std::string_view toString(SurveyKind kind);
std::string_view toString(NpsCategory category);

struct SurveyCheck {
  bool show = false;
  std::optional<SurveyKind> kind;

  // "show" counts only when it is exactly true; an unknown "survey_type" is no kind.
  static SurveyCheck fromJson(const nlohmann::json& json);
  bool operator==(const SurveyCheck&) const = default;
  std::size_t hash() const;
  std::string toString() const;
};

struct NpsQuestion {
  std::int64_t id = 0;
  std::string key;
  std::string textRu;
  std::string textEn;

  // Without a numeric "id" the question, and the answer holding it, is unreadable.
  static NpsQuestion fromJson(const nlohmann::json& json);
  bool operator==(const NpsQuestion&) const = default;
  std::size_t hash() const;
  std::string toString() const;
};

struct NpsScoreReply {
  bool wantsDetails = false;
  std::vector<NpsQuestion> questions;

  static NpsScoreReply fromJson(const nlohmann::json& json);
  bool operator==(const NpsScoreReply&) const = default;
  std::size_t hash() const;
  std::string toString() const;
};

struct NpsFollowUp {
  NpsCategory category = NpsCategory::passive;
  bool showSupport = false;

  static NpsFollowUp fromJson(const nlohmann::json& json);
  bool operator==(const NpsFollowUp&) const = default;
  std::size_t hash() const;
  std::string toString() const;
};

// The questions of an answer's "questions" when it is a list of objects; anything else is none.
std::vector<NpsQuestion> npsQuestionsIn(const nlohmann::json& answer);

}  // namespace qv

QV_DATA_CLASS_HASH(qv::SurveyCheck);
QV_DATA_CLASS_HASH(qv::NpsQuestion);
QV_DATA_CLASS_HASH(qv::NpsScoreReply);
QV_DATA_CLASS_HASH(qv::NpsFollowUp);
