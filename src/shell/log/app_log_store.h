#pragma once
// The application log store and its on-disk mirror ("app-core.log"): buffered writes, a 3 s
// flush, rotation past 8 MiB, revival of a dead writer and the bounded flush at exit.

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/async/async.h"
#include "shell/log/app_log.h"
#include "shell/log/log_sink.h"

namespace qv {

inline constexpr std::size_t kAppLogRingLimit = 5000;
inline constexpr std::uint64_t kAppLogMirrorCap = 8ull * 1024 * 1024;
inline constexpr auto kLogFlushPeriod = std::chrono::seconds(3);
inline constexpr auto kMirrorReviveEvery = std::chrono::seconds(30);
inline constexpr auto kExitFlushBudget = std::chrono::milliseconds(300);

class AppLogStore {
 public:
  AppLogStore();
  AppLogStore(const AppLogStore&) = delete;
  AppLogStore& operator=(const AppLogStore&) = delete;

  void append(std::string_view level, std::string_view text);
  std::vector<AppLogEntry> snapshot() const { return {ring_.begin(), ring_.end()}; }
  std::uint64_t appendedCount() const { return appendedCount_; }
  async::Stream<AppLogEntry> entries() const { return listeners_.stream(); }

  // Opens (truncating) the mirror at the path and replays what it has not yet written.
  async::Future<void> attachMirror(std::filesystem::path path);
  // Empties the ring (broadcasting the cleared marker) and the mirror file.
  async::Future<void> clear();
  async::Future<void> flushForExit();
  // Closes the mirror and stops its timer (tests and shut-down).
  async::Future<void> detachMirror();

  // How mirror files are opened; tests wrap the real opener to force failures.
  void setSinkOpener(LogSinkOpener opener) { opener_ = std::move(opener); }
  std::optional<std::filesystem::path> mirrorPath() const { return mirrorPath_; }
  bool hasSink() const { return sink_ != nullptr; }
  // A flush, rotation or revive is running.
  bool isFlushing() const { return flushBusy_; }
  // The mirror is moving to its ".1" file.
  bool isRotating() const { return rotating_; }
  // Flushes the open sink for a reader of the file (a diagnostics report) and waits for it; a
  // failing flush is ignored. While one such flush runs, another returns at once.
  async::Future<void> flushForReader();
  bool readerFlushRunning() const { return readerFlush_; }
  // Empties the ring without touching the counters (tests).
  void resetRing() { ring_.clear(); }

 private:
  void writeToSink(const AppLogEntry& entry);
  void replay(std::size_t count);
  void onSinkFailure(const std::shared_ptr<LogSink>& sink, std::exception_ptr error);
  void reportFailure(std::exception_ptr error);
  void startFlushTimer();
  async::Future<void> flushTick();
  async::Future<void> rotate();
  void revive();
  std::shared_ptr<LogSink> open(const std::filesystem::path& path, bool append);

  std::deque<AppLogEntry> ring_;
  async::StreamController<AppLogEntry> listeners_ = async::StreamController<AppLogEntry>::broadcast();
  std::uint64_t appendedCount_ = 0;
  std::uint64_t mirroredCount_ = 0;
  std::shared_ptr<LogSink> sink_;
  std::optional<std::filesystem::path> mirrorPath_;
  std::uint64_t mirrorBytes_ = 0;
  bool mirrorCapReached_ = false;
  std::optional<std::chrono::system_clock::time_point> lastMirroredTime_;
  // The newest entry known to be on disk, not just in the writer's buffer.
  std::optional<std::chrono::system_clock::time_point> lastFlushedTime_;
  std::optional<async::MonoTime> nextReviveAt_;
  bool mirrorFailureWarned_ = false;
  bool flushBusy_ = false;
  bool rotating_ = false;
  bool readerFlush_ = false;
  async::Timer flushTimer_;
  LogSinkOpener opener_;
  async::AliveToken alive_;
};

// The one store, made on first use and never disposed.
AppLogStore& appLog();

}  // namespace qv
