#pragma once
// The notification centre's endpoints on the fake service, over a list the test sets: pages
// by "limit" and "offset", the unread count, marking read, deleting one or all, and the
// category preferences. Answers can be replaced for a number of requests (a failure, a body
// that cannot be read) before the list answers again.
//
//   test::FakeNotifications notes(service);
//   notes.setItems(nlohmann::json::array({test::FakeNotifications::item("n1", "Renewal due")}));
//   notes.failNext("DELETE", "/api/notifications", test::Reply::json(500, R"({"detail":"down"})"));

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/fake_service/fake_service.h"

namespace qv::test {

class FakeNotifications {
 public:
  explicit FakeNotifications(FakeService& service);

  // One item as the service writes it (newest first in a list).
  static nlohmann::json item(const std::string& id, const std::string& title, bool read = false,
                             const std::string& timestamp = "2026-12-19T10:00:00Z", const std::string& type = "news",
                             const std::string& priority = "normal");

  void setItems(nlohmann::json items);
  nlohmann::json items() const;
  void setPreferences(std::vector<std::string> muted, std::vector<std::string> available);
  nlohmann::json preferences() const;
  // The next `count` requests of `method` and `path` (a DELETE of one item: its path as
  // captured) get `reply` instead.
  void failNext(const std::string& method, const std::string& path, Reply reply, std::size_t count = 1);

  struct State;

 private:
  FakeService& service_;
  std::shared_ptr<State> state_;
};

}  // namespace qv::test
