/*
 * Checks that GLib messages reach the application log with the expected level and text while
 * standard output and error stay empty. Both descriptors point at a file while the test thread and
 * a worker log, then they are restored and the captured text is compared.
 */
#include "shell/log/glib_log_route.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <glib.h>
#include <unistd.h>

#include <thread>

#include "platform/async/async.h"
#include "platform/files/files.h"
#include "shell/log/app_log.h"

namespace qv {
namespace {

// Points the process's standard output and error at a file for the test's length.
class CapturedOutput {
 public:
  explicit CapturedOutput(const std::filesystem::path& file) : path_(file) {
    // Text still buffered by stdio has to leave first, or it would end up in the capture file.
    fflush(stdout);
    fflush(stderr);
    savedOut_ = dup(1);
    savedErr_ = dup(2);
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 1);
    dup2(fd, 2);
    ::close(fd);
  }
  ~CapturedOutput() { restore(); }
  std::string restore() {
    if (savedOut_ >= 0) {
      fflush(stdout);
      fflush(stderr);
      dup2(savedOut_, 1);
      dup2(savedErr_, 2);
      ::close(savedOut_);
      ::close(savedErr_);
      // Marks the descriptors as restored, so the destructor's later call only reads the file
      // again.
      savedOut_ = savedErr_ = -1;
    }
    return files::readFile(path_);
  }

 private:
  std::filesystem::path path_;
  int savedOut_ = -1;
  int savedErr_ = -1;
};

TEST(GlibLogRoute, ToolkitMessagesLandInTheAppLogNotOnTheTerminal) {
  files::TempDir dir("qv-gliblog-");
  ASSERT_TRUE(routeGlibLogToAppLog());
  EXPECT_FALSE(routeGlibLogToAppLog());
  CapturedOutput output(dir.path() / "out");
  const auto before = appLogAppendedCount();
  g_log_structured("Gtk", G_LOG_LEVEL_WARNING, "MESSAGE", "widget %s lost its parent", "row");
  g_log_structured("Gdk", G_LOG_LEVEL_CRITICAL, "MESSAGE", "token=abc bad state");
  g_log_structured("Gtk", G_LOG_LEVEL_DEBUG, "MESSAGE", "debug chatter");
  std::thread([] { g_log_structured("GLib-GIO", G_LOG_LEVEL_MESSAGE, "MESSAGE", "from a worker"); }).join();
  // Four messages give three lines, as the debug one is dropped. The worker's line is appended
  // only when the main loop runs its idle source, so joining the thread is not enough.
  async::waitFor([&] { return appLogAppendedCount() == before + 3; });
  EXPECT_EQ(output.restore(), "");
  const auto lines = appLogLinesSnapshot();
  ASSERT_GE(lines.size(), 3u);
  const std::vector<AppLogEntry> last(lines.end() - 3, lines.end());
  EXPECT_EQ(last[0].level, "warning");
  EXPECT_EQ(last[0].message, "[Gtk] widget row lost its parent");
  EXPECT_EQ(last[1].level, "error");
  EXPECT_EQ(last[1].message, "[Gdk] token=[REDACTED] bad state");
  EXPECT_EQ(last[2].level, "info");
  EXPECT_EQ(last[2].message, "[GLib-GIO] from a worker");
}

}  // namespace
}  // namespace qv
