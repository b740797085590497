#pragma once
// Short failure classes of a statistics reading, for log lines and diagnostics.

#include <exception>
#include <string>

namespace qv {

// Connection refused on Linux (111), macOS (61) or Windows (10061, 1225).
bool isRefusedErrno(int code);
// Connect timed out on Linux (110), macOS (60) or Windows (10060).
bool isTimeoutErrno(int code);

// "timeout", "refused", "no socket", "socket error", "grpc status <n>", "h2 transport",
// "statsquery exit <n>", "statsquery spawn", "malformed reply" or "other".
std::string classifyStatsFailure(const std::exception_ptr& error);

}  // namespace qv
