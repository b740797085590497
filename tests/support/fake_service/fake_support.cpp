/*
 * Plays a support chat for tests: paged messages, one conversation that can move from assistant to
 * operator, uploads, an unread count and ratings, all in one State behind a mutex. The constructor
 * routes the fixed paths; paths holding a message or ticket id are routed by serveIdsOf, which
 * runs when a test or a handler brings in new ids. Each handler first takes a reply queued for its
 * method and path, so a failed request changes nothing else. serveIdsOf locks the mutex itself, so
 * callers release it first.
 */
#include "support/fake_service/fake_support.h"

#include <glib.h>

#include <algorithm>
#include <deque>
#include <map>
#include <mutex>
#include <set>

#include "support/fake_service/query_params.h"

namespace qv::test {

// Shared by the handlers and the FakeSupport through a shared_ptr. takeFailure, find and nextId
// take no lock: the caller holds the mutex.
struct FakeSupport::State {
  std::mutex mutex;
  nlohmann::json messages = nlohmann::json::array();
  nlohmann::json conversation = nullptr;
  nlohmann::json pageExtras = nlohmann::json::object();
  nlohmann::json sendExtras = nlohmann::json::object();
  // Unset, the count comes from the messages; set, it is answered as it stands, and reading
  // messages does not lower it.
  std::optional<int> unread;
  std::map<std::string, std::deque<Reply>> failures;
  std::map<std::string, nlohmann::json> uploads;  // attachment id -> attachment
  std::set<std::string> servedPaths;
  std::set<std::string> ratingDue;
  std::set<std::string> rated;
  std::vector<nlohmann::json> ticketRatings;
  // One counter serves messages and attachments: an upload and then a message get "att-1" and
  // "m2".
  int serial = 0;

  std::optional<Reply> takeFailure(const CapturedRequest& request) {
    auto it = failures.find(request.method + " " + request.path);
    // A drained queue stays in the map, so an entry can be found and hold nothing.
    if (it == failures.end() || it->second.empty()) return std::nullopt;
    Reply reply = it->second.front();
    it->second.pop_front();
    return reply;
  }

  // The pointer goes into the array: use it under the same lock and before anything is appended,
  // as growth may move the messages.
  nlohmann::json* find(const std::string& id) {
    for (auto& m : messages)
      if (m.value("id", "") == id) return &m;
    return nullptr;
  }

