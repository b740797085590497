#pragma once
// The support chat's endpoints on the fake service, over one conversation the test sets:
//   GET  /api/support/chat                        pages of "limit" messages, newest last, the
//                                                 page before the message "before" when given
//   POST /api/support/chat/messages               stores the user's message (its attachments by
//                                                 the ids of earlier uploads) and answers it
//   POST /api/support/chat/messages/<id>/rating   rates an assistant answer that can be rated
//   POST /api/support/chat/handoff                hands an assistant conversation to an operator
//   POST /api/support/upload                      keeps the "file" part and answers an attachment
//   POST /api/support/tickets/<id>/messages/read  marks support messages of the ticket read
//   GET  /api/support/unread-count                the support messages not read yet
//   GET  /api/support/tickets/<id>/csat/pending   whether the ticket waits for a rating
//   POST /api/support/tickets/<id>/csat           rates a ticket that waits for one ("rating"
//                                                 1-5, an optional "comment"); a rated one
//                                                 409 "already_rated", another 400
//                                                 "ticket_not_resolved"
// Per-id paths are served for every message and ticket the fake knows, under the path as the
// server reads it back. Any answer can be replaced for a number of requests (a refusal, an
// empty body, a held answer) before the fake answers again; live events go out through
// FakeService::pushRealtime.
//
//   test::FakeSupport support(service);
//   support.setConversation(test::FakeSupport::conversation("t1"));
//   support.setMessages({test::FakeSupport::message("m1", "support", "Hello")});
//   support.failNext("POST", test::FakeSupport::kSendPath, test::FakeSupport::refusal(409, "assistant_busy"));

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/fake_service/fake_service.h"

namespace qv::test {

class FakeSupport {
 public:
  static constexpr std::string_view kChatPath = "/api/support/chat";
  static constexpr std::string_view kSendPath = "/api/support/chat/messages";
  static constexpr std::string_view kHandoffPath = "/api/support/chat/handoff";
  static constexpr std::string_view kUploadPath = "/api/support/upload";
  static constexpr std::string_view kUnreadPath = "/api/support/unread-count";

  explicit FakeSupport(FakeService& service);

  // A message as the service writes it.
  static nlohmann::json message(const std::string& id, const std::string& sender, const std::string& content,
                                const std::string& timestamp = "2026-12-19T10:00:00Z",
                                const std::string& ticketId = "t1", const std::string& status = "sent");
  // The same with an assistant meta that can be rated.
  static nlohmann::json assistantAnswer(const std::string& id, const std::string& content,
                                        const std::string& timestamp = "2026-12-19T10:00:00Z",
                                        const std::string& ticketId = "t1");
  static nlohmann::json conversation(const std::string& id = "t1", const std::string& mode = "operator",
                                     bool isOpen = true, const std::string& status = "open");
  // A refusal whose "detail" is the service's code; an empty `code` gives an empty body.
  static Reply refusal(int status, const std::string& code);

  // The conversation's messages, oldest first.
  void setMessages(nlohmann::json messages);
  void addMessage(nlohmann::json message);
  nlohmann::json messages() const;
  // Null: no conversation yet (the first send opens "t1").
  void setConversation(nlohmann::json conversation);
  nlohmann::json conversation() const;
  // Merged into every chat page ("route", "assistant_pending", "avg_response_seconds", ...).
  void setPageExtras(nlohmann::json extras);
  // Merged into every send answer ("route", "assistant_pending", "handoff_message").
  void setSendExtras(nlohmann::json extras);
  // The unread count answered; none: the support messages not read.
  void setUnreadCount(std::optional<int> count);

  // The next `count` requests of `method` and `path` (a per-id path as the server reads it)
  // get `reply` instead.
  void failNext(const std::string& method, const std::string& path, Reply reply, std::size_t count = 1);

  // Whether the ticket waits for a rating (none do at first).
  void setRatingDue(const std::string& ticketId, bool due);
  // The ratings the fake took: the bodies of the accepted submissions.
  std::vector<nlohmann::json> ticketRatings() const;

  // The per-id paths, as the server reads them back.
  static std::string ratingPath(const std::string& messageId);
  static std::string readPath(const std::string& ticketId);
  static std::string ratingDuePath(const std::string& ticketId);
  static std::string ticketRatingPath(const std::string& ticketId);

  struct State;

 private:
  FakeService& service_;
  std::shared_ptr<State> state_;
};

}  // namespace qv::test
