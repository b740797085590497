#pragma once
// The support area's only road to the service API: one call per support endpoint, over the
// service client's HTTP client (its base address, headers, bearer token, refresh and retry).
// It keeps no state of its own.
//
//   auto service = co_await container.read(supportServiceProvider.future());
//   auto page = co_await service->fetchChatPage();            // the newest 50 messages
//   auto older = co_await service->fetchChatPage(page.messages.front().id);
//
// Every call but the unread count fails with an ApiException (the service's code in its
// message, as "assistant_busy"); an answer that breaks a record's reading rule fails with the
// reader's own error. Ids from answers and events go into paths as one encoded segment, and an
// id that cannot be one is refused before anything is sent.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/async/future.h"
#include "platform/state/state.h"
#include "service/api/api_client.h"
#include "service/models/support/chat_records.h"
#include "service/models/support/knowledge_base_records.h"

namespace qv::files {
class ReadOnlyFile;
}

namespace qv {

inline constexpr std::string_view kSupportChatPath = "/api/support/chat";
inline constexpr std::string_view kSupportMessagesPath = "/api/support/chat/messages";
inline constexpr std::string_view kSupportHandoffPath = "/api/support/chat/handoff";
inline constexpr std::string_view kSupportUploadPath = "/api/support/upload";
inline constexpr std::string_view kSupportTicketsPath = "/api/support/tickets";
inline constexpr std::string_view kSupportUnreadPath = "/api/support/unread-count";
inline constexpr std::string_view kSupportKbCategoriesPath = "/api/support/nav/categories";
inline constexpr std::string_view kSupportKbNavPath = "/api/support/nav";
inline constexpr int kSupportChatPageSize = 50;
inline constexpr std::chrono::seconds kSupportUploadSendTimeout{120};
inline constexpr std::chrono::seconds kSupportUploadReceiveTimeout{60};

// Bytes sent so far and in total, as the HTTP client reports them.
using UploadProgress = std::function<void(std::uint64_t sent, std::uint64_t total)>;

class SupportService {
 public:
  explicit SupportService(std::shared_ptr<ApiClient> client) : client_(std::move(client)) {}

  // The newest page, or the page before the message `before` (the oldest one shown).
  async::Future<ChatResponse> fetchChatPage(std::optional<std::string> before = std::nullopt);
  // "content" only when not empty; the two lists only when not empty.
  async::Future<ChatSendResult> sendChatMessage(std::vector<std::string> attachmentIds,
                                                std::optional<std::string> content,
                                                std::vector<std::string> dismissedSuggestionIds);
  // `rating` is "up" or "down".
  async::Future<void> rateChatMessage(std::string messageId, std::string rating);
  async::Future<ChatSendResult> requestHandoff();
  // One multipart part "file" read from the file while it is sent: the file already opened
  // (and checked) by the caller, or else the one at `localPath`, opened here. Its content type
  // comes from `fileName`.
  async::Future<SupportAttachment> uploadSupportFile(std::string localPath, std::string fileName, UploadProgress progress,
                                                     std::shared_ptr<const files::ReadOnlyFile> opened = nullptr);
  // With ids, those messages of the ticket; without, or with none, all of them.
  async::Future<void> markTicketRead(std::string ticketId, std::optional<std::vector<std::string>> messageIds = std::nullopt);
  // Whether the resolved ticket waits for the user's rating. An empty answer and every HTTP
  // failure read as none due; an unreadable answer fails with the reader's error.
  async::Future<CsatPending> fetchPendingRating(std::string ticketId);
  // "rating" 1-5, and "comment" only when given and not empty.
  async::Future<void> submitTicketRating(std::string ticketId, int rating, std::optional<std::string> comment);
  // "unread_count" when it is an integer, else 0. Fails with the HTTP client's own error, not
  // converted: the count's provider reads every such failure as 0.
  async::Future<int> fetchSupportUnreadCount();
  // The knowledge base's sections; an answer without a "data" list reads as none.
  async::Future<std::vector<SupportCategory>> fetchKbCategories();
  // One page of the knowledge base: "node" when the key has one, else "category_id", and "lang".
  async::Future<KbNavResponse> fetchKbNav(KbNavQuery key);

  ApiClient& client() { return *client_; }

 private:
  std::shared_ptr<ApiClient> client_;
};

// The count of an unread-count answer: "unread_count" when it is an integer, else 0.
int supportUnreadCountIn(const nlohmann::json& body);

// Follows the service client: a new client gives a new service.
class SupportServiceNotifier : public state::AsyncNotifier<std::shared_ptr<SupportService>> {
 public:
  async::Future<std::shared_ptr<SupportService>> build() override;
};
extern const state::AsyncNotifierProvider<SupportServiceNotifier> supportServiceProvider;

}  // namespace qv
