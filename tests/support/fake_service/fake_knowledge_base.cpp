/*
 * Serves a small support tree from memory, with ready pages looked up by category number or node
 * id. The constructor fills the tree and then registers two handlers; both try a queued failure
 * for their path before the stored data. Setters swap whole pages under the same mutex and do not
 * check that parents, children and categories still agree. Neither handler checks access.
 */
#include "support/fake_service/fake_knowledge_base.h"

#include <deque>
#include <map>
#include <mutex>

namespace qv::test {

struct FakeKnowledgeBase::State {
  std::mutex mutex;
  nlohmann::json categories;
  std::map<std::int64_t, nlohmann::json> sections;
  std::map<std::string, nlohmann::json> nodes;
  std::map<std::string, std::deque<Reply>> failures;

  // Takes one queued reply for the path, or nothing if none is left. The caller holds the mutex,
  // which keeps two requests from getting the same queued reply.
  std::optional<Reply> takeFailure(const std::string& path) {
    auto it = failures.find(path);
    if (it == failures.end() || it->second.empty()) return std::nullopt;
    Reply reply = it->second.front();
    it->second.pop_front();
    return reply;
  }
};

namespace {

nlohmann::json child(const std::string& id, const std::string& title, const char* icon, bool hasChildren) {
  nlohmann::json c = {{"id", id}, {"title", title}, {"has_children", hasChildren}};
  // A null icon leaves the member out entirely instead of sending null, so a reader of the page
  // meets the absent case.
  if (icon) c["icon"] = icon;
  return c;
}

nlohmann::json node(const std::string& id, const std::string& title, std::int64_t categoryId,
                    const char* parentId, bool hasChildren) {
  nlohmann::json n = {{"id", id}, {"title", title}, {"category_id", categoryId}, {"has_children", hasChildren}};
  // Left out for nodes directly under a section, such as "install" and "faq".
  if (parentId) n["parent_id"] = parentId;
  return n;
}

nlohmann::json urlButton(const std::string& text, const std::string& url) {
  return {{"type", "url"}, {"text", text}, {"url", url}};
}

// Runs without the lock, which is fine because the handlers are not registered yet.
void startTree(FakeKnowledgeBase::State& s) {
  s.categories = {{"data",
                   {{{"id", 1},
                     {"slug", "start"},
                     {"name_en", "Getting started"},
                     {"name_ru", "Начало работы"},
                     {"icon", "rocket"},
                     {"description_en", "Install and connect"},
                     {"description_ru", "Установка и подключение"}},
                    {{"id", 2}, {"slug", "pay"}, {"name_en", "Payments"}, {"name_ru", "Оплата"}, {"icon", "CreditCard"}}}}};
  s.sections[1] = {{"children",
                    {child("install", "Installing the app", "Download", true),
                     child("faq", "Frequent questions", "HelpCircle", true)}}};
  // The empty page makes category 2 answer 200 with no children; without it the request would fall
  // through to 404.
  s.sections[2] = {{"children", nlohmann::json::array()}};
  s.nodes["install"] = {{"node", node("install", "Installing the app", 1, nullptr, true)},
                        {"children",
                         {child("install-linux", "On Linux", "settings", false),
                          child("install-blank", "Blank page", nullptr, false)}}};
  s.nodes["install-linux"] = {
      {"node", node("install-linux", "On Linux", 1, "install", false)},
      {"children", nlohmann::json::array()},
      {"content",
       {{"macro_id", "m-linux"},
        {"text", "  Download the package from https://quorvane.example/linux and open it.\n\nThen sign in.  "},
        {"buttons",
         {nlohmann::json::array({urlButton("Downloads", "https://quorvane.example/download"),
                                 urlButton("Old mirror", "http://mirror.example/quorvane")}),
          urlButton("Guide", "HTTPS://Quorvane.example/Guide"),
          nlohmann::json::array({{{"type", "callback"}, {"text", "Call back"}, {"data", "x"}}})}}}}};
  // Content is present but blank and has no buttons member, which differs from a page without
  // content.
  s.nodes["install-blank"] = {{"node", node("install-blank", "Blank page", 1, "install", false)},
                              {"children", nlohmann::json::array()},
                              {"content", {{"text", " \n\t "}}}};
  s.nodes["faq"] = {{"node", node("faq", "Frequent questions", 1, nullptr, true)},
                    {"children", {child("faq-speed", "Why is it slow?", "zap", false)}},
                    {"content", {{"text", "Answers to what people ask most."}}}};
  // Has no children member at all, while the other leaves carry an empty array.
  s.nodes["faq-speed"] = {{"node", node("faq-speed", "Why is it slow?", 1, "faq", false)},
                          {"content", {{"text", "Try another location nearer to you."}}}};
}

// Lets handlers pass a braced body: {{"detail", "not_found"}} becomes an object with one member.
Reply json(int status, const nlohmann::json& body) { return Reply::json(status, body.dump()); }

}  // namespace

FakeKnowledgeBase::FakeKnowledgeBase(FakeService& service) : state_(std::make_shared<State>()) {
  startTree(*state_);
  auto s = state_;
  service.on("GET", std::string(kCategoriesPath), [s](const CapturedRequest&) {
    std::lock_guard lock(s->mutex);
    // A failure is used up by the request that gets it, so the stored answer returns once the
    // queue is empty.
    if (auto failure = s->takeFailure(std::string(kCategoriesPath))) return *failure;
    return json(200, s->categories);
  });
  service.on("GET", std::string(kNavPath), [s](const CapturedRequest& request) {
    std::lock_guard lock(s->mutex);
    if (auto failure = s->takeFailure(std::string(kNavPath))) return *failure;
    // The node takes precedence. An unknown node goes straight to the 404, even when the request
    // also names a valid category.
    if (const auto n = request.params.find("node"); n != request.params.end()) {
      const auto found = s->nodes.find(n->second);
      if (found != s->nodes.end()) return json(200, found->second);
    } else if (const auto c = request.params.find("category_id"); c != request.params.end()) {
      // stoll throws on text such as "abc" and on numbers out of range; both become a 422, while a
      // readable but unknown number gets the 404.
      try {
        const auto found = s->sections.find(std::stoll(c->second));
        if (found != s->sections.end()) return json(200, found->second);
      } catch (const std::exception&) {
        return json(422, {{"detail", "category_id"}});
      }
    }
    return json(404, {{"detail", "not_found"}});
  });
}

// The body is sent as given, so it must bring its own "data" wrapper.
void FakeKnowledgeBase::setCategoriesAnswer(nlohmann::json body) {
  std::lock_guard lock(state_->mutex);
  state_->categories = std::move(body);
}

// Adds or replaces the page alone. A new category is not listed among the sections unless
// setCategoriesAnswer() names it.
void FakeKnowledgeBase::setSectionPage(std::int64_t categoryId, nlohmann::json page) {
  std::lock_guard lock(state_->mutex);
  state_->sections[categoryId] = std::move(page);
}

// A new node can be requested by id at once, but its parent's page does not list it until that
// page is set as well.
void FakeKnowledgeBase::setNodePage(const std::string& nodeId, nlohmann::json page) {
  std::lock_guard lock(state_->mutex);
  state_->nodes[nodeId] = std::move(page);
}

// The path must equal one of the two constants, without a query, or the replies are never taken.
// Calls add up: a 500 queued twice and then a 503 give 500, 500, 503. A count of 0 queues nothing.
void FakeKnowledgeBase::failNext(std::string_view path, Reply reply, std::size_t count) {
  std::lock_guard lock(state_->mutex);
  auto& queue = state_->failures[std::string(path)];
  for (std::size_t i = 0; i < count; ++i) queue.push_back(reply);
}

}  // namespace qv::test
