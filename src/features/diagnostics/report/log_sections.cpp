/*
 * Reads the app and core logs, folds repeated engine lines, cuts text to a byte budget and writes
 * it as report sections. The mirror readers flush their store before opening its file and answer
 * nullopt when there is nothing to show; a mirror can then be topped up from the in-memory ring.
 * Folding yields a CollapsedLog whose text may be cut later, while its counts go on describing the
 * whole log. Lines pass through redactForExport only when a section is written, so whatever the
 * readers, the merge and the folding return is still unredacted.
 */
#include "features/diagnostics/report/log_sections.h"

#include <algorithm>
#include <fstream>
#include <system_error>

#include <fmt/format.h>

#include "platform/async/worker.h"
#include "platform/regex/regex.h"
#include "platform/text/civil_time.h"
#include "platform/text/text.h"
#include "service/errors/error_kind_tag.h"
#include "service/models/common/api_time.h"
#include "shell/log/app_log_store.h"
#include "shell/log/best_effort.h"
#include "shell/log/redaction.h"

extern char** environ;

namespace qv {

namespace {

// Stands in for the app log in both the full section and the short tail, so a reader doesn't take
// an empty section for a failed read.
constexpr std::string_view kEmptyByDesign =
    "(empty by design — app-side logging is off in release builds; everything tunnel-related is in the core log "
    "below)";
constexpr std::string_view kNoCoreLog = "(no core log — engine never started this session)";

std::string_view trimEnd(std::string_view text) { return text::trimRight(text); }

// Lines split at "\n", "\r\n" or "\r".
std::vector<std::string_view> splitAnyBreak(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\n' && text[i] != '\r') continue;
    lines.push_back(text.substr(start, i - start));
    // Steps over the "\n" of a "\r\n" pair; otherwise "a\r\nb" would give an empty line between
    // "a" and "b".
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    start = i + 1;
  }
  // Whatever follows the last break is a line too, so the result has at least one element, an
  // empty one for empty text. The views point into `text`, which must outlive them.
  lines.push_back(text.substr(start));
  return lines;
}

std::vector<std::string_view> nonBlankLines(std::string_view text) {
  std::vector<std::string_view> kept;
  for (auto line : splitAnyBreak(text)) {
    // Trimming serves only the test; the line is kept with its indentation.
    if (!text::trim(line).empty()) kept.push_back(line);
  }
  return kept;
}

// The lines of the first (or last) window of `units` UTF-16 units, walked from that end.
std::optional<LogTime> searchTimestamp(std::string_view text, bool fromTop) {
  // Lines without a stamp, such as continuation lines, are skipped until one parses.
  auto walk = [fromTop](std::string_view part) -> std::optional<LogTime> {
    const auto lines = text::split(part, '\n');
    if (fromTop) {
      for (auto line : lines)
        if (auto t = lineTimestamp(line)) return t;
    } else {
      for (auto it = lines.rbegin(); it != lines.rend(); ++it)
        if (auto t = lineTimestamp(*it)) return t;
    }
    return std::nullopt;
  };
  const auto units = text::utf16Length(text);
  if (units <= kTimestampWindowUnits) return walk(text);
  // Searching one window first spares splitting a log of megabytes when a stamp is near the end in
  // question. The whole text is walked only if the window holds none.
  const auto window = fromTop ? text::cutToUtf16(text, kTimestampWindowUnits)
                              : text::utf16Substring(text, units - kTimestampWindowUnits, units);
  if (auto found = walk(window)) return found;
  return walk(text);
}

std::string spanText(std::chrono::seconds span) {
  const auto s = span.count();
  if (s < 60) return fmt::format("{}s", s);
  // Minutes are the largest unit: 125 gives "2m 5s" and 7,200 gives "120m 0s".
  return fmt::format("{}m {}s", s / 60, s % 60);
}

// Shared by the core log sections. `lines` are those left after any cut, while the counts in `log`
// cover everything that was folded; `keep` must be the figure used for that folding, as it is
// quoted in the text.
void writeLogLines(std::string& out, const std::vector<std::string_view>& lines, const CollapsedLog& log,
                   std::optional<LogTime> first, std::optional<LogTime> last, int keep, bool cutBySize) {
  out += coreLogWindowLine(lines.size(), first, last, cutBySize);
  out += '\n';
  if (log.collapsedCount >= 1) {
    out += fmt::format(
        "[collapsed] {} repetitive engine line(s) counted instead of shown — first {} of each pattern are kept in "
        "place:\n",
        log.collapsedCount, keep);
    for (const auto& summary : log.patternSummaries) {
      // Summaries need redacting as well: a pattern key masks times, ids and ports but still holds
      // host names.
      out += redactForExport(summary);
      out += '\n';
    }
  }
  for (auto line : lines) {
    out += redactForExport(line);
    out += '\n';
  }
}

bool isRegularFile(const std::filesystem::path& path) {
  std::error_code ec;
  // Tests only that something exists at the path, whatever its kind; a failed lookup counts as
  // absent instead of throwing.
  return std::filesystem::exists(path, ec) && !ec;
}

}  // namespace

