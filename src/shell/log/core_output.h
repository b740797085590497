#pragma once
// The proxy core's output as application log entries: level markers read from each line, the
// core's own API chatter left out, and the core's log files followed by polling.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "platform/async/async.h"

namespace qv {

enum class EngineLogLevel { debug, info, warning, error };
// "EngineLogLevel.debug", …
std::string toString(EngineLogLevel level);

// The level the line's markers give; `fallback` when no marker (or only a missing info one).
EngineLogLevel classifyCoreLine(std::string_view line, EngineLogLevel fallback = EngineLogLevel::info);
// The core's lines about its own API traffic.
bool isCoreNoiseLine(std::string_view line);

// Appends `text` (the line when none) at the line's level.
void routeCoreOutputLine(std::string_view line, std::optional<std::string_view> text = std::nullopt,
                         EngineLogLevel fallback = EngineLogLevel::info);

inline constexpr std::uint64_t kCoreLogCap = 32ull * 1024 * 1024;
inline constexpr std::uint64_t kCoreLogPollChunk = 1024 * 1024;
inline constexpr auto kCoreLogPollPeriod = std::chrono::milliseconds(1500);

// Follows one growing log file of the core. New lines go to `onLine` (the output observer)
// and, unless noise, into the application log under "[xray] ". A file in a folder named
// "logs" is emptied in place once it passes 32 MiB.
class CoreLogTailer {
 public:
  using OnLine = std::function<void(const std::string& line)>;
  CoreLogTailer(std::filesystem::path path, OnLine onLine);
  ~CoreLogTailer();
  CoreLogTailer(const CoreLogTailer&) = delete;
  CoreLogTailer& operator=(const CoreLogTailer&) = delete;

  void startTailing();
  async::Future<void> stop(bool drain = false);
  void pauseTailing();
  void resumeTailing();

  // One poll now (also what each tick runs).
  async::Future<void> poll();

  const std::filesystem::path& path() const { return path_; }
  std::uint64_t capBytes() const { return capBytes_; }
  std::uint64_t offset() const { return offset_; }
  bool isPaused() const { return paused_; }
  bool isActive() const { return pollTimer_.isActive() || paused_; }

 private:
  void handleLine(std::string line);
  void note(std::string_view level, const std::string& text);
  bool shouldEmpty(std::uint64_t length);
  std::optional<std::string> emptyInPlace(std::uint64_t length);
  void startTimer();

  std::filesystem::path path_;
  std::string tag_ = "xray";
  OnLine onLine_;
  std::uint64_t capBytes_ = 0;
  std::uint64_t offset_ = 0;
  std::string partialLine_;
  async::Timer pollTimer_;
  bool polling_ = false;
  async::Future<void> runningPoll_;
  bool paused_ = false;
  std::optional<async::MonoTime> sinceEmptied_;
  bool gaveUpEmptying_ = false;
  bool emptyFailureWarned_ = false;
  async::AliveToken alive_;
};

// The core runner's pair of tailers: stops the log file's first, then the output log's, and
// forgets them.
async::Future<void> stopCoreLogTailers(std::unique_ptr<CoreLogTailer>& logFile,
                                       std::unique_ptr<CoreLogTailer>& outputLog, bool drain = false);

}  // namespace qv
