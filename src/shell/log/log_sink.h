#pragma once
// A buffered line writer for the log mirrors: writes collect in memory and reach the file on
// flush, which runs off the UI thread so that logging never waits on the disk.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/async/alive_token.h"
#include "platform/async/future.h"

namespace qv {

class LogSink {
 public:
  virtual ~LogSink() = default;
  // Buffers one line (a line feed is added). Throws once the sink has failed or is closed.
  virtual void writeLine(std::string_view text) = 0;
  // Writes what is buffered; fails with the write error.
  virtual async::Future<void> flush() = 0;
  // Flushes and closes; never fails.
  virtual async::Future<void> close() = 0;
  // Called once, on the UI loop, when a flush fails after the write was accepted.
  virtual void setOnFailure(std::function<void(std::exception_ptr)> onFailure) = 0;
};

// How a mirror opens its file: truncating, or appending for a revive. Throws on failure.
using LogSinkOpener = std::function<std::shared_ptr<LogSink>(const std::filesystem::path& path, bool append)>;

// Opens a real file (mode 0600, never through a symbolic link).
std::shared_ptr<LogSink> openFileLogSink(const std::filesystem::path& path, bool append);

// Flushes the sink for a reader of its file (a diagnostics report) and waits. `*running` is set
// meanwhile, so a second reader returns at once, and cleared while `alive` holds. A failing
// flush is ignored: the reader takes the file as found, and the sink's owner hears of a dying
// sink through its own failure handler.
async::Future<void> flushSinkForReader(std::shared_ptr<LogSink> sink, bool* running, async::AliveHandle alive);

}  // namespace qv
