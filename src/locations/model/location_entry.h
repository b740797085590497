#pragma once
// One location (exit server) of a subscription, the panel routing rules that ride on it, and
// the JSON forms both travel in: the cached location-list document and the rows the
// subscription parsers build.
//
// Everything here is a pure value or a pure function and may run on any thread.

#include "features/routing/profile/rule_action.h"
#include "platform/json/json.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

using OrderedJson = nlohmann::ordered_json;

enum class PanelRuleField { domain, ip };
std::string_view toString(PanelRuleField field);

// A routing rule a subscription panel attached to a location.
struct PanelRule {
  PanelRuleField field = PanelRuleField::domain;
  std::vector<std::string> values;  // never empty, each normalised (normalizePanelRuleValue)
  RuleAction action = RuleAction::vpn;

  bool operator==(const PanelRule&) const = default;
  std::size_t hash() const;
  std::string toString() const;
  // {"field": "domain"|"ip", "values": [...], "action": "vpn"|"direct"|"block"}
  OrderedJson toJson() const;
};

struct LocationEntry {
  std::string name;
  std::string uuid;
  std::string host;
  std::int64_t port = 0;
  std::string protocol = "vless";
  std::string security = "none";
  std::string flow;
  std::string transport = "tcp";
  std::string sni;
  std::string fingerprint = "chrome";
  std::string publicKey;
  std::string shortId;
  std::string spiderX;
  std::string path;
  std::string hostHeader;
  std::vector<std::string> alpn;
  std::string mode;
  std::optional<OrderedJson> xhttpExtra;  // an object as normalizeXhttpExtra keeps it
  std::vector<OrderedJson> tcpMasks;      // {"type": "fragment", "settings": {...}}, at most 8
  std::vector<PanelRule> panelRules;
  std::string password;
  std::string obfsType;
  std::string obfsPassword;
  std::int64_t upMbps = 0;
  std::int64_t downMbps = 0;

  bool operator==(const LocationEntry&) const = default;
  std::size_t hash() const;
  std::string toString() const;

  // All 25 keys in declaration order; xhttpExtra null when absent.
  OrderedJson toJson() const;
  // Throws json::JsonTypeError for a present value of the wrong type in a text field, an
  // integer field or "alpn"; every other oddity falls back to the field's default.
  static LocationEntry fromJson(const OrderedJson& object);

  // A copy bearing another name, every other field kept.
  LocationEntry withName(std::string newName) const;
};

// A notice row of the panel (port 1 or less, or host exactly "0.0.0.0" or "::"): never
// dialled, renamed or counted as a location.
bool isPanelPlaceholder(const LocationEntry& entry);

// Up to 4 distinct notice texts of the placeholder rows, in list order, each cut to 160
// UTF-16 units (never inside a surrogate pair) with "…" appended when cut.
std::vector<std::string> panelPlaceholderTexts(const std::vector<LocationEntry>& entries);

// Repeated names of dialable rows made unique with " (n)"; placeholders keep theirs. The list
// is changed in place and handed back, so a list that needed nothing is returned as it came.
std::vector<LocationEntry> uniqueLocationNames(std::vector<LocationEntry> entries);

// 1 to 253 UTF-16 code units, none of them a blank, a control character or DEL.
bool isUsableHostText(std::string_view text);

// The value trimmed when it is a non-empty text, else the extras' member `key` trimmed when it
// is text, else empty.
std::string textOrExtra(const OrderedJson& value, const std::optional<OrderedJson>& extras, std::string_view key);

// --- Normalisers: never throw. ---

std::optional<PanelRule> readPanelRule(const OrderedJson& value);
std::optional<std::string> normalizePanelRuleValue(PanelRuleField field, std::string_view text);
// "!"-negation, IPv4 or IPv6 (RFC 5952 form), optional prefix; IPv4-mapped IPv6 becomes IPv4.
std::optional<std::string> canonicalIpRule(std::string_view text);

// An XHTTP extras object (or its JSON text) as kept on an entry: non-empty, compact encoding at
// most 8192 characters.
std::optional<OrderedJson> normalizeXhttpExtra(const OrderedJson& value);

struct FinalmaskResult {
  std::vector<std::string> issues;
  std::vector<OrderedJson> masks;
  bool operator==(const FinalmaskResult&) const = default;
};
// A finalmask value (an object with "tcp", or its JSON text): the fragment masks it keeps and
// an issue text for everything it drops.
FinalmaskResult sanitizeFinalmask(const OrderedJson& value);

// --- Reading failures. ---

// A row's text could not be decoded (malformed percent-encoding or UTF-8).
class MalformedTextError : public std::runtime_error {
 public:
  explicit MalformedTextError(const std::string& detail) : std::runtime_error("MalformedTextError: " + detail) {}
};

// The reason text a parse issue gives for a failed read: "malformed text encoding",
// "a field has an unexpected type", "a number out of range" or "unparseable".
std::string_view readFailureReason(const std::exception& error);

}  // namespace qv

QV_DATA_CLASS_HASH(qv::PanelRule);
QV_DATA_CLASS_HASH(qv::LocationEntry);
