#pragma once
// The devices area of the fake service: each subscription's devices are the devices its link's
// pulls recorded (FakeSubscriptions), with the counts, the limit of the listed record and a
// removal quota of its own; a removal beyond the quota is refused with 429, "x-error-code":
// "quota_exhausted" and "retry-after". The batch endpoint answers for every served id, with an
// entry of a key that is no number and one whose value is no object, as the service's answers
// may carry.
//
//   test::FakeDevices devices(service, subscriptions);
//   devices.serve(7, {.resetsTotal = 3});                       // GET 7/devices, POST 7/devices/reset
//   devices.setShared(7, 2, 1);                                 // two slots given to one participant
//   devices.reshape(7, [](nlohmann::json& a) { a["online_count"] = 3.9; });
//   EXPECT_EQ(devices.batchRequests().at(0), (std::vector<std::int64_t>{7}));

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/fake_service/fake_service.h"
#include "support/fake_service/fake_subscriptions.h"

namespace qv::test {

// The removals of one subscription's window.
struct DeviceQuota {
  int resetsTotal = 3;
  std::optional<std::string> retryAfter = "5400";  // the refusal's header as sent; none: absent
};

class FakeDevices {
 public:
  static constexpr std::string_view kBatchPath = "/api/web-subscriptions/devices/batch";

  using Quota = DeviceQuota;

  FakeDevices(FakeService& service, FakeSubscriptions& subscriptions);

  // Answers GET "{id}/devices" and POST "{id}/devices/reset" of an owned subscription.
  void serve(std::int64_t id, Quota quota = {});
  // The devices answer of `id` now, and a removal from it (for the seats' paths too): the body
  // {"hwid": …} of a device it has.
  nlohmann::json devicesAnswer(std::int64_t id) const;
  Reply removeDevice(std::int64_t id, const CapturedRequest& request);
  // Only counts the quota; for ids the sharing area serves under its own paths.
  void track(std::int64_t id, Quota quota = {});

  // Slots given away to participants, and how many participants hold them.
  void setShared(std::int64_t id, int sharedDevices, int participants);
  // Edits every later answer of `id` (the devices answer and its batch entry).
  void reshape(std::int64_t id, std::function<void(nlohmann::json&)> edit);
  // Each batch answer waits this long before it goes.
  void setBatchDelay(std::chrono::milliseconds delay);
  // The next batch answers are these instead.
  void failNextBatch(Reply reply);

  // The ids of each batch request, in order, and whether it came while an earlier batch's
  // answer had not gone yet.
  std::vector<std::vector<std::int64_t>> batchRequests() const;
  bool batchOverlapped() const;
  std::vector<std::string> removedOf(std::int64_t id) const;

  struct State;

 private:
  FakeService& service_;
  std::shared_ptr<State> state_;
};

}  // namespace qv::test
