/*
 * Collects log lines in memory and writes them to a file through a worker, in the order they came.
 * writeLine only appends to buffer_; each flush waits for the flush stored in pending_ before it,
 * then takes the whole buffer and hands it to the worker. The first write error marks the sink
 * failed and reaches the failure handler once. close runs a last flush and drops its share of the
 * descriptor.
 */
#include "shell/log/log_sink.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/async/launch.h"
#include "platform/async/worker.h"

namespace qv {
namespace {

// Shared by the sink and a write in progress, so the file closes only when the last of them lets
// go. An fd of -1, as after a failed open, is left alone.
struct Descriptor {
  int fd = -1;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

// One write may take only part of the data: if 60 of 100 bytes go out, the loop continues at
// offset 60.
void writeAll(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    const auto n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "log write");
    }
    done += static_cast<std::size_t>(n);
  }
}

class FileLogSink : public LogSink, public std::enable_shared_from_this<FileLogSink> {
 public:
  explicit FileLogSink(std::shared_ptr<Descriptor> fd) : fd_(std::move(fd)) {}

  void writeLine(std::string_view text) override {
    if (failed_ || closed_) throw std::runtime_error(failed_ ? "log sink failed" : "log sink closed");
    buffer_.append(text).push_back('\n');
  }

  async::Future<void> flush() override {
    auto self = shared_from_this();
    // Copied before pending_ is replaced, so the new flush waits for the earlier one and two
    // chunks cannot reach the file out of order.
    auto previous = pending_;
    pending_ = async::launch([self, previous]() -> async::Future<void> {
      if (previous.valid()) {
        try {
          co_await previous;
        } catch (...) {
          // The writer of the log: an earlier flush that failed cannot be logged, and must not stop this one.
        }
      }
      if (self->failed_) throw std::runtime_error("log sink failed");
      std::string chunk;
      // The swap empties the buffer before the write starts, so lines added meanwhile wait for the
      // next flush. After a failed write the chunk is not put back.
      chunk.swap(self->buffer_);
      if (chunk.empty()) co_return;
      auto fd = self->fd_;
      auto write = async::runInWorker([fd, chunk = std::move(chunk)] { writeAll(fd->fd, chunk); });
      try {
        co_await write;
      } catch (...) {
        self->fail(std::current_exception());
        throw;
      }
    });
    return pending_;
  }

  async::Future<void> close() override {
    auto self = shared_from_this();
    return async::launch([self]() -> async::Future<void> {
      if (self->closed_) co_return;
      auto f = self->flush();
      try {
        co_await f;
      } catch (...) {
        // The writer of the log: a failed last flush cannot be logged, and the sink closes anyway.
      }
      self->closed_ = true;
      self->fd_.reset();
    });
  }

  void setOnFailure(std::function<void(std::exception_ptr)> onFailure) override { onFailure_ = std::move(onFailure); }

 private:
  void fail(std::exception_ptr error) {
    if (failed_) return;
    failed_ = true;
    if (auto cb = std::move(onFailure_)) cb(error);
  }

  std::shared_ptr<Descriptor> fd_;
  std::string buffer_;
  async::Future<void> pending_;
  bool failed_ = false;
  bool closed_ = false;
  std::function<void(std::exception_ptr)> onFailure_;
};

}  // namespace

std::shared_ptr<LogSink> openFileLogSink(const std::filesystem::path& path, bool append) {
  auto fd = std::make_shared<Descriptor>();
  const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | (append ? O_APPEND : O_TRUNC);
  fd->fd = ::open(path.c_str(), flags, 0600);
  if (fd->fd < 0) throw std::system_error(errno, std::generic_category(), "open " + path.string());
  return std::make_shared<FileLogSink>(std::move(fd));
}

async::Future<void> flushSinkForReader(std::shared_ptr<LogSink> sink, bool* running, async::AliveHandle alive) {
  if (*running || !sink) co_return;
  *running = true;
  try {
    auto flushing = sink->flush();
    co_await flushing;
  } catch (...) {
    // Inside the log's own writing, where a failure has no log to go to; see the declaration.
  }
  if (alive) *running = false;
}

}  // namespace qv
