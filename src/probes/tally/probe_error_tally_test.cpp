/*
 * Feeds the process-wide tally through the same free functions the probes use and checks the
 * warning that a flush writes to the app log. The tests cover grouping, order, the empty case and
 * a fresh start after a flush.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "probes/tally/probe_error_tally.h"
#include "shell/log/app_log.h"

namespace qv {
namespace {

class ProbeErrorTallyTest : public testing::Test {
 protected:
  void SetUp() override {
    // The tally and the log both outlive a test, so each test has to start by emptying them.
    resetProbeErrorTallyForTests();
    resetAppLogForTests();
  }
  static std::vector<AppLogEntry> lines() { return appLogLinesSnapshot(); }
};

std::exception_ptr errorOf(auto error) { return std::make_exception_ptr(error); }

TEST_F(ProbeErrorTallyTest, OneWarningSumsTheCountsInTheOrderTheKeysCame) {
  recordProbeError("tcp probe", errorOf(std::runtime_error("a")));
  recordProbeError("quic probe", errorOf(std::logic_error("b")));
  recordProbeError("tcp probe", errorOf(std::runtime_error("c")));
  ASSERT_EQ(probeErrorTally().entries().size(), 2u);
  // The third error joins the first key although another came between; its message "c" plays no
  // part in the key.
  EXPECT_EQ(probeErrorTally().entries()[0], (std::pair<std::string, std::int64_t>{"tcp probe: runtime_error", 2}));
  EXPECT_EQ(probeErrorTally().entries()[1], (std::pair<std::string, std::int64_t>{"quic probe: logic_error", 1}));

  flushProbeErrorTally();
  const auto written = lines();
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(written[0].level, "warning");
  EXPECT_EQ(written[0].message,
            "[ping] probe primitives swallowed 3 unexpected error(s) — tcp probe: runtime_error ×2; quic probe: logic_error");
  EXPECT_TRUE(probeErrorTally().empty());
}

TEST_F(ProbeErrorTallyTest, AnEmptyTallyWritesNothingAndLaterErrorsStartANewSummary) {
  flushProbeErrorTally();
  EXPECT_TRUE(lines().empty());

  recordProbeError("egress pin", errorOf(std::out_of_range("x")));
  flushProbeErrorTally();
  // The second flush finds nothing left and adds no line, hence two entries below for the four
  // flushes.
  flushProbeErrorTally();
  // A null exception pointer and a thrown int both come out as "unknown", so they count as one
  // key.
  recordProbeError("latency dial", std::exception_ptr());
  recordProbeError("latency dial", errorOf(42));
  flushProbeErrorTally();

  const auto written = lines();
  ASSERT_EQ(written.size(), 2u);
  EXPECT_EQ(written[0].message, "[ping] probe primitives swallowed 1 unexpected error(s) — egress pin: out_of_range");
  // Errors without a type of their own share one key.
  EXPECT_EQ(written[1].message, "[ping] probe primitives swallowed 2 unexpected error(s) — latency dial: unknown ×2");
}

}  // namespace
}  // namespace qv
