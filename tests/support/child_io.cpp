/*
 * Reads a child's output under a time limit and ends a child with escalating signals, measuring
 * both waits on the steady clock so that wall-clock changes cannot stretch them.
 */
#include "support/child_io.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace qv::test {

std::string readLineWithin(int fd, std::chrono::milliseconds limit) {
  using Clock = std::chrono::steady_clock;
  std::string line;
  const auto deadline = Clock::now() + limit;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return {};
    pollfd p{fd, POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return {};
    char c;
    // One byte per read leaves whatever follows the newline in the pipe for the next reader.
    const ssize_t n = read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return {};
    if (c == '\n') return line;
    line.push_back(c);
  }
}

void stopChild(pid_t& pid, std::chrono::milliseconds grace) {
  using Clock = std::chrono::steady_clock;
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  const auto deadline = Clock::now() + grace;
  int status = 0;
  // waitpid returns 0 only while the child still runs; its pid or an error ends the loop.
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (Clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  pid = -1;
}

}  // namespace qv::test
