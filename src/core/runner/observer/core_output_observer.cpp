/*
 * Watches the core's log lines and per-tag traffic counters for signs that traffic cannot leave
 * the machine or that a leg gets no answer. onCoreLogLine runs each line through all the checks,
 * which keep their state in the egress fields, dialMemo_, pinMemo_ and detours_ and write their
 * findings to the app log. publishLegVerdicts combines the flows counted from the log with a
 * traffic sample and hands verdicts to the callback. resetOutputObserver clears that state and
 * names the legs to watch, so it belongs before a session's first line.
 */
#include "core/runner/observer/core_output_observer.h"

#include <fmt/format.h>

#include <charconv>

#include "core/runner/explain/core_failure.h"
#include "core/runner/explain/core_failure_phrases.h"
#include "platform/regex/regex.h"
#include "platform/text/text.h"
#include "shell/log/app_log.h"

namespace qv {

std::size_t LegVerdict::hash() const { return hashFields<LegVerdict>(answers, text, location, tag); }
std::string LegVerdict::toString() const {
  return DataString("LegVerdict")
      .field("answers", answers)
      .field("text", text)
      .field("location", location)
      .field("tag", tag)
      .str();
}

std::string_view toString(EgressDialFault fault) {
  switch (fault) {
    case EgressDialFault::addressNotAvailable: return "addressNotAvailable";
    case EgressDialFault::networkUnreachable: return "networkUnreachable";
  }
  return "unknown";
}

namespace {

// Every core log line passes these, so they are compiled once for the life of the process.
struct Patterns {
  // Must stay the first member: the patterns below use it in their initializers, and members are
  // initialized in declaration order.
  regex::Options ci{.caseInsensitive = true};
  // Accepts the misspelling "falied" as well as "failed".
  regex::Regex tunNoInterface{R"(\[tun\] (?:failed to update interface|fa(?:li|il)ed to set interface))"};
  // The last number on the line is the index and the name may contain spaces: "[tun] update
  // interface Wi-Fi 2 14" gives "Wi-Fi 2" and 14.
  regex::Regex tunInterface{R"(\[tun\] update interface\s+(.+?)\s+(\d+)\s*$)"};
  regex::Regex tcp{R"(\btcp\b)", ci};
  regex::Regex udp{R"(\budp\b)", ci};
  regex::Regex opened{R"(tunneling request to |connection opened to )", ci};
  regex::Regex dialFailure{
      R"(\bdial (?:tcp|udp)\b|connectex:|wsasend|wsaconnect|failed to (?:process outbound traffic|open connection|find an available destination))",
      ci};
  regex::Regex addressNotAvailable{R"(requested address is not valid in its context|cannot assign requested address)", ci};
  regex::Regex unreachable{R"(unreachable network|network is unreachable)", ci};
  // Group 1 holds the address of a "dial tcp host:port" phrase, group 2 that of a "tcp:host:port"
  // destination. An IPv6 address is expected in square brackets.
  regex::Regex target{
      R"(\bdial (?:tcp|udp) (\[[^\]]+\]:\d+|[^\s,\]]+?:\d+)|\b(?:tcp|udp):(\[[^\]]+\]:\d+|[^\s,\]]+?:\d+))", ci};
  regex::Regex loopGuard{R"(taking detour \[loop-guard\] for \[(\w+):)"};
  regex::Regex detour{R"(taking detour \[()" + regex::escape("srv-") + R"(\d+)\])"};
  regex::Regex coreStarted{R"(core: Xray \S+ started)"};
};

const Patterns& patterns() {
  static const Patterns p;
  return p;
}

// A line so hostile that a pattern gives up on it simply does not match.
bool contains(const regex::Regex& re, std::string_view line) {
  try {
    return re.contains(line);
  } catch (const regex::MatchLimitError&) {
    return false;
  }
}

std::optional<regex::Match> search(const regex::Regex& re, std::string_view line) {
  try {
    return re.search(line);
  } catch (const regex::MatchLimitError&) {
    return std::nullopt;
  }
}

// The whole text has to be digits that fit 64 bits; trailing characters or overflow give no value.
std::optional<std::int64_t> parseIndex(std::string_view digits) {
  std::int64_t value = 0;
  const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc{} || ptr != digits.data() + digits.size()) return std::nullopt;
  return value;
}

// The word is both the key of the dial memo and part of the report text. A line naming both
// protocols counts as TCP.
std::string protocolWord(std::string_view line) {
  if (contains(patterns().tcp, line)) return "TCP";
  if (contains(patterns().udp, line)) return "UDP";
  return "outbound";
}

std::optional<EgressDialFault> dialFaultOf(std::string_view line) {
  if (!contains(patterns().dialFailure, line)) return std::nullopt;
  if (contains(patterns().addressNotAvailable, line) || contains(windowsErrorPattern(10049), line)) {
    return EgressDialFault::addressNotAvailable;
  }
  if (contains(patterns().unreachable, line) || contains(windowsErrorPattern(10051), line)) {
    return EgressDialFault::networkUnreachable;
  }
  return std::nullopt;
}

// The line without the core's leading time stamp, short enough to stand as a detail.
std::string dialErrorLine(std::string_view line) {
  static const regex::Regex stamp(R"(^\s*\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}(?:\.\d+)?\s+)");
  constexpr std::size_t kLongest = 160;
  const std::string rest(text::trim(stamp.replaceFirst(line, "")));
  return std::string(text::cutToUtf16(rest, kLongest));
}

std::string refusedDialsText(int count, const std::string& word, EgressDialFault fault,
                             const std::optional<std::string>& target) {
  std::string text = fmt::format("egress dials REFUSED BY THIS MACHINE — {} {} dials in a row came back ", count, word);
  text += fault == EgressDialFault::networkUnreachable
              ? "\"unreachable network\""
              : "\"the requested address is not valid in its context / cannot assign requested address\"";
  if (target) text += " (last: " + *target + ")";
  text += " and not one " + word +
          " connection has opened since. The core never reached the network, so this is neither the server nor the "
          "subscription: the local stack is rejecting the outbound socket. On Windows the TUN pins every dial to one "
          "adapter (autoOutboundsInterface) — a machine that refuses the pin kills the tunnel and the direct leg "
          "alike, and Proxy mode (no TUN, no pin) is the fastest way to confirm that. Suspect a competing VPN, its "
          "leftovers, or an AV/WFP filter; see the [netdiag] dump above.";
  return text;
}

std::string pinText(const std::string& p, int count) {
  std::string text = count == 1 ? "egress pin NOT HONOURED for " + p
                                : fmt::format("egress pin still not honoured for {} — {} leaked sockets dropped so far", p, count);
  text += ": a " + p +
          " socket the core pinned to the physical adapter came back into our own TUN (source = the adapter's own "
          "address) and was dropped by the loop guard. Windows on this machine ignores IP_UNICAST_IF for " +
          p + ", so while the tunnel is up " + p + " cannot leave it: ";
  if (p == "UDP") text += "hysteria2 locations are dead (unless this session left their addresses out of the TUN routes) and ";
  text += p +
          " routed `direct` is dropped. Not the server, not the subscription. First check forwarding on that adapter: "
          "xray's `forwarding is on` warning and the Forwarding column of the machine snapshot name it, and it does "
          "exactly this. Without it, suspect a WFP/NDIS filter from another VPN or AV. Proxy mode has no TUN and works.";
  return text;
}

// A missing sample or an unlisted tag reads as zero traffic.
TagTraffic totalsOf(const std::optional<std::map<std::string, TagTraffic>>& perTag, const std::string& tag) {
  if (!perTag) return {};
  const auto it = perTag->find(tag);
  return it == perTag->end() ? TagTraffic{} : it->second;
}

}  // namespace