// ---- reading ----

std::string readFileTail(const std::filesystem::path& file, std::size_t bytes) {
  // Binary mode keeps the offsets below equal to bytes on disk.
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    throw std::filesystem::filesystem_error("cannot open the file", file,
                                            std::make_error_code(std::errc::no_such_file_or_directory));
  }
  in.seekg(0, std::ios::end);
  // tellg gives -1 on failure, which the clamp turns into a length of 0 instead of a huge unsigned
  // number.
  const auto length = static_cast<std::size_t>(std::max<std::streamoff>(0, in.tellg()));
  const std::size_t from = length > bytes ? length - bytes : 0;
  in.seekg(static_cast<std::streamoff>(from), std::ios::beg);
  std::string raw(length - from, '\0');
  in.read(raw.data(), static_cast<std::streamsize>(raw.size()));
  if (in.bad()) {
    throw std::filesystem::filesystem_error("cannot read the file", file, std::make_error_code(std::errc::io_error));
  }
  // The file may have become shorter since it was measured; without this the unread rest would
  // stay in the text as NULs.
  raw.resize(static_cast<std::size_t>(in.gcount()));
  // The tail can begin in the middle of a character, so decoding has to tolerate broken UTF-8.
  auto text = text::decodeUtf8Lossy(raw);
  // A tail normally starts inside a line, so everything through the first break is dropped: the
  // last 6 bytes of "ab\ncdef\nhi\n" are "ef\nhi\n" and become "hi\n". A tail without a break is
  // kept whole.
  if (from > 0) {
    const auto cut = text.find('\n');
    if (cut != std::string::npos) text.erase(0, cut + 1);
  }
  return text;
}

async::Future<std::optional<std::string>> readCoreLogMirror(AppLogStore& store) {
  const auto path = store.mirrorPath();
  if (!path) co_return std::nullopt;
  // Lines still buffered must reach the disk before the size is taken, or the newest ones would be
  // missing.
  auto flushing = store.flushForReader();
  co_await flushing;
  try {
    std::error_code ec;
    const auto size = std::filesystem::exists(*path, ec) ? std::filesystem::file_size(*path) : 0;
    std::string text;
    const std::filesystem::path rotated(path->string() + ".1");
    // The rotated file holds the older lines, so it goes first and fills only what the current
    // file leaves of the budget. If the current file takes a quarter, up to three quarters come
    // from the rotated one.
    if (size < kCoreLogMirrorBytes && isRegularFile(rotated)) {
      text += readFileTail(rotated, kCoreLogMirrorBytes - static_cast<std::size_t>(size));
    }
    if (size > 0) text += readFileTail(*path, kCoreLogMirrorBytes);
    // An empty file is reported like a missing one, so the caller has a single case for falling
    // back to memory.
    if (text.empty()) co_return std::nullopt;
    co_return text;
  } catch (...) {
    // A log that can't be read must not stop the report: the error is noted and the caller sees no
    // mirror.
    noteDropped("diagnostics", "read the core log mirror", std::current_exception());
    co_return std::nullopt;
  }
}

