#pragma once
// Test-only: a test that dials from the near side of a DialLab (tests/support/netns.h). The
// test's thread lives in near, and the pinned-dial client is made afresh there, so its worker
// thread dials from near too; both are put back when the test ends. Needs root and nft.

#include <gtest/gtest.h>

#include <optional>

#include "platform/async/async_test_support.h"
#include "probes/pinned_dial/pinned_dial_client.h"
#include "probes/tally/probe_error_tally.h"
#include "support/netns.h"
#include "support/prerequisites.h"

namespace qv::testing_samples {

class DialLabTest : public async::AsyncTest {
 protected:
  void SetUp() override {
    AsyncTest::SetUp();
    const auto missing = test::netnsPrerequisiteMissing(/*needNft=*/true);
    QV_REQUIRE_OR_SKIP(!missing, missing.value_or(""));
    lab.emplace();
    inside.emplace(lab->near);
    resetPinnedDialClientForTests();
    resetProbeErrorTallyForTests();
  }
  void TearDown() override {
    resetPinnedDialClientForTests();
    inside.reset();
    lab.reset();
    AsyncTest::TearDown();
  }

  std::optional<test::DialLab> lab;
  std::optional<test::EnterNamespace> inside;
};

}  // namespace qv::testing_samples
