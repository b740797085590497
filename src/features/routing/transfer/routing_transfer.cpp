/*
 * Converts routing profiles to and from JSON, decides whether an import may replace the current
 * profile, and reads and writes the files. An import goes through parseRoutingImport and then
 * applyRoutingImport, which refuses direct rules that cover too much, then unknown geo tags, and
 * only then replaces the profile. Refusals come back as text for the user, while malformed input
 * and file errors are thrown and turned into a log line by logRulesTransferFailure.
 */
#include "features/routing/transfer/routing_transfer.h"

#include <cxxabi.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <typeinfo>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/config/geo/geo_providers.h"
#include "core/config/geo/rule_target.h"
#include "core/config/geo/unknown_geo_tag.h"
#include "features/routing/profile/routing_profile_json.h"
#include "features/routing/profile/routing_profile_notifier.h"
#include "features/routing/transfer/transfer_texts.h"
#include "locations/model/location_entry.h"
#include "platform/files/files.h"
#include "platform/json/json.h"
#include "platform/text/text.h"
#include "shell/log/app_log.h"

namespace qv {

namespace {

constexpr std::string_view kLogTag = "vpn-routing";

// Sums of address counts that stop at the limit instead of growing past it: the guard only
// asks whether the limit is reached.
class SaturatingCount {
 public:
  // The limit is two to the power of limitBits, which must stay below 128 to fit the type.
  explicit SaturatingCount(int limitBits) : limit_(static_cast<unsigned __int128>(1) << limitBits) {}
  void addPowerOfTwo(int bits) {
    if (reached()) return;
    // Large exponents are replaced by the limit itself, since a shift by 128 or more is undefined.
    const unsigned __int128 add = bits >= 127 ? limit_ : static_cast<unsigned __int128>(1) << bits;
    // Comparing with the room left avoids an overflowing addition; sum_ stays at or below limit_,
    // so the subtraction cannot wrap. With a limit of 24 bits, two additions of 23 bits reach it
    // exactly.
    sum_ = add >= limit_ - sum_ ? limit_ : sum_ + add;
  }
  bool reached() const { return sum_ >= limit_; }

