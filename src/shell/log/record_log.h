#pragma once
// The record log: level-tagged records (uncaught errors with their stack traces among them),
// the newest 1000 kept in memory and mirrored one line per record to "app.log".

#include <chrono>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/async/async.h"
#include "platform/json/data_class.h"
#include "shell/log/app_log.h"
#include "shell/log/log_sink.h"

namespace qv {

inline constexpr std::size_t kRecordHistoryLimit = 1000;
inline constexpr std::uint64_t kRecordMirrorCap = 4ull * 1024 * 1024;

struct LogRecord {
  std::chrono::system_clock::time_point time;
  std::optional<std::string> message;
  std::optional<AppLogLevel> level;
  std::optional<std::string> error;       // the error object's text
  std::optional<std::string> stackTrace;  // its trace, as text
  bool operator==(const LogRecord&) const = default;
  std::size_t hash() const;
  std::string toString() const;
};

// "error", "critical", "info", "debug", "verbose", "warning".
std::string levelName(AppLogLevel level);
inline std::string toString(AppLogLevel level) { return levelName(level); }
// The record's file line (not escaped: a message with line breaks spans several lines).
std::string recordLogLine(const LogRecord& record);

class RecordLog {
 public:
  RecordLog();
  RecordLog(const RecordLog&) = delete;
  RecordLog& operator=(const RecordLog&) = delete;

  // Logs a record; its texts are redacted at rest first. Never throws.
  void log(AppLogLevel level, std::string_view message);
  // Hands over an error with its stack trace (the uncaught-error hooks).
  void handleError(std::string_view errorText, std::string_view stackTrace,
                   std::optional<std::string_view> message = std::nullopt);
  void add(LogRecord record);

  std::vector<LogRecord> history() const { return {history_.begin(), history_.end()}; }
  async::Stream<LogRecord> records() const { return stream_.stream(); }

  async::Future<void> attachMirror(std::filesystem::path path);
  // Empties the history and "app.log".
  async::Future<void> clear();
  // Bounded like the application log's: records of the last seconds must reach the file.
  async::Future<void> flushForExit(async::Duration budget = std::chrono::milliseconds(300));
  async::Future<void> detachMirror();

  void setSinkOpener(LogSinkOpener opener) { opener_ = std::move(opener); }
  std::optional<std::filesystem::path> mirrorPath() const { return path_; }
  bool mirrorActive() const { return sink_ != nullptr; }
  // Flushes the open sink for a reader of "app.log" and waits; a failing flush is ignored, and
  // while one runs another returns at once.
  async::Future<void> flushForReader();
  bool readerFlushRunning() const { return readerFlush_; }

 private:
  void stopMirror();
  void writeRecord(const LogRecord& record);

  std::deque<LogRecord> history_;
  async::StreamController<LogRecord> stream_ = async::StreamController<LogRecord>::broadcast();
  std::shared_ptr<LogSink> sink_;
  async::Subscription subscription_;
  std::optional<std::filesystem::path> path_;
  std::uint64_t bytesWritten_ = 0;
  bool flushing_ = false;
  bool readerFlush_ = false;
  async::Timer flushTimer_;
  LogSinkOpener opener_;
  async::AliveToken alive_;
};

RecordLog& recordLog();

}  // namespace qv

QV_DATA_CLASS_HASH(qv::LogRecord);
