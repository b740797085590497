/*
 * A periodic timer runs poll(), which reads the bytes past offset_, cuts them into lines and
 * passes the non-blank ones to handleLine() for the observer and the application log. Text after
 * the last line break waits in partialLine_ until a later poll completes it or stop() flushes it.
 * polling_ turns away overlapping polls, and runningPoll_ lets stop() wait for one under way. The
 * tailer may be destroyed while a coroutine is suspended, so poll() and stop() test a handle from
 * alive_ after waiting.
 */
#include "shell/log/core_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <system_error>

#include "platform/regex/regex.h"
#include "platform/text/text.h"
#include "shell/log/app_log.h"

namespace qv {
namespace {

// [Error] counts anywhere in the line, the start failure only at its beginning.
const regex::Regex& errorMarker() {
  static const regex::Regex r(R"X(\[Error\]|^Failed to start: )X");
  return r;
}
const regex::Regex& noisePattern() {
  static const regex::Regex r(R"X(taking detour \[api\]|proxy/dokodemo: received request for 127\.0\.0\.1:)X");
  return r;
}
const regex::Regex& colourCodes() {
  static const regex::Regex r(R"X(\x1B\[[0-9;]*m)X");
  return r;
}

const char* levelText(EngineLogLevel level) {
  switch (level) {
    case EngineLogLevel::debug: return "debug";
    case EngineLogLevel::info: return "info";
    case EngineLogLevel::warning: return "warning";
    case EngineLogLevel::error: return "error";
  }
  return "info";
}

struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Repeats until the range is full, since one pread may return less. Needs from <= to; if the file
// ends early, the result is shorter than asked.
std::string readRange(int fd, std::uint64_t from, std::uint64_t to) {
  std::string out(static_cast<std::size_t>(to - from), '\0');
  std::size_t done = 0;
  while (done < out.size()) {
    const auto n = ::pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(from + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "read");
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  out.resize(done);
  return out;
}

std::string errorTypeOf(const std::exception& e) {
  if (dynamic_cast<const std::system_error*>(&e)) return "FileError";
  return "Error";
}

}  // namespace

std::string toString(EngineLogLevel level) { return std::string("EngineLogLevel.") + levelText(level); }

// Tests run from error to info, so a line with both [Warning] and [Debug] is a warning. A marker
// beats `fallback`: "[Info] x" with fallback warning gives info.
EngineLogLevel classifyCoreLine(std::string_view line, EngineLogLevel fallback) {
  try {
    if (errorMarker().contains(line)) return EngineLogLevel::error;
  } catch (...) {
    // Past the regex's match limit: the line is judged by its other marks.
  }
  if (line.find("[Warning]") != std::string_view::npos) return EngineLogLevel::warning;
  if (line.find("[Debug]") != std::string_view::npos) return EngineLogLevel::debug;
  if (line.find("[Info]") == std::string_view::npos) return fallback;
  return EngineLogLevel::info;
}

bool isCoreNoiseLine(std::string_view line) {
  try {
    return noisePattern().contains(line);
  } catch (...) {
    return false;
  }
}

void routeCoreOutputLine(std::string_view line, std::optional<std::string_view> text, EngineLogLevel fallback) {
  appLogAppend(levelText(classifyCoreLine(line, fallback)), text ? *text : line);
}

CoreLogTailer::CoreLogTailer(std::filesystem::path path, OnLine onLine)
    : path_(std::move(path)), onLine_(std::move(onLine)) {
  // Only the folder directly above the file counts; 0 means no cap in shouldEmpty().
  capBytes_ = path_.parent_path().filename() == "logs" ? kCoreLogCap : 0;
}

CoreLogTailer::~CoreLogTailer() { pollTimer_.cancel(); }

void CoreLogTailer::note(std::string_view level, const std::string& text) {
  appLogAppend(level, "[" + tag_ + "] " + text);
}

void CoreLogTailer::startTimer() {
  auto alive = alive_.handle();
  pollTimer_ = async::Timer::periodic(kCoreLogPollPeriod, [this, alive] {
    if (alive) poll().detach();
  });
}

void CoreLogTailer::startTailing() {
  pollTimer_.cancel();
  paused_ = false;
  std::error_code ec;
  const auto size = std::filesystem::file_size(path_, ec);
  // Content already present is not reported. A file that cannot be measured, such as one not yet
  // created, is read from 0 once it appears.
  offset_ = ec ? 0 : size;
  partialLine_.clear();
  startTimer();
}

void CoreLogTailer::pauseTailing() {
  if (!pollTimer_.isActive()) return;
  pollTimer_.cancel();
  paused_ = true;
}

void CoreLogTailer::resumeTailing() {
  if (!paused_) return;
  paused_ = false;
  startTimer();
  poll().detach();
}

// Past the cap again within two poll periods (3000 ms) of the last emptying, the tailer gives up
// for good: emptied at 0 ms, too long at 1500 ms stops it, while at 3000 ms it empties again.
bool CoreLogTailer::shouldEmpty(std::uint64_t length) {
  if (capBytes_ == 0 || length <= capBytes_ || gaveUpEmptying_) return false;
  if (!sinceEmptied_) return true;
  if (async::currentClock().monotonicNow() - *sinceEmptied_ >= 2 * kCoreLogPollPeriod) return true;
  gaveUpEmptying_ = true;
  note("warning",
       "core log file was past its cap again right after being emptied — its writer does not append; leaving the "
       "file alone from here");
  return false;
}

std::optional<std::string> CoreLogTailer::emptyInPlace(std::uint64_t length) {
  try {
    Fd file(::open(path_.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
    if (file.fd < 0) throw std::system_error(errno, std::generic_category(), "open");
    struct stat st {};
    if (::fstat(file.fd, &st) != 0) throw std::system_error(errno, std::generic_category(), "stat");
    const auto actual = static_cast<std::uint64_t>(st.st_size);
    if (actual < length) return std::nullopt;
    // The caller has read only up to `length`, so bytes appended since are saved before
    // truncation. Measured 100, now 130: bytes 100 to 129 are returned.
    std::string late = actual > length ? readRange(file.fd, length, actual) : std::string();
    if (::ftruncate(file.fd, 0) != 0) throw std::system_error(errno, std::generic_category(), "truncate");
    sinceEmptied_ = async::currentClock().monotonicNow();
    note("info", fmt::format("core log file passed {} MiB — emptied in place (every line of it is already in this log)",
                             capBytes_ / (1024 * 1024)));
    return late;
  } catch (const std::exception& e) {
    if (!emptyFailureWarned_) {
      emptyFailureWarned_ = true;
      note("warning", "core log file is past its cap and could not be emptied (" + errorTypeOf(e) +
                          ") — retrying on every poll; until one succeeds the file keeps growing");
    }
    return std::nullopt;
  }
}

async::Future<void> CoreLogTailer::poll() {
  if (polling_) co_return;
  auto alive = alive_.handle();
  polling_ = true;
  async::Completer<void> done;
  runningPoll_ = done.future();
  std::vector<std::string> lines;
  std::uint64_t skipped = 0;
  try {
    Fd file(::open(path_.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.fd >= 0) {
      struct stat st {};
      if (::fstat(file.fd, &st) != 0) throw std::system_error(errno, std::generic_category(), "stat");
      const auto length = static_cast<std::uint64_t>(st.st_size);
      // A file shorter than offset_ was truncated or replaced, so the held half line has no
      // continuation.
      if (length < offset_) {
        offset_ = 0;
        partialLine_.clear();
      }
      if (length > offset_) {
        std::string chunk;
        if (length - offset_ <= kCoreLogPollChunk) {
          chunk = readRange(file.fd, offset_, length);
        } else {
          // A larger backlog is cut to its last 1 MiB, then to the next line start. With offset_
          // 0, length 3 MiB and the first newline at index 9 of the chunk, skipped is 2 MiB + 10.
          chunk = readRange(file.fd, length - kCoreLogPollChunk, length);
          std::size_t dropped = 0;
          if (auto nl = chunk.find('\n'); nl != std::string::npos) {
            dropped = nl + 1;
            chunk.erase(0, dropped);
          }
          partialLine_.clear();
          skipped = (length - kCoreLogPollChunk - offset_) + dropped;
        }
        // Moves on only after the read succeeded; a read that throws is repeated from the old
        // offset.
        offset_ = length;
        if (shouldEmpty(length)) {
          if (auto late = emptyInPlace(length)) {
            offset_ = 0;
            chunk += *late;
          }
        }
        std::string textChunk = partialLine_ + text::decodeUtf8Lossy(chunk);
        const bool terminated = !textChunk.empty() && (textChunk.back() == '\n' || textChunk.back() == '\r');
        std::vector<std::string> pieces;
        std::size_t start = 0;
        for (std::size_t i = 0; i < textChunk.size(); ++i) {
          if (textChunk[i] == '\n' || textChunk[i] == '\r') {
            pieces.emplace_back(textChunk.substr(start, i - start));
            if (textChunk[i] == '\r' && i + 1 < textChunk.size() && textChunk[i + 1] == '\n') ++i;
            start = i + 1;
          }
        }
        if (start < textChunk.size()) pieces.emplace_back(textChunk.substr(start));
        partialLine_.clear();
        // An unfinished last piece is held back: "one\ntwo" hands over "one", and "!\n" in the
        // next poll makes "two!".
        if (!terminated && !pieces.empty()) {
          partialLine_ = std::move(pieces.back());
          pieces.pop_back();
        }
        lines = std::move(pieces);
      }
    }
  } catch (...) {
    // The exception ends here so that the code below still resets polling_ and completes `done`
    // for a waiting stop().
    lines.clear();
    skipped = 0;
  }
  if (skipped > 0) note("info", fmt::format("skipped {} bytes of background log", skipped));
  int handled = 0;
  for (auto& line : lines) {
    if (text::trim(line).empty()) continue;
    handleLine(std::move(line));
    // Lets other work run during a long backlog. polling_ stays true meanwhile, so a tick cannot
    // start a second poll and mix the order of lines.
    if (++handled % 32 == 0) {
      auto yielded = async::yieldNow();
      co_await yielded;
      if (!alive) {
        done.complete();
        co_return;
      }
    }
  }
  // Reset before `done` completes, so a waiter in stop() can start its drain poll without being
  // turned away.
  polling_ = false;
  runningPoll_ = {};
  done.complete();
}

void CoreLogTailer::handleLine(std::string line) {
  // Colour goes first, because an escape code before "Failed to start: " would defeat the
  // start-of-line marker. For the same reason the tag is added only to the text, not to the line
  // that is classified.
  if (line.find('\x1b') != std::string::npos) {
    try {
      line = colourCodes().replaceAll(line, "");
    } catch (...) {
      // Past the regex's match limit: the line is kept with its colour codes.
    }
    if (line.empty()) return;
  }
  if (onLine_) {
    try {
      onLine_(line);
    } catch (...) {
      // Runs for every line of the core: a consumer's failure must not stop the tail, nor flood the log.
    }
  }
  if (!isCoreNoiseLine(line)) routeCoreOutputLine(line, "[" + tag_ + "] " + line, EngineLogLevel::info);
}

async::Future<void> CoreLogTailer::stop(bool drain) {
  auto alive = alive_.handle();
  // Read before the cancel below; a paused tailer counts as active, so draining includes its
  // backlog.
  const bool wasActive = pollTimer_.isActive() || paused_;
  pollTimer_.cancel();
  paused_ = false;
  if (runningPoll_.valid()) {
    auto running = runningPoll_;
    co_await running;
    if (!alive) co_return;
  }
  if (drain && wasActive) {
    auto last = poll();
    co_await last;
    if (!alive) co_return;
  }
  // No more text will complete this line. The exchange empties the member, so a second stop() does
  // not repeat it.
  if (!partialLine_.empty()) {
    auto rest = std::exchange(partialLine_, std::string());
    handleLine(std::move(rest));
  }
}

async::Future<void> stopCoreLogTailers(std::unique_ptr<CoreLogTailer>& logFile, std::unique_ptr<CoreLogTailer>& outputLog,
                                       bool drain) {
  // Ownership moves into this coroutine, which keeps both tailers alive until their stops finish.
  // Either pointer may be null.
  auto first = std::move(logFile);
  auto second = std::move(outputLog);
  if (first) {
    auto f = first->stop(drain);
    co_await f;
  }
  if (second) {
    auto f = second->stop(drain);
    co_await f;
  }
}

}  // namespace qv