// Adds up the bytes received by the other srv- tags. With srv-1 at 500, srv-2 at 300 and direct at
// 900, asking for srv-1 gives 300.
std::int64_t otherLegBytes(const std::optional<std::map<std::string, TagTraffic>>& perTag, std::string_view tag) {
  if (!perTag) return 0;
  std::int64_t sum = 0;
  for (const auto& [name, traffic] : *perTag) {
    if (name.starts_with("srv-") && name != tag) sum += traffic.down;
  }
  return sum;
}

CoreOutputObserver::CoreOutputObserver(LegVerdictCallback onLegVerdict, async::Clock& clock)
    : onLegVerdict_(std::move(onLegVerdict)), clock_(&clock) {
  // Builds the shared patterns now, so the first log line does not have to wait for them.
  patterns();
}

// The keys of categoryLegs are outbound tags as they appear in the log, such as srv-3; the values
// are the locations passed on in the verdicts.
void CoreOutputObserver::resetOutputObserver(const std::map<std::string, std::string>& categoryLegs) {
  egressKey_.reset();
  egressInterface_.reset();
  egressIfIndex_.reset();
  reportedBringUpLines_.clear();
  coreReportedUp_ = false;
  dialMemo_ = {};
  pinMemo_.clear();
  detours_ = {};
  detours_.legs = categoryLegs;
}

