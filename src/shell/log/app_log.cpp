/*
 * Keeps the newest log lines in a ring in memory, broadcasts them and copies them to a mirror
 * file. A line is redacted and escaped before it is stored, so ring, listeners and file get the
 * same text. A periodic tick flushes the open sink, rotates a file past its cap or reopens one
 * that died. Attach and rotation learn from the appended and mirrored counts how many lines the
 * file lacks, while a revive goes by entry times. Steps that touch the store after a wait first
 * check an alive handle, since the store may be gone by then.
 */
#include "shell/log/app_log.h"

#include <fmt/format.h>

#include <ctime>

#include "platform/files/files.h"
#include "platform/text/text.h"
#include "shell/log/app_log_store.h"
#include "shell/log/redaction.h"
#include "platform/text/civil_time.h"

namespace qv {
namespace {

// Maps an error to a fixed word, so that no exception text gets into the warning line.
// std::filesystem errors derive from std::system_error and so read as "FileError"; a null pointer
// falls through to "Error".
std::string errorType(std::exception_ptr error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const files::FileError&) {
    return "FileError";
  } catch (const std::system_error&) {
    return "FileError";
  } catch (const async::TimeoutError&) {
    return "TimeoutError";
  } catch (const std::exception&) {
    return "Error";
  } catch (...) {
    // A throw that is no exception is an "Error" too.
  }
  return "Error";
}

bool hasControlChar(std::string_view text) {
  // Read as unsigned: where char is signed, UTF-8 bytes from 0x80 up would be negative and pass
  // for control characters.
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7f) return true;
  return false;
}

}  // namespace

std::string logTimeText(std::chrono::system_clock::time_point time) {
  // A time that cannot be converted prints as a default CivilTime instead of failing the line.
  const auto t = text::civilTimeOf(time, text::TimeZone::local).value_or(text::CivilTime{});
  auto out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}", t.year, t.month, t.day, t.hour, t.minute,
                         t.second, t.millisecond());
  // Adds only the part below a millisecond: 42517 µs prints .042 first and then 517, giving
  // .042517, while 42000 µs stays .042.
  if (t.microsecond % 1000 != 0) out += fmt::format("{:03}", t.microsecond % 1000);
  return out;
}

std::uint64_t utf8Length(std::string_view text) { return text.size(); }

std::string appLogEntryText(const AppLogEntry& entry) {
  return logTimeText(entry.time) + " [" + entry.level + "] " + entry.message;
}

AppLogStore::AppLogStore() : opener_(openFileLogSink) {}

AppLogStore& appLog() {
  static auto* store = new AppLogStore();  // lives to the very end: late lines still land
  return *store;
}

void AppLogStore::append(std::string_view level, std::string_view text) {
  auto redacted = applyRedaction(text, RedactionLevel::atRest);
  // Escaping follows redaction, so the redaction sees the raw text and a line break still cannot
  // split one entry over two lines of the file.
  if (hasControlChar(redacted)) redacted = text::escapeControlChars(redacted);
  AppLogEntry entry{std::string(level), std::move(redacted), async::currentClock().now()};
  ring_.push_back(entry);
  while (ring_.size() > kAppLogRingLimit) ring_.pop_front();
  ++appendedCount_;
  // The entry is already in the ring. If the write fails, the warning is appended from inside this
  // call, so it comes after the entry in the ring but reaches listeners before it.
  if (sink_) writeToSink(entry);
  if (!listeners_.isClosed()) listeners_.add(std::move(entry));
}

void AppLogStore::writeToSink(const AppLogEntry& entry) {
  // Holds the sink for the whole call, because onSinkFailure resets sink_.
  auto sink = sink_;
  try {
    const auto line = appLogEntryText(entry);
    sink->writeLine(line);
    mirrorBytes_ += utf8Length(line) + 1;
    lastMirroredTime_ = entry.time;
    // Only sets a flag; a later flush tick rotates, so the file can grow past the cap until then.
    if (mirrorBytes_ > kAppLogMirrorCap) mirrorCapReached_ = true;
    mirroredCount_ = appendedCount_;
  } catch (...) {
    onSinkFailure(sink, std::current_exception());
  }
}

