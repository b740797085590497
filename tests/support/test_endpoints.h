#pragma once
// Tests that point the real bundle at the fake service (QUORVANE_TEST_API_BASE_URL and its
// companions): the bundle reads those variables only when the tree is configured with
// QV_TEST_ENDPOINTS, as scripts/build does. Without it such a test would wait its whole
// time-out for requests the client never sends, so it fails at once and says why. The test
// executable gets QV_BUILD_TEST_ENDPOINTS (0 or 1) from its CMakeLists.txt.
//
//   void SetUp() override { QV_REQUIRE_TEST_ENDPOINTS(); ... }

#include <gtest/gtest.h>

#ifndef QV_BUILD_TEST_ENDPOINTS
#error "QV_BUILD_TEST_ENDPOINTS must say whether the tree is configured with QV_TEST_ENDPOINTS"
#endif

// Only in a test body or SetUp (a fatal failure returns from the function).
#define QV_REQUIRE_TEST_ENDPOINTS()                                                                        \
  if (QV_BUILD_TEST_ENDPOINTS) {                                                                           \
  } else                                                                                                   \
    GTEST_FAIL() << "this tree is configured with QV_TEST_ENDPOINTS off, so the bundle ignores "           \
                    "QUORVANE_TEST_API_BASE_URL and never reaches the fake service; configure it with "    \
                    "-DQV_TEST_ENDPOINTS=ON (scripts/build does)"