 private:
  unsigned __int128 limit_;
  unsigned __int128 sum_ = 0;
};

// True for a path of nothing but slashes, with or without a drive: "/" and "C:\" are roots, while
// "C:" alone, "/usr" and an empty entry are not.
bool isBareRoot(std::string_view app) {
  std::string name(text::trim(app));
  std::replace(name.begin(), name.end(), '\\', '/');
  std::string_view rest = name;
  // A drive letter and its colon may stand before the slashes.
  if (rest.size() >= 2 && rest[1] == ':' && ((rest[0] >= 'a' && rest[0] <= 'z') || (rest[0] >= 'A' && rest[0] <= 'Z'))) {
    rest.remove_prefix(2);
  }
  return !rest.empty() && rest.find_first_not_of('/') == std::string_view::npos;
}

std::optional<CidrPrefix> asIpv4IfMapped(const CidrPrefix& prefix) {
  if (prefix.isIpv4() || prefix.length < 96) return prefix;
  const auto& b = prefix.bytes;
  for (int i = 0; i < 10; ++i) {
    if (b[i] != 0) return prefix;
  }
  if (b[10] != 0xff || b[11] != 0xff) return prefix;
  CidrPrefix v4;
  v4.bytes = AddressBytes(b.begin() + 12, b.end());
  v4.length = prefix.length - 96;
  return v4;
}

// "RoutingSettingsWriteError" for qv::RoutingSettingsWriteError.
std::string unqualifiedTypeName(const std::type_info& type) {
  int status = 0;
  // The demangler allocates with malloc, so the buffer is released with free. If it fails, the raw
  // type name is used.
  std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
  std::string name = status == 0 && demangled ? demangled.get() : type.name();
  const auto colon = name.rfind("::");
  return colon == std::string::npos ? name : name.substr(colon + 2);
}

}  // namespace

std::string encodeRoutingExport(const RoutingProfile& profile) {
  // Bytes that are not valid UTF-8 are replaced in the output; the default handler would throw and
  // stop the export.
  return routingProfileToJson(profile).dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

RoutingImport parseRoutingImport(std::string_view text) {
  nlohmann::ordered_json document;
  try {
    document = json::parseOrdered(text);
  } catch (const json::JsonFormatError& error) {
    // Rethrown as the import's own error type, so bad JSON and a wrong top-level value look the
    // same to the caller.
    throw RoutingImportFormatError(error.detail());
  }
  if (!document.is_object()) throw RoutingImportFormatError("Expected a JSON object");
  return {parseRoutingProfile(document), foreignPlatformApps(document), matcherSyntaxRules(document)};
}

// Accepts both forms a keyword rule can parse into. A blank word or a single dot counts as
// catch-all, so "keyword:" with nothing after it does too.
bool isCatchAllKeywordRule(std::string_view rule) {
  const RuleTarget target = parseRuleTarget(rule);
  std::string word;
  if (const auto* keyword = std::get_if<KeywordRuleTarget>(&target)) {
    word = keyword->word;
  } else if (const auto* matcher = std::get_if<MatcherRuleTarget>(&target); matcher && matcher->prefix == "keyword:") {
    word = matcher->rest;
  } else {
    return false;
  }
  const std::string_view trimmed = text::trim(word);
  return trimmed.empty() || word == ".";
}

// Gives the range to be measured by directRulesTooBroad. There is none for entries that are not
// addresses, for those whose canonical form has no slash, and for ranges lying wholly inside a
// special-use range.
std::optional<CidrPrefix> directRuleCidr(std::string_view rule) {
  const std::string lowered = text::toLowerAscii(text::trim(rule));
  if (!looksLikeIpOrCidr(lowered)) return std::nullopt;
  const auto canonical = canonicalIpRule(lowered);
  if (!canonical || canonical->find('/') == std::string::npos) return std::nullopt;
  auto parsed = parseCidr(*canonical);
  if (!parsed) return std::nullopt;
  // Must come before the loop: the family test there would otherwise keep a mapped range from
  // being compared with the IPv4 special ranges.
  auto prefix = asIpv4IfMapped(*parsed);
  for (const auto& range : specialUseRanges()) {
    if (range.prefix.isIpv4() == prefix->isIpv4() && cidrCovers(range.prefix, *prefix)) return std::nullopt;
  }
  return prefix;
}

// Returns the direct entries that make an import unacceptable; an empty result lets it pass.
// Ranges are judged alone first and then by their sum, so that a broad range split into pieces is
// caught as well. Categories with another action are not looked at.
std::vector<std::string> directRulesTooBroad(const RoutingProfile& profile) {
  std::vector<std::string> refused;
  std::vector<std::string> narrow;
  // The sums have the same limits as a single range: 24 bits is one IPv4 /8, 112 bits one IPv6
  // /16. For example, 256 IPv4 ranges of /16 reach the first. Overlapping or repeated ranges are
  // counted each time.
  SaturatingCount ipv4(24), ipv6(112);
  for (const auto& category : profile.categories) {
    if (category.action != RuleAction::direct) continue;
    for (const auto& entry : category.domains) {
      if (isCatchAllKeywordRule(entry)) {
        refused.push_back(entry);
        continue;
      }
      const auto prefix = directRuleCidr(entry);
      if (!prefix) continue;
      const int bits = prefix->isIpv4() ? 32 : 128;
      if (prefix->length <= (prefix->isIpv4() ? 8 : 16)) {
        refused.push_back(entry);
      } else {
        narrow.push_back(entry);
        (prefix->isIpv4() ? ipv4 : ipv6).addPowerOfTwo(bits - prefix->length);
      }
    }
    for (const auto& app : category.apps) {
      if (isBareRoot(app)) refused.push_back(app);
    }
  }
  // One family reaching its limit adds the narrow ranges of both families to the result.
  if (ipv4.reached() || ipv6.reached()) refused.insert(refused.end(), narrow.begin(), narrow.end());
  return refused;
}

std::string importResultText(AppLanguage language, std::size_t skippedApps, std::size_t skippedEntries) {
  const RulesTransferTexts& t = rulesTransferTexts.pick(language);
  if (skippedApps == 0 && skippedEntries == 0) return std::string(t.imported);
  if (skippedEntries == 0) return fmt::format("{}{}{}", t.skippedAppsBefore, skippedApps, t.skippedAppsAfter);
  if (skippedApps == 0) return fmt::format("{}{}{}", t.skippedEntriesBefore, skippedEntries, t.skippedEntriesAfter);
  return fmt::format("{}{}{}{}{}", t.skippedBothBefore, skippedApps, t.skippedBothMiddle, skippedEntries,
                     t.skippedBothAfter);
}

// Applies an import as a whole or not at all: both checks come before the profile is touched. The
// returned text is for the user, whether the import was refused or carried out.
async::Future<std::string> applyRoutingImport(state::ProviderContainer& container, AppLanguage language,
                                              RoutingImport result) {
  const RulesTransferTexts& t = rulesTransferTexts.pick(language);
  const auto refused = directRulesTooBroad(result.profile);
  if (!refused.empty()) {
    co_return fmt::format("{}{}{}", t.tooBroadBefore, fmt::join(refused, ", "), t.tooBroadAfter);
  }
  auto loadingTags = container.read(geoTagCatalogProvider.future());
  const GeoTagCatalog tags = co_await loadingTags;
  std::vector<std::string> entries;
  for (const auto& category : result.profile.categories) {
    entries.insert(entries.end(), category.domains.begin(), category.domains.end());
  }
  // Unlike the breadth check, this covers the entries of every category, whatever its action.
  const auto unknown = rulesWithUnknownGeoTags(tags, entries);
  if (!unknown.empty()) co_return fmt::format("{}{}", t.unknownGeoTagsBefore, fmt::join(unknown, ", "));

  auto notifier = container.read(routingProfileProvider.notifier());
  auto loading = notifier->ready();
  // The notifier has to be ready before the current profile is read below, since parts of that
  // profile are carried over.
  co_await loading;
  std::vector<RoutingCategory> categories;
  for (const auto& category : result.profile.categories) {
    // Imported categories go in without a preset id or version, even if the file has them.
    categories.push_back(category.copyWith({.presetId = std::nullopt, .presetVersion = std::nullopt}));
  }
  const RoutingProfile current = container.read(routingProfileProvider);
  // The selected server and the global setting stay as they are here; only the categories and the
  // default direction come from the import.
  RoutingProfile next{std::move(categories), current.selectedServer, current.global, result.profile.defaultDirect};
  auto replacing = notifier->replaceRoutingProfile(std::move(next));
  co_await replacing;
  co_return importResultText(language, result.foreignApps.size(), result.matcherRules.size());
}

std::string readRoutingImportFile(const std::filesystem::path& path) {
  std::string bytes = files::readFile(path);
  // Checked before parsing, and reported with the same error type as malformed JSON.
  if (!text::isValidUtf8(bytes)) throw RoutingImportFormatError("Invalid UTF-8 byte");
  return bytes;
}

void writeRoutingExportFile(const std::filesystem::path& path, std::string_view text) {
  // A name of its own in the chosen folder: never a file the user keeps there, and a rename
  // within one file system.
  static std::atomic<unsigned> counter{0};
  // The process id keeps two running programs apart, the counter two writes in one of them:
  // "rules.json" in process 812 is first staged as ".rules.json.812-0.tmp".
  const std::filesystem::path staged =
      path.parent_path() / fmt::format(".{}.{}-{}.tmp", path.filename().string(), ::getpid(), counter++);
  files::writeFileAtomically(path, text, {.tempPath = staged});
}

// Sorts the error by rethrowing it. Handlers are tried in order, so the specific types must stand
// before std::exception.
std::string rulesTransferFailureDescription(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const files::FileError& e) {
    return fmt::format("FileSystemException: Cannot {} file, path = '{}' ({}, errno {})", e.operation(),
                       e.path().string(), std::strerror(e.errorNumber()), e.errorNumber());
  } catch (const RoutingImportFormatError& e) {
    return std::string("FormatException: ") + e.what();
  } catch (const json::JsonReadError& e) {
    // Its text begins with the name of its type.
    const std::string what = e.what();
    // Only the part before the first colon is kept; without a colon the whole text is.
    return what.substr(0, what.find(':'));
  } catch (const std::exception& e) {
    // The reference gives the thrown object's actual type. Its message is left out of the log.
    return unqualifiedTypeName(typeid(e));
  } catch (...) {
    return "unknown";
  }
}

void logRulesTransferFailure(std::string_view operation, std::exception_ptr error) {
  appLogWrite(kLogTag, fmt::format("rules {} failed: {}", operation, rulesTransferFailureDescription(error)),
              AppLogLevel::warning);
}

}  // namespace qv
