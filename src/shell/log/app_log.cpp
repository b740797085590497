// Interim store: keeps the newest entries in memory. The redacting, mirrored store replaces it.
#include "shell/log/app_log.h"

#include <deque>

namespace qv {
namespace {

constexpr std::size_t kRingLimit = 5000;

struct Store {
  std::deque<AppLogEntry> ring;
  std::uint64_t appended = 0;
};

Store& store() {
  static Store s;
  return s;
}

}  // namespace

void appLogAppend(std::string_view level, std::string_view text) {
  try {
    auto& s = store();
    s.ring.push_back(AppLogEntry{std::string(level), std::string(text), std::chrono::system_clock::now()});
    while (s.ring.size() > kRingLimit) s.ring.pop_front();
    ++s.appended;
  } catch (...) {
  }
}

void appLogWrite(std::string_view tag, std::string_view message, AppLogLevel level) {
  const char* entryLevel = nullptr;
  switch (level) {
    case AppLogLevel::error:
    case AppLogLevel::critical: entryLevel = "error"; break;
    case AppLogLevel::warning: entryLevel = "warning"; break;
    case AppLogLevel::info: entryLevel = "info"; break;
    case AppLogLevel::debug:
    case AppLogLevel::verbose: return;
  }
  std::string line;
  line.reserve(tag.size() + message.size() + 3);
  line.append("[").append(tag).append("] ").append(message);
  appLogAppend(entryLevel, line);
}

void appLogAppendWarning(std::string_view text) { appLogAppend("warning", text); }

std::vector<AppLogEntry> appLogLinesSnapshot() {
  const auto& r = store().ring;
  return {r.begin(), r.end()};
}

std::uint64_t appLogAppendedCount() { return store().appended; }

void resetAppLogForTests() {
  store().ring.clear();
}

}  // namespace qv