async::Future<std::optional<std::string>> readRecordLogTail(RecordLog& log, std::size_t bytes) {
  const auto path = log.mirrorPath();
  if (!path) co_return std::nullopt;
  auto flushing = log.flushForReader();
  co_await flushing;
  try {
    // Only the current file is read here; no rotated one is joined on, unlike in
    // readCoreLogMirror.
    if (!isRegularFile(*path)) co_return std::nullopt;
    auto text = readFileTail(*path, bytes);
    if (text.empty()) co_return std::nullopt;
    co_return text;
  } catch (...) {
    noteDropped("diagnostics", "read the app log's tail", std::current_exception());
    co_return std::nullopt;
  }
}

std::string recordLogMemoryText(const RecordLog& log) {
  std::string text;
  for (const auto& record : log.history()) {
    text += recordLogLine(record);
    text += '\n';
  }
  return std::string(trimEnd(text));
}

std::optional<std::string> mergeMirrorWithRing(const std::optional<std::string>& mirror,
                                               const std::vector<AppLogEntry>& ring) {
  // Without a mirror the ring is the whole log, and only an empty ring gives nullopt.
  if (!mirror || mirror->empty()) {
    std::string text;
    for (const auto& entry : ring) {
      text += appLogEntryText(entry);
      text += '\n';
    }
    auto trimmed = std::string(trimEnd(text));
    if (ring.empty()) return std::nullopt;
    return trimmed;
  }
  const auto last = lastTimestampIn(*mirror);
  // With no stamp in the mirror there is no telling which ring entries it already holds, so
  // nothing is added rather than risk doubled lines.
  if (!last) return mirror;
  std::vector<const AppLogEntry*> fresher;
  for (const auto& entry : ring) {
    // The line shows microseconds at most; finer digits would make its own entry look newer.
    if (std::chrono::floor<std::chrono::microseconds>(entry.time) > *last) fresher.push_back(&entry);
  }
  if (fresher.empty()) return mirror;
  std::string text(trimEnd(*mirror));
  // The seam gets its own line; it lacks the engine line's form, so a later folding leaves it in
  // place.
  text += fmt::format("\n[core-log] the on-disk mirror ends before the in-memory ring — appending {} fresher line(s) "
                      "from the ring\n",
                      fresher.size());
  for (const auto* entry : fresher) {
    text += appLogEntryText(*entry);
    text += '\n';
  }
  return std::string(trimEnd(text));
}

std::string inMemoryCoreLogNote(bool mirrorPathWasSet) {
  return fmt::format("(read from memory: {} — only the newest lines of this run, nothing from before a restart or a "
                     "crash)",
                     mirrorPathWasSet ? "the on-disk mirror is missing or could not be read"
                                      : "no on-disk mirror was attached this run");
}

// Three outcomes: an empty PreviousRunLog when there is no usable text, a folded log, or an error
// tag when finding the folder or the folding fails.
async::Future<PreviousRunLog> readPreviousRunCoreLog(std::function<std::filesystem::path()> logsDir) {
  std::optional<std::string> text;
  try {
    const auto file = std::filesystem::path(logsDir().string() + "/" + std::string(kPreviousRunLogName));
    try {
      if (isRegularFile(file)) text = readFileTail(file, kPreviousRunTailBytes);
    } catch (...) {
      // A failed read is noted and then handled as no log; it does not reach the outer handler and
      // so gives no error tag.
      noteDropped("diagnostics", "read the previous run's core log", std::current_exception());
      text.reset();
    }
    if (!text || text->empty()) co_return PreviousRunLog{};
    auto folding = collapseCoreLog(std::move(*text));
    auto folded = co_await folding;
    co_return PreviousRunLog{std::nullopt, std::move(folded)};
  } catch (...) {
    co_return PreviousRunLog{errorKindTag(std::current_exception()), std::nullopt};
  }
}

// ---- time stamps ----

std::optional<LogTime> lineTimestamp(std::string_view line) {
  const auto trimmed = text::trim(line);
  if (trimmed.empty()) return std::nullopt;
  // Only the first word is parsed, so in "2025-03-07T10:00:00.000 [info] ..." the stamp ends at
  // the first blank, and a time further along the line is ignored.
  const auto blank = trimmed.find_first_of(" \t");
  const auto word = blank == std::string_view::npos ? trimmed : trimmed.substr(0, blank);
  const auto parsed = parseIso8601(word);
  if (!parsed) return std::nullopt;
  return LogTime(parsed->time_since_epoch());
}