void CoreOutputObserver::onCoreLogLine(std::string_view line) {
  checkEgressInterface(line);
  checkEgressDial(line);
  checkEgressPin(line);
  noteCoreReportedUp(line);
  checkDetourFlows(line);
}

void CoreOutputObserver::onCoreStdoutLine(std::string_view line) { noteCoreReportedUp(line); }

// Once set, the flag stays set until the next reset, and later lines cost only this first test.
void CoreOutputObserver::noteCoreReportedUp(std::string_view line) {
  if (coreReportedUp_) return;
  const auto lower = text::toLowerAscii(line);
  if (lower.find("-tun up") != std::string::npos ||
      (lower.find("core: xray") != std::string::npos && lower.find("started") != std::string::npos)) {
    coreReportedUp_ = true;
  }
}

void CoreOutputObserver::appendRecentLine(std::string line) {
  recentLines_.push_back(std::move(line));
  while (recentLines_.size() > kRecentLines) recentLines_.pop_front();
}

// Follows which adapter the core bound and logs only changes. The key sums up the state, for
// example "bound:eth0#2" or "none".
void CoreOutputObserver::checkEgressInterface(std::string_view line) {
  std::string key;
  std::string message;
  AppLogLevel level = AppLogLevel::info;
  if (contains(patterns().tunNoInterface, line)) {
    key = "none";
    egressInterface_.reset();
    egressIfIndex_.reset();
    level = AppLogLevel::error;
    message =
        "xray bound NO egress adapter (its own 'auto' detection found none) — its dials now follow the routing table, "
        "i.e. back into our own TUN (Windows), or fail outright (\"unreachable network\"; on Linux every dial is "
        "refused until an uplink with a default route appears)";
  } else if (const auto m = search(patterns().tunInterface, line)) {
    const std::string name(text::trim((*m)[1]));
    const auto index = parseIndex((*m)[2]);
    // An index too large to parse keeps its digits in the key, so two such adapters still count as
    // different.
    key = "bound:" + name + "#" + (index ? std::to_string(*index) : std::string((*m)[2]));
    egressInterface_ = name;
    egressIfIndex_ = index;
    message = "xray auto-picked \"" + name + "\" for egress (no pin was resolved)";
    if (index) message += " [ifIndex " + std::to_string(*index) + "]";
  } else {
    return;
  }
  // Only the latest state is compared, so going from bound to none and back to bound is logged
  // each time.
  if (egressKey_ == key) return;
  egressKey_ = key;
  appLogWrite("egress-iface", message, level);
}

