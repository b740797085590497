#pragma once
// A recording URL handler: a desktop entry made the default handler of some URL schemes in a
// throwaway XDG_DATA_HOME / XDG_CONFIG_HOME, whose program only appends each URI it is given
// to a file. Code under test then opens links through GIO's real launch of the default
// handler, and the test reads what arrived.
//
// GLib reads the XDG folders once per process, before the first test runs, so the handler is
// installed from a static initialiser of the test file:
//
//   const auto& kHandler = test::RecordingUrlHandler::installAtStart({"https", "http"});
//   ...
//   ASSERT_TRUE(kHandler.waitForCount(1));
//   EXPECT_EQ(kHandler.received(), std::vector<std::string>{"https://example.com/"});
//
// Schemes left out have no handler at all (the system folders carry none for URL schemes). An
// entry with a "/" is a content type instead: the handler becomes the default application of
// such files ("text/plain", "application/pdf", "video/mp4", "inode/directory" for folders), so
// file: URIs of them arrive too.

#include <chrono>
#include <string>
#include <vector>

namespace qv::test {

class RecordingUrlHandler {
 public:
  // Once per process; later calls return the first handler whatever their schemes.
  static RecordingUrlHandler& installAtStart(const std::vector<std::string>& schemes);

  // The URIs the handler was started with so far, oldest first.
  std::vector<std::string> received() const;
  // Waits (without a main loop: the handler is another process) until at least `count`
  // URIs arrived.
  bool waitForCount(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  // Forgets what arrived.
  void clear() const;

  const std::string& root() const { return root_; }
  ~RecordingUrlHandler();

 private:
  explicit RecordingUrlHandler(const std::vector<std::string>& schemes);
  std::string root_;
  std::string recordFile_;
};

}  // namespace qv::test
