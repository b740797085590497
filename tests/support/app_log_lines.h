#pragma once
// What tests read back from the application log. Header-only on purpose: the support library
// stands on system libraries alone, and every test that reads the log links the log anyway.

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "shell/log/app_log.h"

namespace qv::test {

// Every line of the log as "<level> <message>", oldest first.
inline std::vector<std::string> appLogLines() {
  std::vector<std::string> out;
  for (const auto& e : appLogLinesSnapshot()) out.push_back(e.level + " " + e.message);
  return out;
}

// The messages of the lines at `level` ("warning", "info", …), oldest first.
inline std::vector<std::string> appLogMessagesAt(std::string_view level) {
  std::vector<std::string> out;
  for (const auto& e : appLogLinesSnapshot()) {
    if (e.level == level) out.push_back(e.message);
  }
  return out;
}

// The messages written under `tag`, without their "[tag] " mark, oldest first.
inline std::vector<std::string> appLogMessagesTagged(std::string_view tag) {
  const std::string mark = "[" + std::string(tag) + "] ";
  std::vector<std::string> out;
  for (const auto& e : appLogLinesSnapshot()) {
    if (e.message.rfind(mark, 0) == 0) out.push_back(e.message.substr(mark.size()));
  }
  return out;
}

// How many messages hold `fragment`.
inline int appLogCount(std::string_view fragment) {
  const auto lines = appLogLinesSnapshot();
  return static_cast<int>(std::count_if(lines.begin(), lines.end(), [&](const AppLogEntry& e) {
    return e.message.find(fragment) != std::string::npos;
  }));
}

// Whether a message holds `fragment`.
inline bool appLogHas(std::string_view fragment) { return appLogCount(fragment) > 0; }

// The lines ("<level> <message>") whose message holds `fragment`, oldest first.
inline std::vector<std::string> appLogLinesWith(std::string_view fragment) {
  std::vector<std::string> out;
  for (const auto& e : appLogLinesSnapshot()) {
    if (e.message.find(fragment) != std::string::npos) out.push_back(e.level + " " + e.message);
  }
  return out;
}

}  // namespace qv::test
