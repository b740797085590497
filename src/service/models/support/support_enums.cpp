/*
 * Maps the support enumerations to their texts and back, with one table for each enumeration.
 * textOf goes from member to text and readEnum from JSON text to member, while supportedValues
 * lists a table's texts for the error about a missing value. A new member therefore needs a row in
 * its table, or it is written as "unknown" and its text is read as unknown.
 */
#include "service/models/support/support_enums.h"

#include <utility>

namespace qv {

namespace {

// The row order shows in the EnumValueMissing message, which lists the texts from top to bottom.
constexpr std::pair<SupportSender, std::string_view> kSenders[] = {
    {SupportSender::user, "user"},
    {SupportSender::support, "support"},
    {SupportSender::system, "system"},
    {SupportSender::unknown, "unknown"},
};
constexpr std::pair<SupportMessageStatus, std::string_view> kStatuses[] = {
    {SupportMessageStatus::sent, "sent"},       {SupportMessageStatus::delivered, "delivered"},
    {SupportMessageStatus::read, "read"},       {SupportMessageStatus::sending, "sending"},
    {SupportMessageStatus::error, "error"},     {SupportMessageStatus::unknown, "unknown"},
};
// Only the writing side uses this table; readSupportProfileBrief compares the kind texts itself,
// so a new kind has to be added there too.
constexpr std::pair<SupportProfileKind, std::string_view> kKinds[] = {
    {SupportProfileKind::human, "human"},
    {SupportProfileKind::assistant, "assistant"},
    {SupportProfileKind::unknown, "unknown"},
};

// The returned view points into a string literal of the table, so it stays valid for the whole
// run.
template <class E, std::size_t N>
std::string_view textOf(const std::pair<E, std::string_view> (&table)[N], E value) {
  for (const auto& [member, text] : table) {
    if (member == value) return text;
  }
  return "unknown";
}

template <class E, std::size_t N>
std::string supportedValues(const std::pair<E, std::string_view> (&table)[N]) {
  std::string out;
  for (const auto& [member, text] : table) {
    // The separator goes before each text but the first, giving "user, support, system, unknown"
    // for kSenders.
    if (!out.empty()) out += ", ";
    out += text;
  }
  return out;
}

template <class E, std::size_t N>
E readEnum(const std::pair<E, std::string_view> (&table)[N], const nlohmann::json& object, std::string_view key) {
  const auto text = json::optString(object, key);
  // An absent value throws, while a text without a row, such as "bounced" for a status, falls
  // through to unknown below.
  if (!text) throw EnumValueMissing(std::string(key), supportedValues(table));
  for (const auto& [member, known] : table) {
    if (known == *text) return member;
  }
  return E::unknown;
}

}  // namespace

// Member names and JSON texts coincide for these enumerations.
std::string_view toString(SupportSender sender) { return textOf(kSenders, sender); }
std::string_view toString(SupportMessageStatus status) { return textOf(kStatuses, status); }
std::string_view toString(SupportProfileKind kind) { return textOf(kKinds, kind); }
std::string_view jsonText(SupportSender sender) { return textOf(kSenders, sender); }
std::string_view jsonText(SupportMessageStatus status) { return textOf(kStatuses, status); }
std::string_view jsonText(SupportProfileKind kind) { return textOf(kKinds, kind); }

// The concatenation copies the supported texts, so the view may point at a temporary string, as it
// does when readEnum throws.
EnumValueMissing::EnumValueMissing(std::string field, std::string_view supported)
    : json::JsonReadError("EnumValueMissing", std::move(field),
                          "A value must be provided. Supported values: " + std::string(supported)) {}

SupportSender readSupportSender(const nlohmann::json& object, std::string_view key) {
  return readEnum(kSenders, object, key);
}

SupportMessageStatus readSupportMessageStatus(const nlohmann::json& object, std::string_view key) {
  return readEnum(kStatuses, object, key);
}

}  // namespace qv
