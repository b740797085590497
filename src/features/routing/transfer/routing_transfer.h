#pragma once
// The routing rules as a file: the export text, the reading of an import (this platform's
// export, another platform's, or the older form), the guard that refuses rules sending all or
// most traffic around the tunnel, and the replacement of the profile.
//
//   const auto result = parseRoutingImport(text);         // throws on text that is no export
//   const std::string toast = co_await applyRoutingImport(container, language, result);

#include <exception>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/config/values/cidr_prefix.h"
#include "features/routing/profile/routing_profile.h"
#include "platform/async/future.h"
#include "platform/state/state.h"
#include "shell/l10n/bilingual.h"

namespace qv {

enum class RoutingRulesAction { exportRules, importRules, clear };

inline constexpr std::string_view kRoutingExportFileName = "quorvane-routing.json";

// Text that is not an export at all (not JSON, not an object, not UTF-8).
class RoutingImportFormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct RoutingImport {
  RoutingProfile profile;
  std::vector<std::string> foreignApps;    // application names of another platform, dropped
  std::vector<std::string> matcherRules;   // entries in the core's matcher syntax, dropped
};

// The stored JSON form, indented by two spaces a level.
std::string encodeRoutingExport(const RoutingProfile& profile);
// Any JSON object reads (one without known keys as a profile without categories). Throws
// RoutingImportFormatError for text that is not a JSON object, json::JsonReadError for a field
// of the wrong kind.
RoutingImport parseRoutingImport(std::string_view text);

// "*.*", "*  *" or "keyword:." and the like: a keyword that every name contains.
bool isCatchAllKeywordRule(std::string_view rule);
// The prefix a direct rule sends around the tunnel; none for a bare address, a non-address and
// a prefix inside a special-use range. An IPv4-mapped IPv6 prefix is judged as IPv4.
std::optional<CidrPrefix> directRuleCidr(std::string_view rule);
// The entries of the direct categories that are refused: catch-all keywords, prefixes of /8 or
// wider (/16 for IPv6), bare roots as apps and, when the narrower prefixes add up to 2^24
// IPv4 (2^112 IPv6) addresses or more, every one of those, last.
std::vector<std::string> directRulesTooBroad(const RoutingProfile& profile);

std::string importResultText(AppLanguage language, std::size_t skippedApps, std::size_t skippedEntries);

// Refuses a too broad import or one with unknown geo tags (answering the refusal, changing
// nothing); otherwise replaces the profile with the imported categories (without their preset
// links) and defaultDirect, keeping the selected location and global, and answers the result.
async::Future<std::string> applyRoutingImport(state::ProviderContainer& container, AppLanguage language,
                                              RoutingImport result);

// The text read as UTF-8. Throws files::FileError, or RoutingImportFormatError for bytes that
// are not UTF-8.
std::string readRoutingImportFile(const std::filesystem::path& path);
// Writes next to the chosen name, syncs and renames, so that a failed write leaves no half file
// and an existing file as it was. Throws files::FileError.
void writeRoutingExportFile(const std::filesystem::path& path, std::string_view text);

// "rules <operation> failed: <description>" under "vpn-routing" as a warning.
void logRulesTransferFailure(std::string_view operation, std::exception_ptr error);
// The description of the log line: the file error with its system error, the format error with
// its message, or the name of the error's type.
std::string rulesTransferFailureDescription(std::exception_ptr error);

}  // namespace qv