std::optional<LogTime> firstTimestampIn(std::string_view text) { return searchTimestamp(text, true); }
std::optional<LogTime> lastTimestampIn(std::string_view text) { return searchTimestamp(text, false); }

std::string clockText(LogTime time) {
  // Prints the time of day in the machine's local zone, without date or fraction. A time that
  // can't be converted falls back to a default CivilTime instead of failing.
  const auto t = text::civilTimeOf(std::chrono::time_point_cast<std::chrono::system_clock::duration>(time),
                                   text::TimeZone::local)
                     .value_or(text::CivilTime{});
  return fmt::format("{:02}:{:02}:{:02}", t.hour, t.minute, t.second);
}

// ---- folding and cutting ----

std::optional<std::string> enginePatternKey(std::string_view line) {
  static const regex::Regex engineLine(R"X(^\S+ \[\w+\] \[xray\] (.*)$)X");
  static const regex::Regex coreTime(R"X(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d(?:\.\d+)?\s*)X");
  static const regex::Regex connectionId(R"X(\[\d{4,}\])X");
  // The lookahead keeps a middle group of an IPv6 address from being taken for a port: in
  // "2001:1234:abcd" the ":1234" is followed by a colon and stays.
  static const regex::Regex port(R"X((?<=[\w\]]):\d{1,5}(?![\w.:]))X");
  const auto match = engineLine.fullMatch(line);
  // No key means the line is not the engine's, and collapseRepetitiveLines then shows it however
  // often it repeats.
  if (!match) return std::nullopt;
  const std::string own((*match)[1]);
  const auto withoutTime = coreTime.replaceAll(own, std::string_view(""));
  const auto withoutIds = connectionId.replaceAll(withoutTime, std::string_view("[#]"));
  return port.replaceAll(withoutIds, std::string_view(":#"));
}

// With `keep` 2 and five lines of one pattern, two are kept, the third is replaced by the notice
// and the last two vanish; collapsedCount is 3 and the summary says "3 more of".
CollapsedLog collapseRepetitiveLines(std::string_view text, int keep, int patterns) {
  CollapsedLog result;
  std::vector<std::pair<std::string, PatternTally>> tallies;  // in the order first seen
  std::map<std::string, std::size_t> index;
  std::string out;
  for (auto line : text::split(text, '\n')) {
    auto key = enginePatternKey(line);
    if (!key) {
      out += line;
      out += '\n';
      continue;
    }
    // The map stores the position the new tally is about to take, so the emplace_back must follow
    // at once. The reference taken after it stays valid for this round, as the vector grows no
    // further in it.
    auto [it, fresh] = index.try_emplace(*key, tallies.size());
    if (fresh) tallies.emplace_back(*key, PatternTally{});
    auto& tally = tallies[it->second].second;
    ++tally.count;
    std::optional<std::string> clock;
    if (auto stamp = lineTimestamp(line)) clock = clockText(*stamp);
    // The clocks cover all lines of the pattern, kept ones included, and a line without a stamp
    // leaves them as they are.
    if (!tally.firstClock) tally.firstClock = clock;
    if (clock) tally.lastClock = clock;
    if (tally.count <= keep) {
      out += line;
      out += '\n';
    } else if (tally.count == keep + 1) {
      out += "[collapsed] from here on, lines like the one above are counted, not shown — see the summary at the top "
             "of this section\n";
      ++result.collapsedCount;
    } else {
      ++result.collapsedCount;
    }
  }
  // Pointers into `tallies` are fine from here on because nothing is added to it any more.
  std::vector<const std::pair<std::string, PatternTally>*> qualified;
  for (const auto& t : tallies)
    if (t.second.count > keep) qualified.push_back(&t);
  // Largest counts first; the stable sort leaves equal counts in the order they first appeared.
  std::stable_sort(qualified.begin(), qualified.end(),
                   [](const auto* a, const auto* b) { return a->second.count > b->second.count; });
  // A negative `patterns` counts as 0, which leaves only the closing line with the number of
  // patterns.
  const auto shown = std::min<std::size_t>(qualified.size(), static_cast<std::size_t>(std::max(0, patterns)));
  for (std::size_t i = 0; i < shown; ++i) {
    const auto& [pattern, tally] = *qualified[i];
    std::string window = "time unknown";
    if (tally.firstClock) {
      window = tally.lastClock && *tally.lastClock != *tally.firstClock ? *tally.firstClock + " → " + *tally.lastClock
                                                                        : *tally.firstClock;
    }
    // Cut by code points, so a long pattern never ends in half a character.
    const auto codePoints = text::toCodePoints(pattern);
    const auto shownPattern =
        codePoints.size() > 200 ? text::fromCodePoints(std::u32string_view(codePoints).substr(0, 200)) + "…" : pattern;
    result.patternSummaries.push_back(fmt::format("  {} more of ({}): {}", tally.count - keep, window, shownPattern));
  }
  if (qualified.size() > shown) {
    result.patternSummaries.push_back(fmt::format("  … and {} more pattern(s)", qualified.size() - shown));
  }
  result.text = std::string(trimEnd(out));
  return result;
}

