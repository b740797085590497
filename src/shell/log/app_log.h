#pragma once
// The tagged application log every subsystem writes to.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/async/stream.h"

namespace qv {

// Order as the store's callers know it; `critical` is stored as "error".
enum class AppLogLevel { error, critical, info, debug, verbose, warning };

struct AppLogEntry {
  std::string level;    // "error", "warning", "info", "debug"; empty for the clear marker
  std::string message;  // "[tag] message", redacted and escaped
  std::chrono::system_clock::time_point time;
  bool operator==(const AppLogEntry&) const = default;
};

// Never throws. debug and verbose lines are dropped.
void appLogWrite(std::string_view tag, std::string_view message, AppLogLevel level = AppLogLevel::info);
void appLogAppend(std::string_view level, std::string_view text);
void appLogAppendWarning(std::string_view text);

// The newest entries, oldest first.
std::vector<AppLogEntry> appLogLinesSnapshot();
std::uint64_t appLogAppendedCount();

// The broadcast stream of new entries; a listener sees only entries made after it subscribed.
async::Stream<AppLogEntry> appLogEntries();

// "<local time> [<level>] <message>", the line of the mirror file and of exports.
std::string appLogEntryText(const AppLogEntry& entry);
// Local time in ISO 8601 form, "2025-03-07T14:05:09.042", with three more digits when
// microseconds are set: one word, so a line's first word is its time stamp.
std::string logTimeText(std::chrono::system_clock::time_point time);
// UTF-8 bytes of a line as the mirrors count them.
std::uint64_t utf8Length(std::string_view text);

// Tests only: empties the store.
void resetAppLogForTests();

}  // namespace qv
