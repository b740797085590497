// One answer of the batched devices read: entries by subscription id, the rest dropped.
#include <gtest/gtest.h>

#include "service/errors/api_error.h"
#include "service/models/subscriptions/device_records.h"

namespace qv {
namespace {

// A well-formed entry without a "success" field, so the reader has to supply it.
nlohmann::json entry(int online) {
  return {{"devices", nlohmann::json::array()}, {"online_count", online}, {"resets_remaining", 3}, {"resets_total", 3}};
}

TEST(DevicesBatch, EntriesByIdWithSuccessSuppliedAndTheLaterOfAnIdKept) {
  auto refused = entry(4);
  refused["success"] = false;
  // nlohmann::json keeps object keys sorted, so "07" is read before "7" whatever the order written
  // here. Both parse to 7, and the online count of 2 replaces the 1.
  const nlohmann::json answer{{"devices",
                               {{"07", entry(1)}, {"7", entry(2)}, {"summary", entry(9)}, {"8", 5}, {"9", refused}, {"10", entry(0)}}}};
  const auto read = readDevicesBatch(answer);
  ASSERT_EQ(read.size(), 3u) << "no number, or no object: dropped";
  EXPECT_EQ(read.at(7).onlineCount, 2) << "\"7\" comes after \"07\" and replaces it";
  EXPECT_TRUE(read.at(7).success) << "supplied";
  EXPECT_FALSE(read.at(9).success) << "an entry's own kept";
  EXPECT_TRUE(read.at(10).devices.empty());
  // A "devices" value that is not an object, or is absent, fails the whole answer instead of
  // reading as an empty batch.
  EXPECT_THROW(readDevicesBatch(nlohmann::json{{"devices", nlohmann::json::array()}}), ApiServerException);
  EXPECT_THROW(readDevicesBatch(nlohmann::json::object()), ApiServerException);
}

}  // namespace
}  // namespace qv
