/*
 * Builds a test document with one outbound per location and interprets what the core answers. The
 * tag paired with each entry is the link between the two: a refusal names it, and
 * readConfigTestResult hands it back with a reason shortened by summarizeCoreRefusal. Running the
 * core is left to the caller, which supplies the exit code and the output.
 */
#include "core/config/plan/core_config_verdicts.h"

#include "core/config/outbound_builders.h"
#include "core/config/values/core_tweaks.h"
#include "platform/regex/regex.h"
#include "platform/text/text.h"

#include <fmt/format.h>

namespace qv {

std::string_view toString(VouchRunKind kind) {
  switch (kind) {
    case VouchRunKind::loaded: return "loaded";
    case VouchRunKind::refused: return "refused";
    case VouchRunKind::crashed: return "crashed";
    case VouchRunKind::inconclusive: return "inconclusive";
  }
  return "inconclusive";
}

const std::set<std::string>& keptQuotedKeys() {
  static const std::set<std::string> keys = {"extra", "headers", "host", "mode", "downloadSettings",
                                             "allowInsecure", "pinnedPeerCertSha256", "verifyPeerCertByName",
                                             "realitySettings", "tlsSettings", "password", "shortId", "spiderX",
                                             "fingerprint", "alpn"};
  return keys;
}

nlohmann::ordered_json buildVouchConfig(const std::vector<VouchPair>& pairs) {
  nlohmann::ordered_json doc;
  doc["log"] = {{"loglevel", "warning"}};
  doc["outbounds"] = nlohmann::ordered_json::array();
  // Default tweaks: no fragment dialer and no mux, so only the location's own settings count.
  const CoreTweaks defaults;
  for (const auto& [entry, tag] : pairs) doc["outbounds"].push_back(buildVlessOutbound(tag, entry, defaults));
  return doc;
}

std::string vouchConfigJson(const std::vector<VouchPair>& pairs) {
  // The replace handler swaps invalid UTF-8 in a location's fields for a substitute character,
  // where the default handler would throw.
  return buildVouchConfig(pairs).dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
}

void captureTestOutput(std::string& buffer, std::string_view chunk) {
  // The limit is tested before appending, so the last chunk goes in whole and the buffer can end
  // up longer than the limit.
  if (text::utf16Length(buffer) < kTestOutputLimit) buffer.append(chunk);
}

// Treats each part between " > " separately. From 'infra/conf: unknown "abc" value: bad' the
// prefix goes first, then everything from the next colon, then the quoted text, leaving 'unknown
// "…" value'. Cutting at the colon first would leave only the prefix.
std::string summarizeCoreRefusal(std::string_view input) {
  static const regex::Regex errorPrefix("^[A-Za-z0-9_./-]+: ");
  static const regex::Regex goStructField(R"((Go struct field \w+\.\w+)\S*)");
  static const regex::Regex quoted("\"([^\"]*)\"");
  std::vector<std::string> kept;
  const std::string text(input);
  std::size_t start = 0;
  while (true) {
    std::size_t at = text.find(" > ", start);
    std::string part(text::trim(std::string_view(text).substr(start, at == std::string::npos ? std::string::npos : at - start)));
    part = errorPrefix.replaceFirst(part, "");
    part = goStructField.replaceAll(part, "$1");
    if (auto colon = part.find(':'); colon != std::string::npos) part.resize(colon);
    part = quoted.replaceAll(part, [](const regex::Match& m) {
      std::string inner(m[1]);
      return keptQuotedKeys().contains(inner) ? std::string(m.text()) : std::string("\"…\"");
    });
    part = std::string(text::trim(part));
    if (!part.empty()) kept.push_back(part);
    if (at == std::string::npos) break;
    start = at + 3;
  }
  std::string out = fmt::format("{}", fmt::join(kept, " > "));
  const auto codePoints = text::toCodePoints(out);
  // Counting code points keeps the cut from splitting a multi-byte character.
  if (codePoints.size() > 240) out = text::fromCodePoints(std::u32string_view(codePoints).substr(0, 240)) + "…";
  return out;
}

VouchTestResult readConfigTestResult(int exitCode, std::string_view output) {
  // Exit code 0 alone is not enough; the core's own OK line must be in the output too.
  if (exitCode == 0) {
    if (output.find("Configuration OK.") != std::string_view::npos) return {VouchRunKind::loaded, "", ""};
    return {VouchRunKind::inconclusive, "", "exit 0 without the core's OK"};
  }
  if (exitCode == 23) {
    static const regex::Regex refused(R"(failed to build outbound config with tag (vouch-\d+)(.*))");
    const std::string subject(output);
    auto m = refused.search(subject);
    // Without a tag there is no location to blame, so the result is inconclusive and not a
    // refusal.
    if (!m) return {VouchRunKind::inconclusive, "", "the core refused the test config without naming an outbound"};
    return {VouchRunKind::refused, std::string((*m)[1]), summarizeCoreRefusal((*m)[2])};
  }
  if (exitCode == 2 && output.find("panic:") != std::string_view::npos) return {VouchRunKind::crashed, "", ""};
  return {VouchRunKind::inconclusive, "", fmt::format("exit code {}", exitCode)};
}

}  // namespace qv
