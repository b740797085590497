/*
 * Runs one arbitrary text through the link readers and records a broken rule as words in the
 * outcome; an empty problem means none was found. A text that reads as an add link has its carried
 * link checked first, and a problem there ends the run before the share code reader and the
 * decoder see the text.
 */
#include "service/links/fuzz/links_fuzz_entry.h"

#include <vector>

#include "locations/fetch/subscription_fetch.h"
#include "locations/guest/guest_link_check.h"
#include "platform/text/text.h"
#include "service/links/app_link.h"

namespace qv {

namespace {

const std::vector<std::string> kHosts{"quorvane.com", "qvsub.net"};

std::string checkCarried(const std::string& carried, LinkFuzzOutcome& outcome) {
  if (carried.empty()) return "an empty subscription link";
  if (text::trim(carried) != carried) return "a subscription link with blanks around it";
  const auto checked = checkGuestLink(carried, kHosts);
  const auto* link = std::get_if<std::string>(&checked);
  // A refusal by the guest check is a valid result, not a problem; the rules below bind accepted
  // links only.
  if (!link) return "";
  outcome.accepted = true;
  if (!text::isValidUtf8(*link)) return "an accepted link that is not UTF-8";
  if (link->find('\0') != std::string::npos) return "an accepted link with a NUL";
  if (link->find("\uFFFD") != std::string::npos) return "an accepted link with U+FFFD";
  const auto url = parseSubscriptionUrl(*link);
  if (!url) return "an accepted link that does not parse";
  if (text::toLowerAscii(url->scheme) != "https") return "an accepted link that is not https";
  if (!isHostWithin(url->host, kHosts)) return "an accepted link of another host: " + url->host;
  return "";
}

}  // namespace

LinkFuzzOutcome checkLinkText(std::string_view text) {
  LinkFuzzOutcome outcome;
  // The calls whose results are discarded still count, because an exception from them becomes a
  // problem too.
  try {
    if (const auto link = parseAppLink(text)) {
      if (const auto carried = parseAddLink(*link)) {
        outcome.addLink = true;
        outcome.problem = checkCarried(*carried, outcome);
        if (!outcome.problem.empty()) return outcome;
      }
      (void)link->queryParameter("status");
    }
    if (const auto code = parseShareCode(text); code && code->empty()) outcome.problem = "an empty invite code";
    (void)strictPercentDecode(text, true);
  } catch (const std::exception& error) {
    outcome.problem = std::string("exception: ") + error.what();
  } catch (...) {
    outcome.problem = "a non-standard exception";
  }
  return outcome;
}

}  // namespace qv
