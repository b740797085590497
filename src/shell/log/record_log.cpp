/*
 * Keeps log records in a bounded history, publishes them on a stream and mirrors them as redacted
 * lines to a sink. log and handleError redact their texts and pass the record to add, which stores
 * it, writes its line if a sink is open and then publishes it. attachMirror opens the sink and
 * starts the timer that flushes it; a failed write or flush, or passing the size cap, ends the
 * mirror through stopMirror. path_ outlives that stop, so clear can open the file again.
 */
#include "shell/log/record_log.h"

#include "platform/text/text.h"
#include "shell/log/redaction.h"

namespace qv {

std::size_t LogRecord::hash() const { return hashFields<LogRecord>(time, message, level, error, stackTrace); }

std::string LogRecord::toString() const {
  return DataString("LogRecord")
      .field("time", time)
      .field("message", message)
      .field("level", level)
      .field("error", error)
      .field("stackTrace", stackTrace)
      .str();
}

std::string levelName(AppLogLevel level) {
  switch (level) {
    case AppLogLevel::error: return "error";
    case AppLogLevel::critical: return "critical";
    case AppLogLevel::info: return "info";
    case AppLogLevel::debug: return "debug";
    case AppLogLevel::verbose: return "verbose";
    case AppLogLevel::warning: return "warning";
  }
  return "info";
}

std::string recordLogLine(const LogRecord& record) {
  // Without a level, a record with an error counts as error and another as info. handleError
  // relies on this, as it sets no level.
  std::string name = record.level ? levelName(*record.level) : (record.error ? "error" : "info");
  std::string line = logTimeText(record.time) + " [" + name + "] ";
  if (record.message) {
    line += *record.message;
  } else if (record.error) {
    line += *record.error;
  }
  if (record.message && record.error) line += " | error: " + *record.error;
  if (record.error && record.stackTrace) {
    std::optional<std::string> frame;
    // Takes the first line of the trace that is not blank, cut to 160 UTF-16 units: a frame of 200
    // letters gives 160 of them and an ellipsis.
    for (auto raw : text::split(*record.stackTrace, '\n')) {
      auto trimmed = text::trim(raw);
      if (trimmed.empty()) continue;
      if (text::utf16Length(trimmed) > 160) {
        frame = std::string(text::cutToUtf16(trimmed, 160)) + "…";
      } else {
        frame = std::string(trimmed);
      }
      break;
    }
    line += " | at: " + frame.value_or("<no frames>");
  }
  return line;
}

RecordLog::RecordLog() : opener_(openFileLogSink) {}

RecordLog& recordLog() {
  static auto* log = new RecordLog();  // lives to the very end, as the application log does
  return *log;
}

void RecordLog::add(LogRecord record) {
  try {
    history_.push_back(record);
    while (history_.size() > kRecordHistoryLimit) history_.pop_front();
    // Written at once rather than through the stream's microtask, so that a record made just
    // before the exit flush is in the sink's buffer when that flush runs.
    if (sink_) writeRecord(record);
    if (!stream_.isClosed()) stream_.add(std::move(record));
  } catch (...) {
    // A record that cannot be kept cannot be logged either: this is the log.
  }
}

void RecordLog::log(AppLogLevel level, std::string_view message) {
  add(LogRecord{async::currentClock().now(), applyRedaction(message, RedactionLevel::atRest), level, std::nullopt,
                std::nullopt});
}

void RecordLog::handleError(std::string_view errorText, std::string_view stackTrace,
                            std::optional<std::string_view> message) {
  LogRecord r;
  r.time = async::currentClock().now();
  if (message) r.message = applyRedaction(*message, RedactionLevel::atRest);
  r.error = applyRedaction(errorText, RedactionLevel::atRest);
  r.stackTrace = applyRedaction(stackTrace, RedactionLevel::atRest);
  add(std::move(r));
}

void RecordLog::writeRecord(const LogRecord& record) {
  try {
    // The finished line is redacted again, since add also accepts records that did not come
    // through log or handleError.
    const auto line = applyRedaction(recordLogLine(record), RedactionLevel::atRest);
    sink_->writeLine(line);
    // The extra byte is the line feed that writeLine adds. The cap is checked after the line is
    // in, so the mirror can pass it by one line.
    bytesWritten_ += utf8Length(line) + 1;
    if (bytesWritten_ > kRecordMirrorCap) {
      // stopMirror resets sink_, so a copy is held for the close, which still flushes the lines
      // buffered so far.
      auto sink = sink_;
      stopMirror();
      sink->close().detach();
    }
  } catch (...) {
    stopMirror();
  }
}

void RecordLog::stopMirror() {
  flushTimer_.cancel();
  subscription_.cancel();
  sink_.reset();
}

async::Future<void> RecordLog::attachMirror(std::filesystem::path path) {
  auto alive = alive_.handle();
  flushTimer_.cancel();
  subscription_.cancel();
  // The old sink is closed before the opener truncates the path, or its last flush could land in
  // the emptied file. sink_ is null during the wait, so records made then reach the history but no
  // file.
  if (auto old = std::exchange(sink_, nullptr)) {
    auto closing = old->close();
    co_await closing;
    if (!alive) co_return;
  }
  path_ = path;
  bytesWritten_ = 0;
  try {
    sink_ = opener_(path, false);
  } catch (...) {
    sink_.reset();
    co_return;
  }
  // Weak, because the sink owns this callback and a shared pointer would keep it alive. The
  // comparison below ignores the failure of a sink that has since been replaced.
  std::weak_ptr<LogSink> weak = sink_;
  sink_->setOnFailure([this, weak, alive](std::exception_ptr) {
    if (alive && weak.lock() == sink_) stopMirror();
  });
  flushTimer_ = async::Timer::periodic(std::chrono::seconds(3), [this, alive] {
    if (!alive || flushing_ || !sink_) return;
    flushing_ = true;
    auto f = sink_->flush();
    f.onComplete([this, alive](const async::Future<void>& done) {
      if (!alive) return;
      flushing_ = false;
      if (done.hasError()) {
        (void)done.error();
        stopMirror();
      }
    });
  });
}

async::Future<void> RecordLog::clear() {
  history_.clear();
  if (path_) {
    auto attach = attachMirror(*path_);
    co_await attach;
  }
}

async::Future<void> RecordLog::flushForExit(async::Duration budget) {
  if (!sink_) co_return;
  auto flushing = sink_->flush();
  auto bounded = async::timeout(flushing, budget);
  try {
    co_await bounded;
  } catch (...) {
    // A late or failed flush at the exit has no log left to go to; quitting never waits on the disk.
  }
}

async::Future<void> RecordLog::flushForReader() { return flushSinkForReader(sink_, &readerFlush_, alive_.handle()); }

async::Future<void> RecordLog::detachMirror() {
  flushTimer_.cancel();
  subscription_.cancel();
  path_.reset();
  if (auto old = std::exchange(sink_, nullptr)) {
    auto closing = old->close();
    co_await closing;
  }
}

}  // namespace qv