// Counts refused dials in a row, separately for each protocol word, and reports once when the
// count reaches kDialFaultThreshold. An opened connection of the same protocol ends the row.
void CoreOutputObserver::checkEgressDial(std::string_view line) {
  const auto word = protocolWord(line);
  if (contains(patterns().opened, line)) {
    // lastErrors is kept on purpose of dialErrorText, which can still quote the last failure after
    // a success.
    dialMemo_.failedDials.erase(word);
    dialMemo_.reportedFaults.erase(word);
    return;
  }
  const auto fault = dialFaultOf(line);
  if (!fault) return;
  dialMemo_.lastErrors[word] = dialErrorLine(line);
  // A failure line without a recognizable address leaves the earlier target in place.
  if (const auto m = search(patterns().target, line)) {
    if (const auto g = m->group(1)) {
      dialMemo_.lastTarget = std::string(*g);
    } else if (const auto g2 = m->group(2)) {
      dialMemo_.lastTarget = std::string(*g2);
    }
  }
  // After a report, a different kind of fault starts a new row: the count goes to 0 here and to 1
  // just below, so the new kind needs the full threshold before its own report.
  if (const auto it = dialMemo_.reportedFaults.find(word); it != dialMemo_.reportedFaults.end() && it->second != *fault) {
    dialMemo_.failedDials[word] = 0;
    dialMemo_.reportedFaults.erase(it);
  }
  const int count = ++dialMemo_.failedDials[word];
  // Testing for equality rather than "at least" gives one report per row, however long the row
  // becomes.
  if (count == kDialFaultThreshold) {
    dialMemo_.reportedFaults[word] = *fault;
    appLogWrite("egress-dial", refusedDialsText(count, word, *fault, dialMemo_.lastTarget), AppLogLevel::error);
  }
}

void CoreOutputObserver::checkEgressPin(std::string_view line) {
  const auto m = search(patterns().loopGuard, line);
  if (!m) return;
  const auto p = text::toUpperAscii((*m)[1]);
  const int count = ++pinMemo_[p];
  // Speaks at the first dropped socket of a protocol and once more at the hundredth, so a steady
  // leak does not flood the log.
  if (count == 1 || count == 100) appLogWrite("egress-pin", pinText(p, count), AppLogLevel::error);
}

// Counts the flows sent to each watched leg until that leg has its verdict. The first flow starts
// the waiting time that evaluateLegs measures.
void CoreOutputObserver::checkDetourFlows(std::string_view line) {
  if (detours_.legs.empty()) return;
  if (const auto m = search(patterns().detour, line)) {
    const std::string leg((*m)[1]);
    if (!detours_.legs.contains(leg)) return;
    auto& tally = detours_.tallies[leg];
    if (tally.done) return;
    ++tally.flows;
    if (!tally.firstSentAt) {
      tally.firstSentAt = clock_->monotonicNow();
      // Uses the previous traffic sample because no newer one exists while a log line is being
      // handled.
      tally.otherLegsDownAtFirst = otherLegBytes(detours_.previousPerTag, leg);
    }
    return;
  }
  // A newly started core begins with fresh traffic counters, so old tallies and samples cannot be
  // compared with them. Dropping the tallies also lets every leg be judged again.
  if (contains(patterns().coreStarted, line)) {
    detours_.tallies.clear();
    detours_.previousPerTag.reset();
    detours_.skipNext = false;
  }
}

