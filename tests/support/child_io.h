#pragma once
// Small pieces the fixtures that run daemons as children share.

#include <sys/types.h>

#include <chrono>
#include <string>

namespace qv::test {

// Reads one line from fd within the limit; empty when nothing complete arrived.
std::string readLineWithin(int fd, std::chrono::milliseconds limit);

// SIGTERM, then SIGKILL after the grace period; reaps the child and sets pid to -1.
void stopChild(pid_t& pid, std::chrono::milliseconds grace = std::chrono::seconds(2));

}  // namespace qv::test