async::Future<CollapsedLog> collapseCoreLog(std::string text) {
  if (text::utf16Length(text) < kCollapseWorkerUnits) co_return collapseRepetitiveLines(text, kReportKeepPerPattern);
  // The text moves into the closure, so the worker owns its copy and shares nothing with the
  // calling coroutine. Shorter logs are folded in place.
  auto folding = async::runInWorker(
      [copy = std::move(text)] { return collapseRepetitiveLines(copy, kReportKeepPerPattern); });
  co_return co_await folding;
}

// The label line comes on top of `bytes`, so a cut result can be longer than the budget. Text that
// already fits returns unchanged, without a label.
std::string keepTailBytes(std::string_view text, std::size_t bytes, std::string_view label) {
  // UTF-8 here is what the budget counts, so the longest fitting tail starts at the first
  // character boundary at or after size − N.
  if (text.size() <= bytes) return std::string(text);
  std::size_t start = text.size() - bytes;
  while (start < text.size() && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) ++start;
  // Starts at a full line where there is one: in "aé\nbc" with 4 bytes, the start moves from
  // inside "é" to the break and then to "bc". Without a later break the partial line is kept.
  const auto breakAt = text.find('\n', start);
  if (breakAt != std::string_view::npos) start = breakAt + 1;
  return fmt::format("[... earlier {} truncated — showing last {} KB ...]\n", label, bytes / 1024) +
         std::string(text.substr(start));
}

// ---- writing ----

void writeAppLogSection(std::string& out, std::string_view appLogText) {
  out += "\n--- app-log (full, redacted) ---\n";
  bool wrote = false;
  for (auto line : splitAnyBreak(appLogText)) {
    if (text::trim(line).empty()) continue;
    out += redactForExport(line);
    out += '\n';
    wrote = true;
  }
  // Blank lines don't count, so a log made only of them gets the explanation too.
  if (!wrote) {
    out += kEmptyByDesign;
    out += '\n';
  }
}

// `shownText` may be a cut of `log.text`: lines and times come from the former, the folding
// summary from the latter.
void writeCoreLogSection(std::string& out, std::string_view shownText, const CollapsedLog& log, bool cutBySize,
                         const std::optional<std::string>& inMemoryNote) {
  if (inMemoryNote) {
    out += "\n--- core-log (in-memory ring, redacted) ---\n";
    out += *inMemoryNote;
    out += '\n';
  } else {
    out += "\n--- core-log (on-disk session, redacted) ---\n";
  }
  const auto lines = nonBlankLines(shownText);
  if (lines.empty()) {
    out += kNoCoreLog;
    out += '\n';
    return;
  }
  writeLogLines(out, lines, log, firstTimestampIn(shownText), lastTimestampIn(shownText), kReportKeepPerPattern,
                cutBySize);
}

std::string renderPreviousRunSection(const CollapsedLog& log, std::size_t bytes) {
  const auto shown = keepTailBytes(log.text, bytes, "previous run");
  // keepTailBytes puts a label in front whenever it cuts, so any difference means a cut.
  const bool cut = shown != log.text;
  std::string out = "\n--- core-log of the PREVIOUS app run (before the last launch, redacted) ---\n";
  writeLogLines(out, nonBlankLines(shown), log, firstTimestampIn(shown), lastTimestampIn(shown), kReportKeepPerPattern,
                cut);
  return out;
}

