#pragma once
// The news endpoints on the fake service: the feed over the posts the test lists, in slices by
// "limit" and "offset" with "has_more" while posts follow, and each listed post at
// "/api/news/<id>". The feed, or one post, can be given any answer instead.
//
//   test::FakeNews news(service);
//   news.addPost(test::FakeNews::post(1, "Hello", "2026-12-28T09:00:00Z"));
//   news.answerPost(7, Reply::json(200, R"({"news": []})"));

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/fake_service/fake_service.h"

namespace qv::test {

class FakeNews {
 public:
  static constexpr std::string_view kFeedPath = "/api/news";

  explicit FakeNews(FakeService& service);

  // A full post record dated by "created_at"; `published` also sets "published_at".
  static nlohmann::json post(std::int64_t id, std::string title, std::string createdAt,
                             std::optional<std::string> published = std::nullopt, std::string content = "Text");

  void addPost(nlohmann::json post);
  // From now on the feed gives this answer; none goes back to the posts.
  void answerFeed(std::optional<Reply> reply);
  // The post's own path gives this answer (a post not listed included).
  void answerPost(std::int64_t id, Reply reply);
  // The "offset" of every feed request, in order.
  std::vector<int> feedOffsets() const;

  struct State;

 private:
  void servePost(std::int64_t id);
  FakeService* service_;
  std::shared_ptr<State> state_;
};

}  // namespace qv::test