void AppLogStore::replay(std::size_t count) {
  // The ring may hold fewer lines than the file lacks: with 6000 unwritten and 5000 kept, the
  // newest 5000 are written.
  const auto n = std::min<std::size_t>(count, ring_.size());
  for (auto it = ring_.end() - static_cast<std::ptrdiff_t>(n); it != ring_.end(); ++it) {
    const auto line = appLogEntryText(*it);
    sink_->writeLine(line);  // throws to the caller, which drops the sink
    mirrorBytes_ += utf8Length(line) + 1;
    lastMirroredTime_ = it->time;
    if (mirrorBytes_ > kAppLogMirrorCap) mirrorCapReached_ = true;
  }
  mirroredCount_ = appendedCount_;
}

std::shared_ptr<LogSink> AppLogStore::open(const std::filesystem::path& path, bool append) {
  auto sink = opener_(path, append);
  // The sink holds this callback, so a shared pointer inside it would keep the sink alive through
  // itself.
  std::weak_ptr<LogSink> weak = sink;
  auto alive = alive_.handle();
  sink->setOnFailure([this, weak, alive](std::exception_ptr error) {
    if (!alive) return;
    if (auto s = weak.lock()) onSinkFailure(s, error);
  });
  return sink;
}

void AppLogStore::onSinkFailure(const std::shared_ptr<LogSink>& sink, std::exception_ptr error) {
  // A sink that was already replaced or dropped may still report a failure; acting on it would
  // take down its successor.
  if (!sink || sink != sink_) return;
  // Must come before reportFailure, whose append would otherwise write to the failed sink again.
  sink_.reset();
  // Lines still in the dead writer's buffer never reached the disk: the revive replays them.
  lastMirroredTime_ = lastFlushedTime_;
  // Lets the next tick try a revive at once instead of waiting out an earlier interval.
  nextReviveAt_.reset();
  reportFailure(error);
}

void AppLogStore::reportFailure(std::exception_ptr error) {
  // One warning per attached mirror: attachMirror clears the flag, a revive does not.
  if (mirrorFailureWarned_) return;
  mirrorFailureWarned_ = true;
  append("warning", fmt::format("[core-log] the on-disk mirror failed ({}) — this run is kept in memory only (the "
                                "last {} lines) until it can be reopened",
                                errorType(error), kAppLogRingLimit));
}

void AppLogStore::startFlushTimer() {
  auto alive = alive_.handle();
  flushTimer_ = async::Timer::periodic(kLogFlushPeriod, [this, alive] {
    if (!alive) return;
    flushTick().detach();
  });
}

async::Future<void> AppLogStore::attachMirror(std::filesystem::path path) {
  auto alive = alive_.handle();
  flushTimer_.cancel();
  // Taken out of sink_ before the wait, so lines appended meanwhile stay in the ring and count as
  // not mirrored, which makes the replay below write them.
  if (auto old = std::exchange(sink_, nullptr)) {
    auto closing = old->close();
    co_await closing;
    if (!alive) co_return;
  }
  mirrorPath_ = path;
  mirrorBytes_ = 0;
  mirrorCapReached_ = false;
  lastMirroredTime_.reset();
  lastFlushedTime_.reset();
  nextReviveAt_.reset();
  mirrorFailureWarned_ = false;
  std::error_code ec;
  std::filesystem::remove(std::filesystem::path(path.string() + ".1"), ec);
  try {
    sink_ = open(path, false);
    replay(static_cast<std::size_t>(appendedCount_ - mirroredCount_));
  } catch (...) {
    sink_.reset();
    reportFailure(std::current_exception());
  }
  startFlushTimer();
}

