#pragma once
// Tests that need something of the machine (root, a program, a kernel feature) say so with
// QV_REQUIRE_OR_SKIP. Under CI (CI=true) a missing prerequisite fails the test and names it,
// so that a run which could not test something never passes quietly; elsewhere the test is
// skipped and the reason printed.
//
//   QV_REQUIRE_OR_SKIP(::geteuid() == 0, "root (network namespaces)");

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace qv::test {

inline bool underCi() {
  const char* ci = std::getenv("CI");
  return ci && std::strcmp(ci, "true") == 0;
}

}  // namespace qv::test

// Only in a test body (or a void function it calls, followed by `if (HasFatalFailure() ||
// IsSkipped()) return;`): both outcomes return from the function.
#define QV_REQUIRE_OR_SKIP(condition, what)                                          \
  if (condition) {                                                                   \
  } else if (::qv::test::underCi())                                                  \
    GTEST_FAIL() << "prerequisite missing under CI: " << (what);                     \
  else                                                                               \
    GTEST_SKIP() << "prerequisite missing: " << (what)
