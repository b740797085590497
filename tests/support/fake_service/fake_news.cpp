/*
 * Answers the news feed and single-post requests of a test from one shared state: listed posts, an
 * optional fixed feed answer and fixed answers by post id. Handlers hold their own shared_ptr to
 * that state, so what a test changes later shows in the next request, and the state outlives the
 * FakeNews object. Feed and post handlers both check access before they touch the state. The raw
 * service pointer they also capture has to stay valid while requests arrive.
 */
#include "support/fake_service/fake_news.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <utility>

#include "support/fake_service/query_params.h"

namespace qv::test {

struct FakeNews::State {
  mutable std::mutex mutex;
  std::vector<nlohmann::json> posts;
  std::optional<Reply> feedReply;
  std::map<std::int64_t, Reply> postReplies;
  std::vector<int> offsets;
};

FakeNews::FakeNews(FakeService& service) : service_(&service), state_(std::make_shared<State>()) {
  auto s = state_;
  FakeService* svc = service_;
  service.on("GET", std::string(kFeedPath), [s, svc](const CapturedRequest& request) {
    if (!svc->acceptsAccess(request)) return FakeService::notAuthenticated();
    const int limit = std::max(0, intParam(request, "limit", 20));
    const int offset = std::max(0, intParam(request, "offset", 0));
    std::lock_guard lock(s->mutex);
    // Recorded after the access check but before a fixed answer is considered, so a replaced feed
    // answer still leaves its offset here, while a refused request leaves none. A negative offset
    // is recorded as 0.
    s->offsets.push_back(offset);
    if (s->feedReply) return *s->feedReply;
    nlohmann::json news = nlohmann::json::array();
    const auto from = static_cast<std::size_t>(offset);
    for (std::size_t i = from; i < s->posts.size() && news.size() < static_cast<std::size_t>(limit); ++i) news.push_back(s->posts[i]);
    // With 5 posts, limit 2 and offset 2, posts 2 and 3 go out and 4 < 5 gives true; offset 4
    // sends the last one and 5 < 5 gives false.
    const bool more = from + news.size() < s->posts.size();
    return Reply::json(200, nlohmann::json{{"success", true},
                                           {"news", news},
                                           {"total", s->posts.size()},
                                           {"limit", limit},
                                           {"offset", offset},
                                           {"has_more", more}}
                                .dump());
  });
}

nlohmann::json FakeNews::post(std::int64_t id, std::string title, std::string createdAt,
                              std::optional<std::string> published, std::string content) {
  nlohmann::json out{{"id", id},
                     {"title", std::move(title)},
                     {"content", std::move(content)},
                     {"image_url", nullptr},
                     {"is_published", true},
                     {"created_at", createdAt},
                     {"updated_at", createdAt},
                     {"author", {{"id", 1}}}};
  if (published) out["published_at"] = *published;
  return out;
}

// Both addPost and answerPost come here, so one id may be registered twice. The handlers are equal
// and look the answer up at request time, so it makes no difference which of them runs.
void FakeNews::servePost(std::int64_t id) {
  auto s = state_;
  FakeService* svc = service_;
  service_->on("GET", std::string(kFeedPath) + "/" + std::to_string(id), [s, svc, id](const CapturedRequest& request) {
    if (!svc->acceptsAccess(request)) return FakeService::notAuthenticated();
    std::lock_guard lock(s->mutex);
    // A fixed answer wins over a listed post with the same id.
    if (const auto found = s->postReplies.find(id); found != s->postReplies.end()) return found->second;
    for (const auto& post : s->posts) {
      if (post.value("id", std::int64_t{-1}) == id) return Reply::json(200, nlohmann::json{{"success", true}, {"news", post}}.dump());
    }
    return Reply::json(404, R"({"detail": "News not found"})");
  });
}

void FakeNews::addPost(nlohmann::json post) {
  // Read before the move below empties the record.
  const auto id = post.value("id", std::int64_t{0});
  {
    std::lock_guard lock(state_->mutex);
    state_->posts.push_back(std::move(post));
  }
  servePost(id);
}

void FakeNews::answerFeed(std::optional<Reply> reply) {
  std::lock_guard lock(state_->mutex);
  state_->feedReply = std::move(reply);
}

void FakeNews::answerPost(std::int64_t id, Reply reply) {
  {
    std::lock_guard lock(state_->mutex);
    state_->postReplies[id] = std::move(reply);
  }
  servePost(id);
}

std::vector<int> FakeNews::feedOffsets() const {
  std::lock_guard lock(state_->mutex);
  return state_->offsets;
}

}  // namespace qv::test