async::Future<void> AppLogStore::detachMirror() {
  flushTimer_.cancel();
  // Cleared before the wait: a rotation still under way then sees that the path has changed and
  // does not reopen the file.
  mirrorPath_.reset();
  if (auto old = std::exchange(sink_, nullptr)) {
    auto closing = old->close();
    co_await closing;
  }
}

async::Future<void> AppLogStore::flushTick() {
  if (flushBusy_) co_return;
  auto alive = alive_.handle();
  flushBusy_ = true;
  auto sink = sink_;
  try {
    if (!sink) {
      revive();
    } else if (!mirrorCapReached_) {
      // Taken before the flush, because lines written while it runs may not be covered by it.
      const auto mark = lastMirroredTime_;
      auto f = sink->flush();
      co_await f;
      if (alive && sink == sink_) lastFlushedTime_ = mark;
    } else {
      auto f = rotate();
      co_await f;
    }
  } catch (...) {
    if (alive && sink) onSinkFailure(sink, std::current_exception());
  }
  if (alive) flushBusy_ = false;
}

async::Future<void> AppLogStore::flushForReader() { return flushSinkForReader(sink_, &readerFlush_, alive_.handle()); }

async::Future<void> AppLogStore::rotate() {
  auto alive = alive_.handle();
  mirrorCapReached_ = false;
  if (!mirrorPath_) co_return;
  const auto path = *mirrorPath_;
  rotating_ = true;
  if (auto old = std::exchange(sink_, nullptr)) {
    auto closing = old->close();
    const auto mark = lastMirroredTime_;
    co_await closing;
    if (!alive) co_return;
    lastFlushedTime_ = mark;
  }
  std::error_code ec;
  const std::filesystem::path copy(path.string() + ".1");
  std::filesystem::remove(copy, ec);
  std::filesystem::rename(path, copy, ec);
  rotating_ = false;
  // While the old file was closing, an attach may have put in a new sink or a detach may have
  // dropped the path; both take precedence over this rotation.
  if (sink_ || mirrorPath_ != path) co_return;
  try {
    sink_ = open(path, false);
    mirrorBytes_ = 0;
    replay(static_cast<std::size_t>(appendedCount_ - mirroredCount_));
  } catch (...) {
    sink_.reset();
    reportFailure(std::current_exception());
  }
}

void AppLogStore::revive() {
  if (!mirrorPath_) return;
  const auto now = async::currentClock().monotonicNow();
  if (nextReviveAt_ && now < *nextReviveAt_) return;
  nextReviveAt_ = now + kMirrorReviveEvery;
  try {
    // Stays local until the replay and the note are written, so a failure midway leaves sink_
    // empty and a later tick tries again.
    auto sink = open(*mirrorPath_, true);
    std::error_code ec;
    const auto size = std::filesystem::file_size(*mirrorPath_, ec);
    mirrorBytes_ = ec ? 0 : size;
    std::vector<const AppLogEntry*> chosen;
    for (const auto& e : ring_)
      if (!lastMirroredTime_ || e.time > *lastMirroredTime_) chosen.push_back(&e);
    // When every ring entry is newer than the last line known to be on disk, lines between the two
    // may already have been pushed out of the ring.
    const bool outlived = lastMirroredTime_ && !chosen.empty() && chosen.size() == ring_.size();
    for (const auto* e : chosen) {
      const auto line = appLogEntryText(*e);
      sink->writeLine(line);
      mirrorBytes_ += utf8Length(line) + 1;
      lastMirroredTime_ = e->time;
    }
    std::string note = fmt::format(
        "[core-log] the on-disk mirror's sink died mid-session; reopened it and replayed {} line(s) from the "
        "in-memory ring",
        chosen.size());
    if (outlived) note += " — the outage may have outlived the ring, earlier lines are lost";
    // The note is written to the file directly, not through append, so it is neither in the ring
    // nor in the counts.
    const auto noteLine =
        appLogEntryText(AppLogEntry{"warning", applyRedaction(note, RedactionLevel::atRest), async::currentClock().now()});
    sink->writeLine(noteLine);
    mirrorBytes_ += utf8Length(noteLine) + 1;
    if (mirrorBytes_ > kAppLogMirrorCap) mirrorCapReached_ = true;
    mirroredCount_ = appendedCount_;
    sink_ = std::move(sink);
  } catch (...) {
    // Left without a sink; the next due tick tries again.
  }
}

