/*
 * Reads and writes the profile of whoever answers in the support chat and the extra data of an
 * assistant's answer. The two readers differ in strictness: readSupportProfileBrief gives a whole
 * brief or none, while AssistantMeta::fromJson judges its fields one by one and leaves a bad text
 * at its default. The helpers report a value that breaks a rule as an empty optional, which lets
 * the brief reader give up by a plain return.
 */
#include "service/models/support/support_profile.h"

#include <cmath>

#include "platform/text/text.h"
#include "service/models/common/record_kit.h"

namespace qv {

namespace {

// Gives the text without surrounding blanks, so "  Anna " becomes "Anna". A text of blanks alone
// counts as absent, just like a missing or non-text value.
std::optional<std::string> trimmedText(const nlohmann::json& object, std::string_view key) {
  const auto* value = json::member(object, key);
  if (!value || !value->is_string()) return std::nullopt;
  const auto trimmed = text::trim(value->get_ref<const std::string&>());
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// Nothing is trimmed here: "" counts as absent, but a text of blanks is kept as it stands.
std::optional<std::string> nonEmptyText(const nlohmann::json& object, std::string_view key) {
  const auto* value = json::member(object, key);
  if (!value || !value->is_string() || value->get_ref<const std::string&>().empty()) return std::nullopt;
  return value->get<std::string>();
}

// A JSON number without a fraction, in the 64-bit range.
std::optional<std::int64_t> wholeNumber(const nlohmann::json* value) {
  // A number sent as text, such as "3", is refused and not parsed.
  if (!value || !value->is_number()) return std::nullopt;
  if (value->is_number_float()) {
    const double d = value->get<double>();
    // 3.0 passes and 3.5 does not, since trunc gives 3. The bound keeps the cast below defined,
    // because converting a double outside the 64-bit range is undefined behaviour. It also lies
    // just under 2^53, up to which a double holds every whole number exactly.
    if (!std::isfinite(d) || std::trunc(d) != d || std::fabs(d) > 9.0e15) return std::nullopt;
    return static_cast<std::int64_t>(d);
  }
  // An integer that asInt refuses becomes an empty result here, so the error does not reach the
  // message being read.
  try {
    return json::asInt(*value, "id");
  } catch (const json::JsonReadError&) {
    return std::nullopt;
  }
}

// ^\d{4}\.\d{1,2}\.\d{1,3}$
bool isAssistantVersion(std::string_view v) {
  const auto parts = text::split(v, '.');
  if (parts.size() != 3) return false;
  // Greatest lengths of the three parts; the first part must also have exactly four digits.
  // "2025.3.12" has lengths 4, 1 and 2 and passes, while "2025.123.1" fails on its second part.
  const std::size_t maxLength[] = {4, 2, 3};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto part = parts[i];
    if (part.empty() || part.size() > maxLength[i] || (i == 0 && part.size() != 4)) return false;
    for (char c : part) {
      if (c < '0' || c > '9') return false;
    }
  }
  return true;
}

}  // namespace

std::optional<SupportProfileBrief> readSupportProfileBrief(const nlohmann::json* value) {
  if (!value || !value->is_object()) return std::nullopt;
  const auto id = wholeNumber(json::member(*value, "id"));
  // Zero and negative ids drop the whole brief.
  if (!id || *id <= 0) return std::nullopt;
  auto name = trimmedText(*value, "name");
  if (!name) return std::nullopt;
  const auto* kindValue = json::member(*value, "kind");
  if (!kindValue || !kindValue->is_string()) return std::nullopt;
  const std::string& kindText = kindValue->get_ref<const std::string&>();
  SupportProfileKind kind;
  if (kindText == "human") {
    kind = SupportProfileKind::human;
  } else if (kindText == "assistant") {
    kind = SupportProfileKind::assistant;
  } else {
    // Any other text drops the brief, even "unknown", so a brief returned from here is either
    // human or assistant.
    return std::nullopt;
  }
  // The last two texts are optional: a bad name_en or avatar_url leaves that field empty and the
  // brief stands.
  return SupportProfileBrief{*id, std::move(*name), trimmedText(*value, "name_en"), kind, nonEmptyText(*value, "avatar_url")};
}

nlohmann::ordered_json SupportProfileBrief::toJson() const {
  records::OrderedJson out = records::OrderedJson::object();
  out["id"] = id;
  out["name"] = name;
  out["name_en"] = records::orNull(nameEn);
  out["kind"] = std::string(jsonText(kind));
  out["avatar_url"] = records::orNull(avatarUrl);
  return out;
}

std::size_t SupportProfileBrief::hash() const { return hashFields<SupportProfileBrief>(id, name, nameEn, kind, avatarUrl); }

std::string SupportProfileBrief::toString() const {
  return DataString("SupportProfileBrief")
      .field("id", id)
      .field("name", name)
      .field("nameEn", nameEn)
      .field("kind", kind)
      .field("avatarUrl", avatarUrl)
      .str();
}

AssistantMeta AssistantMeta::fromJson(const nlohmann::json& json) {
  records::requireObjectValue(json, "AssistantMeta");
  AssistantMeta meta;
  // If "screens" is not an array the list stays empty. Inside an array only the text items are
  // kept, in their order: ["home", 1, "settings"] gives "home" and "settings".
  if (const auto* screens = json::member(json, "screens"); screens && screens->is_array()) {
    for (const auto& item : *screens) {
      if (item.is_string()) meta.screens.push_back(item.get<std::string>());
    }
  }
  if (const auto* rating = json::member(json, "rating"); rating && rating->is_string()) {
    const auto& r = rating->get_ref<const std::string&>();
    // The comparison is exact, so "Up" or "meh" leaves the rating empty.
    if (r == "up" || r == "down") meta.rating = r;
  }
  meta.canRate = json::boolOr(json, "can_rate", false);
  meta.suggestsOperator = json::boolOr(json, "suggests_operator", false);
  if (const auto* version = json::member(json, "version"); version && version->is_string()) {
    // The version is stored as it was sent, without removing or adding zeros.
    if (isAssistantVersion(version->get_ref<const std::string&>())) meta.version = version->get<std::string>();
  }
  if (const auto* kind = json::member(json, "answer_kind"); kind && kind->is_string()) {
    const auto& k = kind->get_ref<const std::string&>();
    if (k == "operator" || k == "steps" || k == "question" || k == "answer") meta.answerKind = k;
  }
  return meta;
}

nlohmann::ordered_json AssistantMeta::toJson() const {
  // A value dropped while reading is not remembered, so writing the record back does not reproduce
  // the original text.
  records::OrderedJson out = records::OrderedJson::object();
  out["screens"] = screens;
  out["rating"] = records::orNull(rating);
  out["can_rate"] = canRate;
  out["suggests_operator"] = suggestsOperator;
  out["version"] = records::orNull(version);
  out["answer_kind"] = records::orNull(answerKind);
  return out;
}

std::size_t AssistantMeta::hash() const {
  return hashFields<AssistantMeta>(screens, rating, canRate, suggestsOperator, version, answerKind);
}

std::string AssistantMeta::toString() const {
  return DataString("AssistantMeta")
      .field("screens", screens)
      .field("rating", rating)
      .field("canRate", canRate)
      .field("suggestsOperator", suggestsOperator)
      .field("version", version)
      .field("answerKind", answerKind)
      .str();
}

}  // namespace qv