  std::string nextId(const char* prefix) { return prefix + std::to_string(++serial); }
};

namespace {

Reply json(int status, const nlohmann::json& body) { return Reply::json(status, body.dump()); }

std::string nowText() {
  GDateTime* now = g_date_time_new_now_utc();
  gchar* text = g_date_time_format_iso8601(now);
  std::string out = text;
  g_free(text);
  g_date_time_unref(now);
  return out;
}

// Works on top-level keys alone: a key already there is overwritten, a nested object is replaced
// whole, and a null is stored as null, not taken as a removal.
void merge(nlohmann::json& into, const nlohmann::json& extras) {
  for (auto it = extras.begin(); it != extras.end(); ++it) into[it.key()] = it.value();
}

// The kind of an upload as the service names it.
std::string kindOf(const std::string& contentType) {
  // rfind from position 0 matches at the start and nowhere else, with case: "image/png" is an
  // image, "IMAGE/PNG" or an empty type a file.
  if (contentType.rfind("image/", 0) == 0) return "image";
  if (contentType.rfind("video/", 0) == 0) return "video";
  return "file";
}

}  // namespace

void serveTicketRating(FakeService& service, const std::shared_ptr<FakeSupport::State>& s, const std::string& ticket);

// Routes of the per-id paths of the messages' ids and tickets, each once.
void serveIdsOf(FakeService& service, const std::shared_ptr<FakeSupport::State>& s, const nlohmann::json& messages);

FakeSupport::FakeSupport(FakeService& service) : service_(service), state_(std::make_shared<State>()) {
  auto s = state_;
  service_.on("GET", std::string(kChatPath), [s](const CapturedRequest& request) {
    std::lock_guard lock(s->mutex);
    if (auto failure = s->takeFailure(request)) return *failure;
    const int total = static_cast<int>(s->messages.size());
    const int limit = std::max(1, intParam(request, "limit", 50));
    int end = total;
    // The page ends just before the named message; an id that is not there leaves end at 0, an
    // empty page with has_more false. With 120 messages and limit 50, the first page is indexes 70
    // to 119, the one before message 70 is 20 to 69, and the last is 0 to 19 with has_more false.
    if (const auto before = request.params.find("before"); before != request.params.end()) {
      end = 0;
      for (int i = 0; i < total; ++i)
        if (s->messages[static_cast<std::size_t>(i)].value("id", "") == before->second) end = i;
    }
    const int start = std::max(0, end - limit);
    nlohmann::json page = nlohmann::json::array();
    for (int i = start; i < end; ++i) page.push_back(s->messages[static_cast<std::size_t>(i)]);
    nlohmann::json body = {{"messages", page}, {"has_more", start > 0}, {"conversation", s->conversation}};
    merge(body, s->pageExtras);
    return json(200, body);
  });
  service_.on("POST", std::string(kSendPath), [&service, s](const CapturedRequest& request) {
    nlohmann::json stored;
    {
      std::lock_guard lock(s->mutex);
      if (auto failure = s->takeFailure(request)) return *failure;
      const auto body = nlohmann::json::parse(request.body, nullptr, false);
      if (!body.is_object()) return json(422, {{"detail", "body"}});
      nlohmann::json attachments = nlohmann::json::array();
      // All checks come before the first change, so one unknown attachment id refuses the whole
      // message and leaves the list, the conversation and the counter alone.
      for (const auto& id : body.value("attachment_ids", nlohmann::json::array())) {
        const auto found = id.is_string() ? s->uploads.find(id.get<std::string>()) : s->uploads.end();
        if (found == s->uploads.end()) return json(400, {{"detail", "attachment_not_found"}});
        attachments.push_back(found->second);
      }
      const std::string content = body.value("content", "");
      if (content.empty() && attachments.empty()) return json(400, {{"detail", "empty_message"}});
      if (s->conversation.is_null()) s->conversation = conversation("t1");
      stored = message(s->nextId("m"), "user", content, nowText(), s->conversation.value("id", "t1"));
      if (content.empty()) stored["content"] = nullptr;
      stored["attachments"] = attachments;
      s->messages.push_back(stored);
    }
    // Runs between the two locks because serveIdsOf takes the same non-recursive mutex; the
    // message's routes exist before this answer names its id.
    serveIdsOf(service, s, nlohmann::json::array({stored}));
    std::lock_guard lock(s->mutex);
    nlohmann::json answer = {{"message", stored}, {"conversation", s->conversation}};
    merge(answer, s->sendExtras);
    return json(200, answer);
  });
  service_.on("POST", std::string(kHandoffPath), [&service, s](const CapturedRequest& request) {
    nlohmann::json note;
    nlohmann::json announce;
    {
      std::lock_guard lock(s->mutex);
      if (auto failure = s->takeFailure(request)) return *failure;
      // A second handoff gets the 409, as the first has set the mode to "operator".
      if (s->conversation.is_null() || s->conversation.value("mode", "") != "assistant")
        return json(409, {{"detail", "not_in_assistant"}});
      s->conversation["mode"] = "operator";
      s->conversation["status"] = "open";
      const std::string ticket = s->conversation.value("id", "t1");
      // The system note is stored ahead of the announcement. Of the two, the announcement alone
      // comes from "support", the sender the unread count and the read route look for.
      note = message(s->nextId("m"), "system", "The conversation went to an operator", nowText(), ticket);
      announce = message(s->nextId("m"), "support", "An operator will answer here shortly", nowText(), ticket);
      s->messages.push_back(note);
      s->messages.push_back(announce);
    }
    serveIdsOf(service, s, nlohmann::json::array({note, announce}));
    std::lock_guard lock(s->mutex);
    return json(200, {{"message", note}, {"conversation", s->conversation}, {"route", "operator"},
                      {"assistant_pending", false}, {"handoff_message", announce}});
  });
  service_.on("POST", std::string(kUploadPath), [s](const CapturedRequest& request) {
    std::lock_guard lock(s->mutex);
    if (auto failure = s->takeFailure(request)) return *failure;
    // A form field named "file" without a filename is not taken for an upload.
    const auto part = std::find_if(request.parts.begin(), request.parts.end(),
                                   [](const CapturedPart& p) { return p.name == "file" && !p.filename.empty(); });
    if (part == request.parts.end()) return json(400, {{"detail", "no_file"}});
    const std::string id = s->nextId("att-");
    nlohmann::json attachment = {{"id", id},
                                 {"type", kindOf(part->contentType)},
                                 {"url", "/uploads/" + id + "/" + part->filename},
                                 {"thumbnail", nullptr},
                                 {"size", part->body.size()},
                                 {"filename", part->filename}};
    s->uploads[id] = attachment;
    return json(200, {{"attachment", attachment}});
  });
  service_.on("GET", std::string(kUnreadPath), [s](const CapturedRequest& request) {
    std::lock_guard lock(s->mutex);
    if (auto failure = s->takeFailure(request)) return *failure;
    int unread = 0;
    for (const auto& m : s->messages)
      if (m.value("sender", "") == "support" && m.value("status", "") != "read") ++unread;
    return json(200, {{"unread_count", s->unread.value_or(unread)}});
  });
}

nlohmann::json FakeSupport::message(const std::string& id, const std::string& sender, const std::string& content,
                                    const std::string& timestamp, const std::string& ticketId,
                                    const std::string& status) {
  return {{"id", id},         {"ticket_id", ticketId},     {"content", content},  {"sender", sender},
          {"is_internal", false}, {"timestamp", timestamp}, {"status", status},    {"attachments", nlohmann::json::array()}};
}

nlohmann::json FakeSupport::assistantAnswer(const std::string& id, const std::string& content,
                                            const std::string& timestamp, const std::string& ticketId) {
  nlohmann::json m = message(id, "support", content, timestamp, ticketId);
  // can_rate true with a null rating is what the rating route asks for; once either changes, the
  // message can no longer be rated.
  m["assistant"] = {{"screens", nlohmann::json::array()}, {"rating", nullptr}, {"can_rate", true},
                    {"suggests_operator", false}, {"version", "2026.12.1"}, {"answer_kind", "answer"}};
  return m;
}

nlohmann::json FakeSupport::conversation(const std::string& id, const std::string& mode, bool isOpen,
                                         const std::string& status) {
  // In assistant mode the given status is ignored, so the handoff has to set status along with
  // mode.
  return {{"id", id},         {"status", mode == "assistant" ? "assistant" : status},
          {"mode", mode},     {"is_open", isOpen},
          {"can_rate", false}, {"created_at", "2026-12-19T09:00:00Z"}};
}

Reply FakeSupport::refusal(int status, const std::string& code) {
  if (code.empty()) return Reply::text(status, "");
  return json(status, {{"detail", code}});
}

void FakeSupport::setMessages(nlohmann::json messages) {
  {
    std::lock_guard lock(state_->mutex);
    // Copied, not moved, since the ids are needed below. Routes of messages replaced here stay,
    // and a valid rating sent to one finds no message and gets 404.
    state_->messages = messages;
  }
  serveIdsOf(service_, state_, messages);
}

void FakeSupport::addMessage(nlohmann::json message) {
  {
    std::lock_guard lock(state_->mutex);
    state_->messages.push_back(message);
  }
  serveIdsOf(service_, state_, nlohmann::json::array({message}));
}

nlohmann::json FakeSupport::messages() const {
  std::lock_guard lock(state_->mutex);
  return state_->messages;
}

void FakeSupport::setConversation(nlohmann::json conversation) {
  {
    std::lock_guard lock(state_->mutex);
    state_->conversation = conversation;
  }
  if (conversation.is_object()) {
    // The empty message id makes serveIdsOf skip the message's rating route and add the ticket's
    // routes alone.
    serveIdsOf(service_, state_, nlohmann::json::array({{{"id", ""}, {"ticket_id", conversation.value("id", "")}}}));
  }
}

nlohmann::json FakeSupport::conversation() const {
  std::lock_guard lock(state_->mutex);
  return state_->conversation;
}

void FakeSupport::setPageExtras(nlohmann::json extras) {
  std::lock_guard lock(state_->mutex);
  state_->pageExtras = std::move(extras);
}

void FakeSupport::setSendExtras(nlohmann::json extras) {
  std::lock_guard lock(state_->mutex);
  state_->sendExtras = std::move(extras);
}

void FakeSupport::setUnreadCount(std::optional<int> count) {
  std::lock_guard lock(state_->mutex);
  state_->unread = count;
}

// Adds no route: a reply for an id's path waits until serveIdsOf has routed that path. Repeated
// calls append, so replies come out in the order queued.
void FakeSupport::failNext(const std::string& method, const std::string& path, Reply reply, std::size_t count) {
  std::lock_guard lock(state_->mutex);
  auto& queue = state_->failures[method + " " + path];
  for (std::size_t i = 0; i < count; ++i) queue.push_back(reply);
}

std::string FakeSupport::ratingPath(const std::string& messageId) {
  return std::string(kSendPath) + "/" + messageId + "/rating";
}

std::string FakeSupport::readPath(const std::string& ticketId) {
  return "/api/support/tickets/" + ticketId + "/messages/read";
}

std::string FakeSupport::ratingDuePath(const std::string& ticketId) {
  return "/api/support/tickets/" + ticketId + "/csat/pending";
}

std::string FakeSupport::ticketRatingPath(const std::string& ticketId) {
  return "/api/support/tickets/" + ticketId + "/csat";
}

// The ticket is routed even when due is false, so the client can ask and hear that nothing is
// pending. An earlier rating stays on record, so a ticket made due again still answers
// already_rated.
void FakeSupport::setRatingDue(const std::string& ticketId, bool due) {
  {
    std::lock_guard lock(state_->mutex);
    if (due) {
      state_->ratingDue.insert(ticketId);
    } else {
      state_->ratingDue.erase(ticketId);
    }
  }
  serveIdsOf(service_, state_, nlohmann::json::array({{{"id", ""}, {"ticket_id", ticketId}}}));
}

std::vector<nlohmann::json> FakeSupport::ticketRatings() const {
  std::lock_guard lock(state_->mutex);
  return state_->ticketRatings;
}

// The rating pair of one ticket.
void serveTicketRating(FakeService& service, const std::shared_ptr<FakeSupport::State>& s, const std::string& ticket) {
  service.on("GET", FakeSupport::ratingDuePath(ticket), [s, ticket](const CapturedRequest& request) {
    std::lock_guard lock(s->mutex);
    if (auto failure = s->takeFailure(request)) return *failure;
    const bool due = s->ratingDue.count(ticket) > 0;
    nlohmann::json body = {{"pending", due}};
    if (due) {
      body["ticket_id"] = ticket;
      body["ticket_number"] = 1042;
      body["resolved_at"] = "2026-12-19T11:00:00Z";
    }
    return json(200, body);
  });
  service.on("POST", FakeSupport::ticketRatingPath(ticket), [s, ticket](const CapturedRequest& request) {
    std::lock_guard lock(s->mutex);
    if (auto failure = s->takeFailure(request)) return *failure;
    const auto body = nlohmann::json::parse(request.body, nullptr, false);
    // A body that is not an object gives a null rating and is refused for it, so the comment check
    // sees objects alone. 5 passes; 5.0 and "5" do not, being no integers.
    const auto rating = body.is_object() ? body.value("rating", nlohmann::json()) : nlohmann::json();
    if (!rating.is_number_integer() || rating < 1 || rating > 5) return json(422, {{"detail", "rating"}});
    if (body.contains("comment") && !body["comment"].is_string()) return json(422, {{"detail", "comment"}});
    // Asked before the due check: a rating that went through takes the ticket out of ratingDue,
    // and a repeat would otherwise get ticket_not_resolved instead of already_rated.
    if (s->rated.count(ticket)) return json(409, {{"detail", "already_rated"}});
    if (!s->ratingDue.count(ticket)) return json(400, {{"detail", "ticket_not_resolved"}});
    s->ratingDue.erase(ticket);
    s->rated.insert(ticket);
    s->ticketRatings.push_back(body);
    return json(200, {{"ok", true}});
  });
}

// Call with the mutex free. A path is claimed under the lock and routed after it, so of two calls
// bringing the same id one adds the route. An empty or missing id or ticket is passed over.
void serveIdsOf(FakeService& service, const std::shared_ptr<FakeSupport::State>& s, const nlohmann::json& messages) {
  for (const auto& m : messages) {
    const std::string id = m.value("id", "");
    const std::string ticket = m.value("ticket_id", "");
    if (!id.empty()) {
      const std::string path = FakeSupport::ratingPath(id);
      bool fresh = false;
      {
        std::lock_guard lock(s->mutex);
        fresh = s->servedPaths.insert(path).second;
      }
      if (fresh) {
        service.on("POST", path, [s, id](const CapturedRequest& request) {
          std::lock_guard lock(s->mutex);
          if (auto failure = s->takeFailure(request)) return *failure;
          const auto body = nlohmann::json::parse(request.body, nullptr, false);
          const std::string rating = body.is_object() ? body.value("rating", "") : "";
          if (rating != "up" && rating != "down") return json(422, {{"detail", "rating"}});
          auto* message = s->find(id);
          // Each check relies on the one before it. A first "up" is stored, so a later "down"
          // finds a rating that is not null and gets 404. A missing rating key counts as unrated,
          // since operator[] adds it as null.
          if (!message || !message->contains("assistant") || !(*message)["assistant"].value("can_rate", false) ||
              !(*message)["assistant"]["rating"].is_null())
            return json(404, {{"detail", "nothing_to_rate"}});
          (*message)["assistant"]["rating"] = rating;
          return json(200, {{"ok", true}});
        });
      }
    }
    if (!ticket.empty()) {
      const std::string path = FakeSupport::readPath(ticket);
      bool fresh = false;
      {
        std::lock_guard lock(s->mutex);
        // The read path is claimed for all three routes of the ticket, so the rating pair is added
        // once with it.
        fresh = s->servedPaths.insert(path).second;
      }
      if (fresh) {
        serveTicketRating(service, s, ticket);
        service.on("POST", path, [s, ticket](const CapturedRequest& request) {
          std::lock_guard lock(s->mutex);
          if (auto failure = s->takeFailure(request)) return *failure;
          const auto body = nlohmann::json::parse(request.body, nullptr, false);
          if (!body.is_object()) return json(422, {{"detail", "body"}});
          // Without an id array, all the ticket's support messages are marked; an empty array
          // marks none.
          const auto ids = body.value("message_ids", nlohmann::json());
          int marked = 0;
          for (auto& m : s->messages) {
            if (m.value("ticket_id", "") != ticket || m.value("sender", "") != "support") continue;
            const bool wanted = !ids.is_array() || std::find(ids.begin(), ids.end(), m["id"]) != ids.end();
            // Messages already read are not counted: of three support messages with one read, the
            // first request without ids answers 2 and a repeat 0.
            if (wanted && m.value("status", "") != "read") {
              m["status"] = "read";
              ++marked;
            }
          }
          return json(200, {{"marked", marked}});
        });
      }
    }
  }
}

}  // namespace qv::test