async::Future<void> AppLogStore::clear() {
  ring_.clear();
  if (!listeners_.isClosed()) listeners_.add(AppLogEntry{"", "", std::chrono::system_clock::time_point{}});
  if (mirrorPath_) {
    const auto path = *mirrorPath_;
    // Attaching the same path again truncates the file. The ring was emptied first, so old lines
    // are not replayed into it.
    auto attach = attachMirror(path);
    co_await attach;
    std::error_code ec;
    std::filesystem::remove(path.parent_path() / "app-core.prev.log", ec);
  }
}

async::Future<void> AppLogStore::flushForExit() {
  auto alive = alive_.handle();
  auto& clock = async::currentClock();
  const auto started = clock.monotonicNow();
  const auto left = [&] {
    const auto spent = clock.monotonicNow() - started;
    return spent >= kExitFlushBudget ? async::Duration::zero() : async::Duration(kExitFlushBudget - spent);
  };
  // A flush or rotation under way is waited for in short steps that use up the same budget: after
  // 100 ms here, 200 of the 300 ms are left for the flush.
  while (flushBusy_) {
    if (left() == async::Duration::zero()) co_return;
    auto pause = async::delay(std::chrono::milliseconds(5));
    co_await pause;
    if (!alive) co_return;
  }
  if (!sink_) co_return;
  flushBusy_ = true;
  const auto mark = lastMirroredTime_;
  auto sink = sink_;
  auto flushing = sink->flush();
  // Kept apart from the bounded wait below, so a flush that ends after the time limit still clears
  // flushBusy_ and records what reached the disk.
  flushing.onComplete([this, alive, mark, sink](const async::Future<void>& done) {
    if (!alive) return;
    flushBusy_ = false;
    if (done.hasError()) {
      onSinkFailure(sink, done.error());
    } else if (sink == sink_) {
      lastFlushedTime_ = mark;
    }
  });
  auto bounded = async::timeout(flushing, left());
  try {
    co_await bounded;
  } catch (...) {
    // A failed or late flush is not waited for: quitting never hangs on the disk.
  }
}

void appLogAppend(std::string_view level, std::string_view text) {
  try {
    appLog().append(level, text);
  } catch (...) {
    // The log's own append: a failure here has no log to go to.
  }
}

void appLogWrite(std::string_view tag, std::string_view message, AppLogLevel level) {
  const char* entryLevel = nullptr;
  switch (level) {
    case AppLogLevel::error:
    case AppLogLevel::critical: entryLevel = "error"; break;
    case AppLogLevel::warning: entryLevel = "warning"; break;
    case AppLogLevel::info: entryLevel = "info"; break;
    case AppLogLevel::debug:
    case AppLogLevel::verbose: return;
  }
  try {
    std::string line;
    line.reserve(tag.size() + message.size() + 3);
    line.append("[").append(tag).append("] ").append(message);
    appLogAppend(entryLevel, line);
  } catch (...) {
    // The log's own write: a failure here has no log to go to.
  }
}

void appLogAppendWarning(std::string_view text) { appLogAppend("warning", text); }

std::vector<AppLogEntry> appLogLinesSnapshot() { return appLog().snapshot(); }

std::uint64_t appLogAppendedCount() { return appLog().appendedCount(); }

async::Stream<AppLogEntry> appLogEntries() { return appLog().entries(); }

void resetAppLogForTests() { appLog().resetRing(); }

}  // namespace qv
