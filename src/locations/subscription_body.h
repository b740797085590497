#pragma once
// Reading a fetched subscription body into location rows: core JSON first (xray_json_body.h),
// else a list of proxy links, one per line, often base64-encoded as a whole. Every row or
// field that has to be dropped leaves a short issue text; issues only ever reach the log.
//
// The parse functions are pure and may run on any thread; the log functions write through
// appLogWrite and belong on the UI loop.

#include "locations/model/location_entry.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

struct SubscriptionParseResult {
  std::vector<std::string> issues;     // in the order they arose
  std::vector<LocationEntry> entries;  // in body order

  bool operator==(const SubscriptionParseResult&) const = default;
};

// A pull keeps at most this many rows of one answer.
inline constexpr std::size_t kMaxPulledLocations = 500;
// Issue lines written per parse before the rest are only counted.
inline constexpr std::size_t kMaxLoggedIssues = 20;

using IssueSink = std::function<void(std::string)>;

// Core JSON when it yields a row, else the link list (the core-JSON issues come first).
SubscriptionParseResult parseSubscriptionBody(std::string_view body);

// Standard or URL-safe base64, padded or not, white space anywhere; the bytes as UTF-8 with
// malformed sequences replaced. Nothing for any other text.
std::optional<std::string> decodeBase64Body(std::string_view text);

// The trimmed body (base64-decoded when that yields "vless://") split at LF, CR and CRLF.
std::vector<std::string> bodyLines(std::string_view body);

// The "vless://" rows of a body; other lines are passed over without an issue.
SubscriptionParseResult parseVlessRows(std::string_view body);

// One "vless://" row. Nothing when the row is turned down (not a URL, no user id, no usable
// host, no port). Throws MalformedTextError when its name or a parameter is not valid
// percent-encoded UTF-8.
std::optional<LocationEntry> parseVlessUri(std::string_view row, const IssueSink& issues);

// The first 20 issues as warnings under "vpn", then one line counting the rest.
void logParseIssues(std::int64_t subscriptionId, std::string_view label, const std::vector<std::string>& issues);

// The first 500 entries; a warning under "vpn" when the panel listed more.
std::vector<LocationEntry> capPulledEntries(std::int64_t subscriptionId, std::string_view label,
                                            std::vector<LocationEntry> entries);

// A warning under "vpn" quoting the panel's notices when every entry is a placeholder.
void warnIfOnlyPanelPlaceholders(std::int64_t subscriptionId, const std::vector<LocationEntry>& entries,
                                 bool hwidNotSupported);

}  // namespace qv
