/*
 * Writes the machine's network state to the log: the interfaces, the output of a few ip and
 * resolvectl commands and, in the full dump, a scan for competing software. Command output is
 * split into lines, put in order, shortened where it repeats, masked where it holds host addresses
 * and cut to a maximum length before it is logged. Commands are awaited one after another, so
 * their blocks do not mix in the log. Failures end as log lines and do not reach the caller, so
 * one failing command does not stop the rest.
 */
#include "features/diagnostics/netdiag/netdiag.h"

#include <arpa/inet.h>
#include <fmt/format.h>

#include <array>
#include <chrono>
#include <stdexcept>

#include "features/diagnostics/adapters/vpn_adapters.h"
#include "platform/async/errors.h"
#include "platform/regex/regex.h"
#include "platform/text/text.h"
#include "shell/log/app_log.h"
#include "shell/log/best_effort.h"

namespace qv {

namespace {

using namespace std::chrono_literals;

constexpr std::string_view kTag = "netdiag";
constexpr auto kCommandLimit = 3s;
constexpr std::size_t kLongestBlock = 6;
// Three copies of a block stay visible, so four is the smallest count that leaves something for
// the summary line to stand for.
constexpr int kRepeatsToCollapse = 4;

class OutputNotText : public std::runtime_error {
 public:
  OutputNotText() : std::runtime_error("OutputNotText: the output is not valid UTF-8") {}
};

// The system's encoding is UTF-8 here too, so an output that is not valid UTF-8 has no text.
std::string decodeCommandOutput(const std::string& bytes) {
  // Throwing here makes runNetdiagCommand log a single failure line in place of the output.
  if (!text::isValidUtf8(bytes)) throw OutputNotText();
  return bytes;
}

bool blank(std::string_view line) { return text::trim(line).empty(); }

// Joins two bytes in network order and drops leading zeros, so 0x0d 0xb8 becomes "db8".
std::string hexGroup(const std::uint8_t* bytes) { return fmt::format("{:x}", (bytes[0] << 8) | bytes[1]); }

// The address with its host half masked, or none when it stays as it is.
std::optional<std::string> maskedAddress(const std::string& candidate) {
  std::array<std::uint8_t, 16> b{};
  // The pattern that finds candidates is loose, and this parse decides: a clock time such as
  // 12:34:56 fits the pattern but is no address and stays as it is.
  if (::inet_pton(AF_INET6, candidate.c_str(), b.data()) != 1) return std::nullopt;
  // These three tests select 2000::/3, fc00::/7 and fe80::/10. Anything else, such as ::1 or
  // multicast, is left readable.
  const bool global = (b[0] & 0xE0) == 0x20;
  const bool uniqueLocal = (b[0] & 0xFE) == 0xFC;
  const bool linkLocal = b[0] == 0xFE && (b[1] & 0xC0) == 0x80;
  if (!global && !uniqueLocal && !linkLocal) return std::nullopt;
  const auto group = [&](int i) { return (b[2 * i] << 8) | b[2 * i + 1]; };
  if (group(0) == 0x2001 && group(1) == 0x0db8) return std::nullopt;  // documentation
  if (group(0) == 0xfdc9 && group(1) == 0x5e7a) return std::nullopt;  // our own tunnel's range
  bool hostHalfZero = true;
  for (int i = 8; i < 16; ++i) hostHalfZero = hostHalfZero && b[i] == 0;
  if (hostHalfZero) return std::nullopt;  // a network prefix, as a route names it
  if (linkLocal && group(1) == 0 && group(2) == 0 && group(3) == 0) return std::string("fe80::x:x:x:x");
  // Keeps the four network groups, so routes can still be compared: fd00:1:2:3::9 becomes
  // fd00:1:2:3:x:x:x:x.
  return fmt::format("{}:{}:{}:{}:x:x:x:x", hexGroup(&b[0]), hexGroup(&b[2]), hexGroup(&b[4]), hexGroup(&b[6]));
}

// For display only: arguments are joined without quoting, while the command itself runs from the
// separate list.
std::string commandLine(const std::string& program, const std::vector<std::string>& args) {
  std::string out = program;
  for (const auto& a : args) out += " " + a;
  return out;
}

}  // namespace

NetdiagOutputKind netdiagOutputKind(std::string_view program, const std::vector<std::string>& args) {
  if (program == "ip") return NetdiagOutputKind::hostAddresses;
  if (program == "resolvectl" && !args.empty() && args.front() == "status") return NetdiagOutputKind::resolvectlStatus;
  return NetdiagOutputKind::plain;
}

std::string lineSignature(std::string_view line) {
  static const regex::Regex digits("[0-9]+");
  static const regex::Regex space(R"(\s+)", {.unicodeClasses = true});
  const std::string numbered = digits.replaceAll(line, "#");
  const std::string spaced = space.replaceAll(numbered, " ");
  return std::string(text::trim(spaced));
}

// Walks the lines once and, at each position, looks for the block of one to six lines whose direct
// repeats cover the most lines. Comparison uses the signatures, but the output takes the original
// lines.
std::vector<std::string> collapseSimilarLines(const std::vector<std::string>& lines) {
  const std::size_t n = lines.size();
  std::vector<std::string> signatures;
  signatures.reserve(n);
  for (const auto& line : lines) signatures.push_back(lineSignature(line));
  const auto blocksAlike = [&](std::size_t a, std::size_t b, std::size_t l) {
    for (std::size_t k = 0; k < l; ++k)
      if (signatures[a + k] != signatures[b + k]) return false;
    return true;
  };

  std::vector<std::string> out;
  std::size_t j = 0;
  while (j < n) {
    std::size_t bestLength = 0;
    std::size_t bestRepeats = 0;
    for (std::size_t l = 1; l <= kLongestBlock; ++l) {
      std::size_t e = 1;
      while (j + l * (e + 1) <= n && blocksAlike(j + l * e, j, l)) ++e;
      // Candidates compete by lines covered, and a tie keeps the shorter block: eight similar
      // lines collapse as 8 x 1, not as 4 x 2.
      if (e >= static_cast<std::size_t>(kRepeatsToCollapse) && l * e > bestLength * bestRepeats) {
        bestLength = l;
        bestRepeats = e;
      }
    }
    if (bestLength == 0) {
      out.push_back(lines[j]);
      ++j;
      continue;
    }
    const std::size_t l = bestLength;
    const std::size_t e = bestRepeats;
    out.insert(out.end(), lines.begin() + static_cast<std::ptrdiff_t>(j),
               lines.begin() + static_cast<std::ptrdiff_t>(j + 2 * l));
    out.push_back(l == 1 ? fmt::format("  … {} more similar line(s) …", e - 3)
                         : fmt::format("  … {} more similar {}-line block(s) …", e - 3, l));
    const std::size_t last = j + (e - 1) * l;
    out.insert(out.end(), lines.begin() + static_cast<std::ptrdiff_t>(last),
               lines.begin() + static_cast<std::ptrdiff_t>(last + l));
    j += e * l;
  }
  return out;
}

// Puts the Global section first, then our own tunnel's link, then the other links, each group in
// its original order. Since long output is cut at the end, this keeps the sections that matter
// most from being lost.
std::vector<std::string> reorderResolvectlStatus(const std::vector<std::string>& lines) {
  static const regex::Regex header(R"(^(?:Global|Link \d+ \((.+)\))\s*$)");
  struct Section {
    std::optional<std::string> link;  // none for Global
    std::vector<std::string> lines;
  };
  std::vector<std::string> preamble;
  std::vector<Section> sections;
  // Remembers whether the input separated its sections with blank lines, so that the output does
  // the same. prepareNetdiagLines drops blank lines beforehand, so nothing is inserted on that
  // path.
  bool anyBlank = false;
  for (const auto& line : lines) {
    anyBlank = anyBlank || blank(line);
    if (const auto m = header.search(line)) {
      Section s;
      if (const auto name = m->group(1)) s.link = std::string(*name);
      s.lines.push_back(line);
      sections.push_back(std::move(s));
    } else if (sections.empty()) {
      preamble.push_back(line);
    } else {
      sections.back().lines.push_back(line);
    }
  }
  const auto ours = [](const Section& s) { return s.link && isOwnTunName(*s.link); };
  if (std::none_of(sections.begin(), sections.end(), ours)) return lines;

  // Holds pointers into sections, which must not grow or be reordered from here on.
  std::vector<const Section*> ordered;
  for (const auto& s : sections)
    if (!s.link) ordered.push_back(&s);
  for (const auto& s : sections)
    if (ours(s)) ordered.push_back(&s);
  for (const auto& s : sections)
    if (s.link && !ours(s)) ordered.push_back(&s);

  std::vector<std::string> out = preamble;
  for (std::size_t i = 0; i < ordered.size(); ++i) {
    if (i > 0 && anyBlank) out.emplace_back();
    // Trailing blank lines are removed from a copy, so the separator above is the only gap between
    // two sections.
    auto section = ordered[i]->lines;
    while (!section.empty() && blank(section.back())) section.pop_back();
    out.insert(out.end(), section.begin(), section.end());
  }
  return out;
}

std::string maskIpv6Addresses(std::string_view line) {
  if (line.find(':') == std::string_view::npos) return std::string(line);
  // The checks on both sides stop a match inside a longer word or dotted name. A following "/64"
  // is allowed and stays behind the masked address.
  static const regex::Regex candidate(
      R"((?<![0-9A-Za-z:.])(?:[0-9A-Fa-f]{0,4}:){2,7}[0-9A-Fa-f]{0,4}(?![0-9A-Za-z:.]))");
  return candidate.replaceAll(line, [](const regex::Match& m) {
    const std::string found(m.text());
    return maskedAddress(found).value_or(found);
  });
}

// Reordering comes first, because it needs the section headers that collapsing might remove.
// Masking comes last, so signatures are taken from the real addresses and only the lines that are
// kept get masked.
std::vector<std::string> filterNetdiagOutput(std::vector<std::string> lines, NetdiagOutputKind kind) {
  if (kind == NetdiagOutputKind::resolvectlStatus) lines = reorderResolvectlStatus(lines);
  lines = collapseSimilarLines(lines);
  if (kind == NetdiagOutputKind::hostAddresses) {
    for (auto& line : lines) line = maskIpv6Addresses(line);
  }
  return lines;
}

std::vector<std::string> prepareNetdiagLines(std::string_view text, NetdiagOutputKind kind) {
  static const regex::Regex lineBreak(R"(\r?\n)");
  std::vector<std::string> lines;
  for (const auto line : lineBreak.split(text)) {
    if (!blank(line)) lines.emplace_back(line);
  }
  lines = filterNetdiagOutput(std::move(lines), kind);
  // The limit applies after collapsing, so repeats do not use it up. The notice comes on top,
  // which makes the result at most one line longer than the limit.
  if (lines.size() > kNetdiagMaxLines) {
    const std::size_t dropped = lines.size() - kNetdiagMaxLines;
    lines.resize(kNetdiagMaxLines);
    lines.push_back(fmt::format("... {} more lines truncated", dropped));
  }
  return lines;
}

// Parameters are taken by value because the coroutine outlives the call expression and still needs
// them after it resumes.
async::Future<void> runNetdiagCommand(NetdiagHost host, std::string program, std::vector<std::string> args) {
  const std::string shown = commandLine(program, args);
  try {
    const NetdiagOutputKind kind = netdiagOutputKind(program, args);
    auto running = host.run(program, args, kCommandLimit);
    const RawProcessResult result = co_await running;
    // A result without an exit code is reported as a timeout; a non-zero code logs just the code,
    // not the output.
    if (!result.exitCode) {
      appLogWrite(kTag, fmt::format("$ {} -> timed out after {} s (killed)", shown, kCommandLimit.count()),
                  AppLogLevel::warning);
      co_return;
    }
    if (*result.exitCode != 0) {
      appLogWrite(kTag, fmt::format("$ {} -> exit {}", shown, *result.exitCode), AppLogLevel::warning);
      co_return;
    }
    // Prepared before the "$" line is written, so output that cannot be decoded leaves no heading
    // without content.
    const auto lines = prepareNetdiagLines(decodeCommandOutput(result.stdoutBytes), kind);
    appLogWrite(kTag, "$ " + shown);
    for (const auto& line : lines) appLogWrite(kTag, "  " + line);
  } catch (...) {
    appLogWrite(kTag, fmt::format("$ {} -> {}", shown, async::errorMessage(std::current_exception())),
                AppLogLevel::warning);
  }
}

void logInterfaceList(const NetdiagHost& host) {
  std::vector<net::NetworkInterface> interfaces;
  try {
    interfaces = host.listInterfaces();
  } catch (...) {
    appLogWrite(kTag, "interface list failed: " + async::errorMessage(std::current_exception()), AppLogLevel::warning);
    return;
  }
  appLogWrite(kTag, fmt::format("interfaces ({}):", interfaces.size()));
  for (const auto& i : interfaces) {
    // Addresses are joined first and masked in one pass; the comma and space between them still
    // let the pattern see each one separately.
    appLogWrite(kTag, fmt::format("  {}: {}", i.name, maskIpv6Addresses(fmt::format("{}", fmt::join(i.addresses, ", ")))));
  }
}

async::Future<void> runNetdiagDump(NetdiagHost host) {
  try {
    logInterfaceList(host);
    const std::vector<std::vector<std::string>> commands = {
        {"ip", "route"}, {"ip", "-6", "route"}, {"ip", "rule"}, {"ip", "-brief", "addr"}, {"resolvectl", "status"}};
    for (const auto& c : commands) {
      // The first element is the program and the rest its arguments, so no entry in the list may
      // be empty.
      auto running = runNetdiagCommand(host, c.front(), std::vector<std::string>(c.begin() + 1, c.end()));
      co_await running;
    }
    auto scanning = logCompetingSoftware(host.scanner);
    co_await scanning;
  } catch (...) {
    noteDropped(kTag, "take the connect snapshot", std::current_exception());
  }
}

// A smaller dump under a caller's label: just the routes and the resolver status, without
// interfaces, rules, addresses or the software scan.
async::Future<void> logNetdiagRoutes(std::string label, NetdiagHost host) {
  try {
    appLogWrite(kTag, "routes (" + label + "):");
    const std::vector<std::vector<std::string>> commands = {{"ip", "route"}, {"ip", "-6", "route"},
                                                            {"resolvectl", "status"}};
    for (const auto& c : commands) {
      auto running = runNetdiagCommand(host, c.front(), std::vector<std::string>(c.begin() + 1, c.end()));
      co_await running;
    }
  } catch (...) {
    noteDropped(kTag, "log the routes", std::current_exception());
  }
}

}  // namespace qv
