#pragma once
// The log sections at the end of a diagnostics report: the application's logs read from their
// files' ends (or from memory), the core engine's repetitive lines folded into counts, tails cut
// to a byte budget, and the sections written with the window each log covers.
//
//   auto mirror = co_await readCoreLogMirrorFuture;             // this run's "app-core.log"
//   auto merged = mergeMirrorWithRing(mirror, appLogLinesSnapshot());
//   CollapsedLog folded = co_await collapseCoreLogFuture;       // a worker past 262,144 units
//   auto shown = keepTailBytes(folded.text, 819'200, "core log");
//   writeCoreLogSection(out, shown, folded, shown != folded.text, std::nullopt);

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/async/future.h"
#include "shell/log/app_log.h"
#include "shell/log/record_log.h"

namespace qv {

class AppLogStore;

inline constexpr std::size_t kAppLogTailBytes = 196'608;
inline constexpr std::size_t kCoreLogMirrorBytes = 6'291'456;
inline constexpr std::size_t kPreviousRunTailBytes = 3'145'728;
inline constexpr std::size_t kCoreLogCutUnits = 6'225'920;
inline constexpr std::size_t kTimestampWindowUnits = 8'192;
inline constexpr std::size_t kCollapseWorkerUnits = 262'144;
inline constexpr int kReportKeepPerPattern = 20;
inline constexpr int kReportPatternSummaries = 15;
inline constexpr int kInlineKeepPerPattern = 3;
inline constexpr int kInlinePatternSummaries = 3;
inline constexpr std::size_t kInlineAppLogRecords = 40;
inline constexpr std::size_t kInlineCoreLogLines = 120;
inline constexpr auto kShortWindow = std::chrono::seconds(120);
inline constexpr std::string_view kPreviousRunLogName = "app-core.prev.log";

// Microseconds: the finest step the log lines carry.
using LogTime = std::chrono::time_point<std::chrono::system_clock, std::chrono::microseconds>;

struct CollapsedLog {
  int collapsedCount = 0;
  std::vector<std::string> patternSummaries;
  std::string text;
  bool operator==(const CollapsedLog&) const = default;
};

struct PatternTally {
  int count = 0;
  std::optional<std::string> firstClock;
  std::optional<std::string> lastClock;
};

// ---- reading ----

// The text of the file's last `bytes` bytes (malformed UTF-8 replaced), from a whole line when
// the read began past the start. Throws std::filesystem::filesystem_error when it cannot read.
std::string readFileTail(const std::filesystem::path& file, std::size_t bytes);
// This run's on-disk core log: the mirror's tail, after the tail of its ".1" when the mirror is
// below 6 MiB. None without a mirror path, when empty, or on any failure.
async::Future<std::optional<std::string>> readCoreLogMirror(AppLogStore& store);
// The tail of "app.log"; none without a mirror path, when missing or empty, or on failure.
async::Future<std::optional<std::string>> readRecordLogTail(RecordLog& log, std::size_t bytes = kAppLogTailBytes);
// Every record held in memory in its line form, one a line, trimmed at its end.
std::string recordLogMemoryText(const RecordLog& log);
// The mirror with the ring's entries newer than its last time stamp appended; the ring alone
// without a mirror; none when both are empty.
std::optional<std::string> mergeMirrorWithRing(const std::optional<std::string>& mirror,
                                               const std::vector<AppLogEntry>& ring);
std::string inMemoryCoreLogNote(bool mirrorPathWasSet);

struct PreviousRunLog {
  std::optional<std::string> error;  // the error's kind tag when something beyond the read failed
  std::optional<CollapsedLog> log;   // none when the file is missing, empty or unreadable
};
// "app-core.prev.log" in the logs folder, folded. `logsDir` may throw (the folder cannot be made).
async::Future<PreviousRunLog> readPreviousRunCoreLog(std::function<std::filesystem::path()> logsDir);

// ---- time stamps ----

// The line's first word as an ISO 8601 time; none when it does not parse.
std::optional<LogTime> lineTimestamp(std::string_view line);
std::optional<LogTime> firstTimestampIn(std::string_view text);
std::optional<LogTime> lastTimestampIn(std::string_view text);
// "HH:MM:SS" of the time as the line wrote it (local).
std::string clockText(LogTime time);

// ---- folding and cutting ----

// The core's own text of an engine line with its time stamp, connection ids and ports folded;
// none for a line that is not the core's.
std::optional<std::string> enginePatternKey(std::string_view line);
CollapsedLog collapseRepetitiveLines(std::string_view text, int keep, int patterns = kReportPatternSummaries);
// With K 20, in a worker from 262,144 UTF-16 units on; only the result comes back.
async::Future<CollapsedLog> collapseCoreLog(std::string text);
// The last `bytes` bytes from a line start with a marker line, or the text unchanged.
std::string keepTailBytes(std::string_view text, std::size_t bytes, std::string_view label);

// ---- writing ----

void writeAppLogSection(std::string& out, std::string_view appLogText);
void writeCoreLogSection(std::string& out, std::string_view shownText, const CollapsedLog& log, bool cutBySize,
                         const std::optional<std::string>& inMemoryNote);
std::string renderPreviousRunSection(const CollapsedLog& log, std::size_t bytes);
std::string coreLogWindowLine(std::size_t lineCount, std::optional<LogTime> first, std::optional<LogTime> last,
                              bool cutBySize);
void writeAppLogTail(std::string& out, const std::vector<LogRecord>& records);
void writeCoreLogTail(std::string& out, const std::vector<AppLogEntry>& ring);

// The process environment; empty when it cannot be read.
std::map<std::string, std::string> environmentOrEmpty();

}  // namespace qv
