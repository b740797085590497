/*
 * Parses one body, tests each row on its own, then sends the rows through unique naming and a
 * round trip of the cache document. The first broken rule ends the run and comes back as text in
 * the outcome, so a row that fails its own test never reaches the cache step. The counts are
 * filled in right after parsing and therefore accompany a later problem too.
 */
#include "locations/fuzz/subscription_body_fuzz_entry.h"

#include "locations/model/location_list_document.h"
#include "locations/subscription_body.h"
#include "platform/json/json.h"
#include "platform/text/text.h"

#include <fmt/format.h>

namespace qv {

namespace {

// Returns the first broken rule, or an empty text when the row passes. The order matters little
// for the verdict but decides which problem is reported.
std::string checkEntry(const LocationEntry& e) {
  if (!isUsableHostText(e.host)) return "unusable host " + text::escapeControlChars(e.host);
  if (e.port < 1 || e.port > 65535) return fmt::format("port {}", e.port);
  // Strict encoding fails on any text of the row that is not UTF-8.
  const auto json = e.toJson();
  for (const auto& [key, value] : json.items()) {
    if (json::tryCompact(value)) continue;
    // The value has no strict text form, so its bytes are reported as hex. Reading them as
    // unsigned char keeps bytes above 0x7f in 128..255, with two digits each.
    std::string hex;
    for (unsigned char c : json::compact(value)) hex += fmt::format("{:02x}", c);
    return fmt::format("{} is not UTF-8 ({})", key, hex);
  }
  if (e.tcpMasks.size() > 8) return "more than 8 masks";
  for (const auto& rule : e.panelRules) {
    if (rule.values.empty()) return "a panel rule without values";
  }
  return "";
}

}  // namespace

FuzzOutcome checkSubscriptionBody(std::string_view body) {
  FuzzOutcome outcome;
  try {
    const auto parsed = parseSubscriptionBody(body);
    outcome.rows = parsed.entries.size();
    outcome.issues = parsed.issues.size();
    for (const auto& entry : parsed.entries) {
      if (auto problem = checkEntry(entry); !problem.empty()) {
        outcome.problem = problem + " in " + entry.toString();
        return outcome;
      }
    }
    // Random bodies often hold no row at all. That is a valid result, with nothing to send through
    // the cache document.
    if (parsed.entries.empty()) return outcome;
    const auto unique = uniqueLocationNames(parsed.entries);
    const auto document = encodeLocationListDocument(unique, 1767225600000);
    const auto decoded = decodeLocationListDocument(json::parseOrdered(document));
    if (!decoded) {
      outcome.problem = "the cache document of the rows decodes to nothing";
    } else if (decoded->entries != unique) {
      // Finds the first row that differs and lists its changed keys as before -> after. If all the
      // compared positions are equal, the lists differ only in length, and the loop ends without a
      // return.
      for (std::size_t i = 0; i < unique.size() && i < decoded->entries.size(); ++i) {
        if (decoded->entries[i] == unique[i]) continue;
        const auto before = unique[i].toJson();
        const auto after = decoded->entries[i].toJson();
        outcome.problem = "row changed through the cache document:";
        for (const auto& [key, value] : before.items()) {
          if (after[key] != value) outcome.problem += fmt::format("\n  {}: {} -> {}", key, json::compact(value), json::compact(after[key]));
        }
        return outcome;
      }
      outcome.problem = "the cache document lost rows";
    }
  } catch (const std::exception& error) {
    outcome.problem = std::string("exception: ") + error.what();
  } catch (...) {
    outcome.problem = "a non-standard exception";
  }
  return outcome;
}

}  // namespace qv
