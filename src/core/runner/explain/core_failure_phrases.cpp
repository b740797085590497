/*
 * Matches the output lines of a failed core against an ordered phrase table and hands back the
 * winning row, from which the kind and the explanation are read. Both lookups go through
 * matchCoreFailurePhrase, which walks the lines outside and the rows inside, so an early line
 * outranks an early row. A row with a Windows code is also tried through a regex, built on first
 * use from the known system texts and kept behind a mutex. The table and the regexes live in
 * function-local statics, so the returned pointers and references stay valid while the program
 * runs.
 */
#include "core/runner/explain/core_failure_phrases.h"

#include <map>
#include <memory>
#include <mutex>

#include "platform/text/text.h"

namespace qv {
namespace {

const std::string kPortTaken =
    "a local port is already taken — another VPN client (or a previous copy of this one) is still running. Quit it "
    "and reconnect.";
const std::string kConfigRejected =
    "the core rejected the config it was given. The usual cause is a value from the advanced settings it cannot "
    "accept (fragmentation, noise, mux, a custom DNS) — check those, or put them back to their defaults. If it is "
    "rejected on the defaults too, send a bug report with the Core log attached.";

// Fragments of a system message in UTF-8; they are normalised and escaped before they become part
// of a pattern.
struct ErrorTexts {
  const char* english;
  const char* russian;
};

// Keyed by Windows error number. A code without an entry still gets a pattern, made of its "winapi
// error #" form alone.
const std::map<int, ErrorTexts>& knownErrorTexts() {
  static const std::map<int, ErrorTexts> texts = {
      {5, {"access is denied", "отказано в доступе"}},
      {183, {"cannot create a file when that file already exists", "так как он уже существует"}},
      {10048, {"only one usage of each socket address", "только одно использование адреса сокета"}},
      {10049, {"requested address is not valid in its context", "адрес для своего контекста неверен"}},
      {10051, {"socket operation was attempted to an unreachable network", "на сокете при отключенной сети"}},
  };
  return texts;
}

// The ASCII stop is one byte and the two wide ones are three bytes each in UTF-8, which is why the
// caller tries tails of exactly those widths.
bool isFullStop(std::string_view tail) { return tail == "." || tail == "。" || tail == "．"; }

// The first non-empty line without its trailing blanks and full stops, as a pattern; none
// when it is too short to be telling.
std::optional<std::string> normalisedAlternative(std::string_view message) {
  for (const auto piece : text::split(message, '\n')) {
    std::string_view line = text::trim(piece);
    // Each pass trims blanks and then removes at most one stop, so a mixed tail such as "denied.
    // ." is peeled down to "denied". The loop ends with the first pass that finds no stop.
    for (bool changed = true; changed && !line.empty();) {
      changed = false;
      line = text::trimRight(line);
      for (std::size_t width : {std::size_t{1}, std::size_t{3}}) {
        // The size check has to come first: on a line shorter than the width the subtraction would
        // wrap around and substr would throw.
        if (line.size() >= width && isFullStop(line.substr(line.size() - width))) {
          line.remove_suffix(width);
          changed = true;
          break;
        }
      }
    }
    // A line made only of blanks and stops is empty by now, and the next one is tried.
    if (line.empty()) continue;
    // Counted in code points, since a Cyrillic letter takes two bytes. Seven or fewer gives up on
    // the whole message, because so short a pattern would also hit unrelated lines.
    if (text::toCodePoints(line).size() <= 7) return std::nullopt;
    // Escaping comes before the letter classes are put in; the other way round, the brackets of
    // "[её]" would be escaped and match literally.
    std::string escaped = regex::escape(line);
    std::string out;
    for (const char32_t c : text::toCodePoints(escaped)) {
      // Russian text is written with either letter, so "неверен" must also find "неверён". The
      // capitals go into the same lower-case class and rely on the pattern being case-insensitive.
      if (c == U'е' || c == U'ё' || c == U'Е' || c == U'Ё') {
        out += "[её]";
      } else {
        text::appendUtf8(out, c);
      }
    }
    return out;
  }
  return std::nullopt;
}

}  // namespace

std::string_view toString(CoreFailureKind kind) {
  switch (kind) {
    case CoreFailureKind::portTaken: return "portTaken";
    case CoreFailureKind::wintun: return "wintun";
    case CoreFailureKind::accessDenied: return "accessDenied";
    case CoreFailureKind::notPermitted: return "notPermitted";
    case CoreFailureKind::permissionDenied: return "permissionDenied";
    case CoreFailureKind::bundledFileMissing: return "bundledFileMissing";
    case CoreFailureKind::configRejected: return "configRejected";
  }
  return "unknown";
}

std::size_t CoreFailurePhrase::hash() const { return hashFields<CoreFailurePhrase>(phrases, kind, explanation, windowsCode); }

std::string CoreFailurePhrase::toString() const {
  return DataString("CoreFailurePhrase")
      .field("phrases", phrases)
      .field("kind", kind)
      .field("explanation", explanation)
      .field("windowsCode", windowsCode)
      .str();
}

const std::vector<CoreFailurePhrase>& coreFailurePhrases() {
  using K = CoreFailureKind;
  // Row order decides when one line fits several rows: "wintun: access is denied" is reported as
  // wintun, because that row stands above the access one. Phrases must be lower case, as they are
  // searched for in a lowered line.
  static const std::vector<CoreFailurePhrase> table = {
      {{"only one usage of each socket address"}, K::portTaken, kPortTaken, 10048},
      {{"address already in use"}, K::portTaken, kPortTaken, std::nullopt},
      {{"wintun"},
       K::wintun,
       "the Windows TUN adapter could not be opened. Reconnect; if it persists, reboot to clear a stuck adapter, and "
       "check that no other VPN is holding one.",
       std::nullopt},
      {{"access is denied"},
       K::accessDenied,
       "the core was not allowed to create the TUN adapter. On Windows it needs the helper service or an elevated "
       "launch — reopen the app via right-click > \"Run as administrator\", or use Proxy mode, which needs neither.",
       5},
      {{"operation not permitted"},
       K::notPermitted,
       "the core was denied a privileged operation. On Windows it must run elevated. On Linux the bundled xray needs "
       "cap_net_admin, which the package grants on install (the .deb postinst and the .rpm %post both run setcap, and "
       "both re-run it on every upgrade because the package manager strips the capability when it reinstalls the "
       "binary). Seeing this on a packaged install means setcap did not take: check that the install directory is not "
       "on a nosuid mount, which makes the kernel ignore file capabilities, and that libcap2-bin / libcap is present. "
       "A build run straight out of build/linux never had the capability — grant it by hand after each build.",
       std::nullopt},
      {{"permission denied"},
       K::permissionDenied,
       "the core was denied access to a file or socket it needs. Check that the install directory is readable and not "
       "quarantined by antivirus.",
       std::nullopt},
      {{"failed to open geosite.dat"},
       K::bundledFileMissing,
       "the bundled geosite.dat is missing or unreadable (antivirus quarantine or a damaged install). Reinstall the "
       "app to restore it.",
       std::nullopt},
      {{"failed to open geoip.dat"},
       K::bundledFileMissing,
       "the bundled geoip.dat is missing or unreadable (antivirus quarantine or a damaged install). Reinstall the app "
       "to restore it.",
       std::nullopt},
      {{"failed to load config files"}, K::configRejected, kConfigRejected, std::nullopt},
      {{"failed to parse"}, K::configRejected, kConfigRejected, std::nullopt},
      {{"invalid config"}, K::configRejected, kConfigRejected, std::nullopt},
      {{"decode config"}, K::configRejected, kConfigRejected, std::nullopt},
  };
  return table;
}

// The reference is used after the lock is released. That holds because a filled slot is never
// replaced and each regex sits in its own heap object.
const regex::Regex& windowsErrorPattern(int code) {
  static std::mutex mutex;
  static std::map<int, std::unique_ptr<regex::Regex>> built;
  std::lock_guard lock(mutex);
  auto& slot = built[code];
  // If building the regex throws, the slot stays null and the next call for this code tries again.
  if (!slot) {
    std::vector<std::string> alternatives;
    if (const auto it = knownErrorTexts().find(code); it != knownErrorTexts().end()) {
      for (const char* message : {it->second.english, it->second.russian}) {
        if (auto alt = normalisedAlternative(message)) alternatives.push_back(*alt);
      }
    }
    // The lookahead keeps code 5 from matching "winapi error #55". This alternative is added for
    // every code, so the pattern is never empty; an empty one would match any line.
    alternatives.push_back("winapi error #" + std::to_string(code) + "(?![0-9])");
    std::string pattern;
    for (const auto& alt : alternatives) {
      if (!pattern.empty()) pattern += "|";
      pattern += alt;
    }
    // The option is needed because the matcher passes the line as the core wrote it, not the
    // lowered copy.
    slot = std::make_unique<regex::Regex>(pattern, regex::Options{.caseInsensitive = true});
  }
  return *slot;
}

// Null when no line fits any row. Given "failed to parse" and then "address already in use" as
// separate lines, the result is configRejected, although the port rows stand higher in the table.
const CoreFailurePhrase* matchCoreFailurePhrase(const std::vector<std::string>& lines) {
  const auto& table = coreFailurePhrases();
  for (const auto& line : lines) {
    // Lowering ASCII is enough here, since the table's phrases are all ASCII; Cyrillic texts are
    // left to the regex.
    const auto lower = text::toLowerAscii(line);
    for (const auto& row : table) {
      for (const auto& phrase : row.phrases) {
        if (lower.find(phrase) != std::string::npos) return &row;
      }
      // Reached only when the row's own phrases failed, so it adds the Russian text and the
      // numeric form of the same error.
      if (row.windowsCode) {
        // The catch sits inside the row loop, so a line that exhausts the match limit for one row
        // is still tried against the remaining rows.
        try {
          if (windowsErrorPattern(*row.windowsCode).contains(line)) return &row;
        } catch (const regex::MatchLimitError&) {
          // A line too hostile to search says nothing about the failure.
        }
      }
    }
  }
  return nullptr;
}

std::optional<CoreFailureKind> coreFailureKindOf(const std::vector<std::string>& lines) {
  if (const auto* row = matchCoreFailurePhrase(lines)) return row->kind;
  return std::nullopt;
}

std::optional<std::string> coreFailureExplanation(const std::vector<std::string>& lines) {
  if (const auto* row = matchCoreFailurePhrase(lines)) return row->explanation;
  return std::nullopt;
}

}  // namespace qv