// One received byte is enough to call a leg answering. A leg is called silent only after kLegWait
// without a byte, with enough flows or bytes sent, and with another leg having received something
// in the same time. Until one of these holds, the leg stays open for the next sample.
std::vector<LegVerdict> CoreOutputObserver::evaluateLegs(const std::optional<std::map<std::string, TagTraffic>>& perTag,
                                                         async::MonoTime now) {
  std::vector<LegVerdict> verdicts;
  if (detours_.legs.empty() || !perTag) return verdicts;
  if (detours_.skipNext) {
    detours_.skipNext = false;
    return verdicts;
  }
  // The old sample is kept aside because a leg that starts sending in this sample needs the other
  // legs' totals from before it.
  const auto prev = std::move(detours_.previousPerTag);
  detours_.previousPerTag = perTag;
  for (const auto& [tag, location] : detours_.legs) {
    auto& tally = detours_.tallies[tag];
    if (tally.done) continue;
    const auto [down, up] = totalsOf(perTag, tag);
    if (down >= 1) {
      tally.done = true;
      verdicts.push_back({true, fmt::format("{} B back after {} flow(s)", down, tally.flows), location, tag});
      continue;
    }
    // Counts only bytes sent since the current window began: a baseline of 1000 and a total of
    // 1400 give 400. A total below the baseline gives 0, not a negative number.
    const std::int64_t sent = up > tally.upBaseline ? up - tally.upBaseline : 0;
    // Sent bytes start the waiting time even when no detour line was seen for this leg.
    if (sent > 0 && !tally.firstSentAt) {
      tally.firstSentAt = now;
      tally.otherLegsDownAtFirst = otherLegBytes(prev, tag);
    }
    if (!tally.firstSentAt || now - *tally.firstSentAt < kLegWait) continue;
    // If the other legs stood at 5000 bytes at the first send and still do, the window starts
    // over; at 5001 the uplink evidently works and the silence belongs to this leg.
    if (tally.otherLegsDownAtFirst >= otherLegBytes(perTag, tag)) {
      // No other leg got a byte back meanwhile: the whole uplink may be down, not this leg.
      tally.flows = 0;
      tally.firstSentAt.reset();
      tally.upBaseline = up;
      continue;
    }
    // Reaching either limit is enough. Below both, the window stays open and its start time is
    // kept.
    if (tally.flows < kLegFlows && sent < kLegBytes) continue;
    tally.done = true;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now - *tally.firstSentAt).count();
    verdicts.push_back(
        {false, fmt::format("{} flow(s) and {} B sent over {}s, 0 B back", tally.flows, sent, seconds), location, tag});
  }
  return verdicts;
}

void CoreOutputObserver::publishLegVerdicts(const std::optional<std::map<std::string, TagTraffic>>& perTag,
                                            async::MonoTime now) {
  // evaluateLegs finishes its list before the first callback runs, so a callback that calls back
  // into the observer does not disturb the loop over the legs. Tallies advance even without a
  // callback.
  for (const auto& verdict : evaluateLegs(perTag, now)) {
    if (onLegVerdict_) onLegVerdict_(verdict);
  }
}

// Makes evaluateLegs pass over the next sample without storing or judging it.
void CoreOutputObserver::markResumed() {
  if (!detours_.legs.empty()) detours_.skipNext = true;
}

void CoreOutputObserver::logTunBringUpReport(const std::vector<std::string>& lines) {
  const auto fresh = tunBringUpLinesToReport(lines, reportedBringUpLines_);
  if (fresh.empty()) return;
  // Remembering the lines keeps a second analysis of the same output from logging them again.
  reportedBringUpLines_.insert(fresh.begin(), fresh.end());
  appLogWrite("core-xray", tunBringUpReportText(fresh), AppLogLevel::warning);
}

// The order is fixed, not by time: a TCP error is returned even when a UDP error is newer.
std::optional<std::string> CoreOutputObserver::dialErrorText() const {
  for (const char* word : {"TCP", "UDP", "outbound"}) {
    if (const auto it = dialMemo_.lastErrors.find(word); it != dialMemo_.lastErrors.end()) return it->second;
  }
  return std::nullopt;
}

// Holds only faults that reached the threshold and have not been cleared by an opened connection,
// so a few failed dials give no value here.
std::optional<EgressDialFault> CoreOutputObserver::sessionDialFault() const {
  for (const char* word : {"TCP", "UDP", "outbound"}) {
    if (const auto it = dialMemo_.reportedFaults.find(word); it != dialMemo_.reportedFaults.end()) return it->second;
  }
  return std::nullopt;
}

}  // namespace qv