std::string coreLogWindowLine(std::size_t lineCount, std::optional<LogTime> first, std::optional<LogTime> last,
                              bool cutBySize) {
  auto line = fmt::format("[core-log] {} line(s)", lineCount);
  // Missing or reversed stamps end the line here, so neither of the notes below appears without a
  // known window.
  if (!first || !last || *last < *first) return line + " — window unknown (no parseable timestamps)";
  const auto span = std::chrono::floor<std::chrono::seconds>(*last - *first);
  const auto from = clockText(*first);
  line += fmt::format(", {} → {} ({})", from, clockText(*last), spanText(span));
  // Tested before the short window: after a cut, a short span says nothing about how long the run
  // lasted.
  if (cutBySize) {
    line += fmt::format(" — CUT BY SIZE: the run started earlier; everything before {} was dropped to fit the upload "
                        "limit.",
                        from);
  } else if (span < kShortWindow) {
    line += fmt::format(" — SHORT WINDOW: the mirror restarts at every app launch, so this covers only the first {} "
                        "of this run. Anything the user did not reproduce inside it is absent here because it was "
                        "never captured, not because it failed.",
                        spanText(span));
  }
  return line;
}

void writeAppLogTail(std::string& out, const std::vector<LogRecord>& records) {
  out += fmt::format("\n--- last {} app-log lines (redacted) ---\n", kInlineAppLogRecords);
  if (records.empty()) {
    out += kEmptyByDesign;
    out += '\n';
    return;
  }
  // The size is compared first because the unsigned subtraction would wrap around for fewer
  // records than the limit.
  const auto from = records.size() > kInlineAppLogRecords ? records.size() - kInlineAppLogRecords : 0;
  for (std::size_t i = from; i < records.size(); ++i) {
    out += redactForExport(recordLogLine(records[i]));
    out += '\n';
  }
}

void writeCoreLogTail(std::string& out, const std::vector<AppLogEntry>& ring) {
  out += fmt::format("\n--- last {} core-log lines (redacted) ---\n", kInlineCoreLogLines);
  if (ring.empty()) {
    out += kNoCoreLog;
    out += '\n';
    return;
  }
  std::string joined;
  for (std::size_t i = 0; i < ring.size(); ++i) {
    if (i) joined += '\n';
    joined += appLogEntryText(ring[i]);
  }
  // Folding the whole ring before taking the last lines keeps a burst of repeats from filling the
  // few places there are.
  const auto folded = collapseRepetitiveLines(joined, kInlineKeepPerPattern, kInlinePatternSummaries);
  // These are views into `folded.text`, so `folded` has to stay alive and unchanged until the
  // lines are written.
  auto lines = text::split(folded.text, '\n');
  if (lines.size() > kInlineCoreLogLines) lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(kInlineCoreLogLines));
  const auto first = firstTimestampIn(fmt::format("{}", fmt::join(lines, "\n")));
  // The newest entry may have been folded away, so the end of the window comes from the ring and
  // not from the shown lines. It is floored to microseconds, the finest the log text shows.
  const auto last = LogTime(std::chrono::floor<std::chrono::microseconds>(ring.back().time).time_since_epoch());
  writeLogLines(out, lines, folded, first, last, kInlineKeepPerPattern, false);
}

std::map<std::string, std::string> environmentOrEmpty() {
  std::map<std::string, std::string> vars;
  // The pointer can be null, for instance after clearenv, and then the map is empty.
  if (!environ) return vars;
  for (char** entry = environ; *entry; ++entry) {
    const std::string_view pair(*entry);
    // Splits at the first "=", so "A=b=c" gives A the value "b=c". An entry without one is
    // skipped, and of repeated names emplace keeps the first.
    const auto eq = pair.find('=');
    if (eq == std::string_view::npos) continue;
    vars.emplace(std::string(pair.substr(0, eq)), std::string(pair.substr(eq + 1)));
  }
  return vars;
}

}  // namespace qv
