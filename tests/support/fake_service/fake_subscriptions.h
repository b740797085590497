#pragma once
// The subscriptions area of the fake service: the account's list at GET
// "/api/web-subscriptions/" (for a current access token only, as the service answers), and
// each subscription's link on the fake, answering with its rows and the panel's headers (the
// update interval, the title, the expiry). Every pull of a link is recorded with the device
// headers it carried: the devices the account has on that subscription, for the areas that
// list and limit them.
//
//   test::FakeSubscriptions subscriptions(service);
//   auto home = test::FakeSubscriptions::subscription(7);             // its key: the fake's link of 7
//   subscriptions.serveLink(7, {.rows = test::FakeSubscriptions::rows({"Amsterdam"}), .intervalHours = 12});
//   subscriptions.setSubscriptions(nlohmann::json::array({home}));
//   subscriptions.failNext(test::Reply::json(503, R"({"detail":"down"})"));
//   EXPECT_EQ(subscriptions.devicesOf(7).at(0).hwid, "HWID…");
//
// Later areas (tariffs, devices, sharing, renewals, …) add their endpoints here, over the same
// list: one handler per path, reading and changing the records the list answers with.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/fake_service/fake_service.h"

namespace qv::test {

class FakeSubscriptions {
 public:
  static constexpr std::string_view kListPath = "/api/web-subscriptions/";

  // How one subscription's link answers.
  struct Link {
    std::string rows;                            // share links, one a line
    std::optional<std::string> title;            // "content-disposition: attachment; filename=…"
    std::optional<std::string> intervalHours;    // "profile-update-interval", as sent
    std::optional<std::int64_t> expireSeconds;   // "subscription-userinfo: …; expire=…"
    int status = 200;
    std::chrono::milliseconds delay{0};          // the answer held back this long
  };

  // One pull of a link as the device identified itself.
  struct DevicePull {
    std::string hwid;
    std::string os;
    std::string osVersion;
    std::string model;
    std::string appVersion;
    std::string userAgent;
    std::string at;  // when, as ISO-8601 UTC text
  };

  explicit FakeSubscriptions(FakeService& service);

  // A subscription record with every key the service sends: active, owned, standard, three
  // devices, its key the fake's link of that id.
  nlohmann::json subscription(std::int64_t id) const;
  // The fake's link of a subscription id: "https://127.0.0.1:<port>/sub/s<id>".
  std::string linkOf(std::int64_t id) const;
  // Share-link rows that parse as locations (on unreachable ports), one per name.
  static std::string rows(std::initializer_list<std::string_view> names);
  // A row the panel sends in place of locations (a notice at 0.0.0.0).
  static std::string noticeRow(std::string_view text);

  // The account's list: an array of records, answered as {"subscriptions": …, "total": n}.
  void setSubscriptions(nlohmann::json list);
  // The next `count` list requests get `reply` instead.
  void failNext(Reply reply, std::size_t count = 1);
  // A 200 whose body is not a subscription list.
  static Reply malformed();
  void clearFailures();
  std::size_t listRequests() const;

  // PATCH "{id}/note" of every listed subscription: the record takes the body's "note" (null
  // clears it) and the answer is {}; answerNoteWith makes the next answers `reply` instead, the
  // record unchanged.
  void answerNoteWith(Reply reply, std::size_t count = 1);
  static std::string notePath(std::int64_t id);
  // The bodies of the note requests of that id, in order.
  std::vector<nlohmann::json> noteRequestsOf(std::int64_t id) const;

  // Appends a record to the list.
  void addSubscription(nlohmann::json record);
  // After `reads` more answered list reads, the record of `record`'s id becomes `record`.
  void afterListReads(std::size_t reads, nlohmann::json record);

  // Takes the record of that id out of the list (what the service does once a seat is left).
  void removeSubscription(std::int64_t id);
  // The listed record of the record's id becomes the record, in its place.
  void replaceRecord(nlohmann::json record);
  // The listed record of that id (null when none).
  nlohmann::json recordOf(std::int64_t id) const;
  // Changes the listed record of that id in place (nothing when none is listed).
  void editSubscription(std::int64_t id, const std::function<void(nlohmann::json&)>& edit);

  // Serves (or changes) the link of subscription `id`.
  void serveLink(std::int64_t id, Link link);
  // The pulls of that link, in order; devicesOf keeps the first pull of each hardware id.
  std::vector<DevicePull> pullsOf(std::int64_t id) const;
  std::vector<DevicePull> devicesOf(std::int64_t id) const;

  struct State;

 private:
  FakeService& service_;
  std::shared_ptr<State> state_;
};

}  // namespace qv::test
