#pragma once
// Reading a paging parameter of a request the fake service answers.

#include <string>

#include "support/loopback_server.h"

namespace qv::test {

// The integer query parameter `key`, or `fallback` when it is missing or not a number.
inline int intParam(const CapturedRequest& request, const char* key, int fallback) {
  const auto it = request.params.find(key);
  if (it == request.params.end()) return fallback;
  try {
    return std::stoi(it->second);
  } catch (...) {
    return fallback;
  }
}

}  // namespace qv::test
