/*
 * Checks that two ping labels are equal, and hash alike, exactly on the strength of the one value
 * each carries, which keying memoised labels by them relies on.
 */
#include <gtest/gtest.h>

#include <functional>

#include "ui/home/locations/ping_label.h"

namespace qv {
namespace {

TEST(PingLabelTest, ALabelIsItsOneField) {
  EXPECT_EQ((PingLabelLatency{120}), (PingLabelLatency{120}));
  EXPECT_NE((PingLabelLatency{120}), (PingLabelLatency{121}));
  EXPECT_EQ((PingLabelLatency{120}).hash(), (PingLabelLatency{120}).hash());
  // Pins the hash to the shared field helper rather than to some number.
  EXPECT_EQ((PingLabelLatency{120}).hash(), hashOfFields(std::int64_t{120}));

  EXPECT_EQ((PingLabelUnreachable{true}), (PingLabelUnreachable{true}));
  EXPECT_NE((PingLabelUnreachable{true}), (PingLabelUnreachable{false}));
  // The flag's own hash, nothing mixed in.
  EXPECT_EQ((PingLabelUnreachable{true}).hash(), std::hash<bool>{}(true));
  EXPECT_EQ((PingLabelUnreachable{false}).hash(), std::hash<bool>{}(false));
}

}  // namespace
}  // namespace qv
