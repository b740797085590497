/*
 * Turns each support call into one HTTP request and its answer into a record. Most calls check
 * their id with requirePath, build a query or a JSON body, and await the request through answerOf,
 * which converts a failed request to the API's error. An empty answer is then refused by
 * requireBody where a record is needed. The unread count and the pending rating await the client
 * directly, because they treat its failures in their own way.
 */
#include "features/support/service/support_service.h"

#include <limits>

#include "features/support/service/support_file_types.h"
#include "platform/files/files.h"
#include "service/api/api_path.h"
#include "service/api/api_request.h"
#include "service/errors/api_error.h"

namespace qv {

namespace {

// The answer of a call, with only the HTTP client's failure converted: an answer that breaks a
// record's reading rule fails with the reader's error as it is.
async::Future<nlohmann::json> answerOf(async::Future<http::Response> request) {
  // Declared outside the try, so the response outlives it; the optional is empty until the request
  // succeeds.
  std::optional<http::Response> response;
  try {
    response = co_await request;
  } catch (...) {
    // This has to leave by throwing, since the response is dereferenced below without a check.
    api_detail::raiseRequestFailure(std::current_exception());
  }
  co_return std::move(response->data);
}

// An answer without a body arrives here as null. The reference returned is the caller's own
// object, which must live until it has been read.
const nlohmann::json& requireBody(const nlohmann::json& body) {
  if (body.is_null()) throw ApiServerException("Empty response");
  return body;
}

// `what` only words the error: "message" gives "Invalid message id". That error has no status,
// which sets it apart from a refusal by the service.
std::string requirePath(std::string_view base, std::string_view id, std::string_view tail, const char* what) {
  auto path = apiItemPath(base, id, tail);
  if (!path) throw ApiException(std::string("Invalid ") + what + " id", std::nullopt, ApiErrorKind::client);
  return *path;
}

}  // namespace

int supportUnreadCountIn(const nlohmann::json& body) {
  if (!body.is_object()) return 0;
  const auto it = body.find("unread_count");
  if (it == body.end() || !it->is_number_integer()) return 0;
  // The library keeps a parsed integer without a minus sign as unsigned, so it is compared as
  // unsigned before any narrowing. A count of 3000000000 is above 2147483647 and reads as 0, not
  // as the largest int.
  if (it->is_number_unsigned()) {
    const auto value = it->get<std::uint64_t>();
    return value > static_cast<std::uint64_t>(std::numeric_limits<int>::max()) ? 0 : static_cast<int>(value);
  }
  // Negative integers are left here; one that fits an int is returned as it is, so -2 stays -2.
  const auto value = it->get<std::int64_t>();
  if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max()) return 0;
  return static_cast<int>(value);
}

async::Future<ChatResponse> SupportService::fetchChatPage(std::optional<std::string> before) {
  http::Request options;
  options.query = {{"limit", std::to_string(kSupportChatPageSize)}};
  if (before) options.query.emplace_back("before", *before);
  auto fetching = client_->http().get(std::string(kSupportChatPath), std::move(options));
  auto answer = answerOf(std::move(fetching));
  const nlohmann::json body = co_await answer;
  co_return ChatResponse::fromJson(requireBody(body));
}

async::Future<ChatSendResult> SupportService::sendChatMessage(std::vector<std::string> attachmentIds,
                                                              std::optional<std::string> content,
                                                              std::vector<std::string> dismissedSuggestionIds) {
  // Keys that have nothing to say are left out, not sent empty. One attachment and an empty text
  // give a body with "attachment_ids" alone.
  nlohmann::ordered_json body = nlohmann::ordered_json::object();
  if (content && !content->empty()) body["content"] = *content;
  if (!attachmentIds.empty()) body["attachment_ids"] = attachmentIds;
  if (!dismissedSuggestionIds.empty()) body["dismissed_suggestion_ids"] = dismissedSuggestionIds;
  auto posting = client_->http().post(std::string(kSupportMessagesPath), http::JsonBody{std::move(body)});
  auto answer = answerOf(std::move(posting));
  const nlohmann::json result = co_await answer;
  co_return ChatSendResult::fromJson(requireBody(result));
}

async::Future<void> SupportService::rateChatMessage(std::string messageId, std::string rating) {
  // Built before the request, so an id that cannot be a path segment throws with nothing sent.
  const std::string path = requirePath(kSupportMessagesPath, messageId, "/rating", "message");
  nlohmann::ordered_json body = nlohmann::ordered_json::object();
  body["rating"] = rating;
  auto posting = client_->http().post(path, http::JsonBody{std::move(body)});
  auto answer = answerOf(std::move(posting));
  // Awaited only for its failure. The body is not read, so an empty answer counts as success here.
  co_await answer;
}

async::Future<ChatSendResult> SupportService::requestHandoff() {
  auto posting = client_->http().post(std::string(kSupportHandoffPath));
  auto answer = answerOf(std::move(posting));
  const nlohmann::json result = co_await answer;
  co_return ChatSendResult::fromJson(requireBody(result));
}

async::Future<SupportAttachment> SupportService::uploadSupportFile(std::string localPath, std::string fileName,
                                                                  UploadProgress progress,
                                                                  std::shared_ptr<const files::ReadOnlyFile> opened) {
  // A file handed in wins and `localPath` is then not used. The condition is evaluated before the
  // move, so the test still sees the pointer.
  auto source = opened ? std::move(opened) : files::ReadOnlyFile::open(localPath);
  http::Request options;
  options.sendTimeout = kSupportUploadSendTimeout;
  options.receiveTimeout = kSupportUploadReceiveTimeout;
  options.onSendProgress = std::move(progress);
  // Must come before the form is built, because the next statement moves `fileName` away.
  const std::string type = contentTypeForFileName(fileName);
  http::MultipartBody form{{http::FormPart::streamedFile("file", std::move(fileName), std::move(source), type)}};
  auto posting = client_->http().post(std::string(kSupportUploadPath), std::move(form), std::move(options));
  auto answer = answerOf(std::move(posting));
  const nlohmann::json result = co_await answer;
  // The lookup is made only on an object. A null body, a list, or an object such as {"id":"att-9"}
  // without the "attachment" wrapper all end in the same malformed error, so requireBody is not
  // needed.
  const nlohmann::json* attachment = result.is_object() ? json::member(result, "attachment") : nullptr;
  if (!attachment || !attachment->is_object()) throw ApiServerException("Malformed upload response");
  co_return SupportAttachment::fromJson(*attachment);
}

async::Future<void> SupportService::markTicketRead(std::string ticketId, std::optional<std::vector<std::string>> messageIds) {
  const std::string path = requirePath(kSupportTicketsPath, ticketId, "/messages/read", "ticket");
  nlohmann::ordered_json body = nlohmann::ordered_json::object();
  // No list and an empty list both leave the body as {}, which stands for the whole ticket. A
  // caller with nothing to mark must therefore not call with an empty list.
  if (messageIds && !messageIds->empty()) body["message_ids"] = *messageIds;
  auto posting = client_->http().post(path, http::JsonBody{std::move(body)});
  auto answer = answerOf(std::move(posting));
  co_await answer;
}

async::Future<CsatPending> SupportService::fetchPendingRating(std::string ticketId) {
  const std::string path = requirePath(kSupportTicketsPath, ticketId, "/csat/pending", "ticket");
  auto fetching = client_->http().get(path);
  // Awaited without answerOf, because the catch below picks the failure by its HTTP type, which
  // the conversion would replace. A refused id is thrown above, outside the try, and still reaches
  // the caller.
  std::optional<http::Response> response;
  try {
    response = co_await fetching;
  } catch (const http::HttpError&) {
    // The rating is offered only when the service says so; a failed question is a "no".
    co_return CsatPending{};
  }
  // An empty body is a valid "none due" here, so it is tested before the reader sees it and does
  // not go through requireBody.
  if (response->data.is_null()) co_return CsatPending{};
  co_return CsatPending::fromJson(response->data);
}

async::Future<void> SupportService::submitTicketRating(std::string ticketId, int rating, std::optional<std::string> comment) {
  const std::string path = requirePath(kSupportTicketsPath, ticketId, "/csat", "ticket");
  nlohmann::ordered_json body = nlohmann::ordered_json::object();
  body["rating"] = rating;
  if (comment && !comment->empty()) body["comment"] = *comment;
  auto posting = client_->http().post(path, http::JsonBody{std::move(body)});
  auto answer = answerOf(std::move(posting));
  co_await answer;
}

async::Future<int> SupportService::fetchSupportUnreadCount() {
  auto fetching = client_->http().get(std::string(kSupportUnreadPath));
  const http::Response response = co_await fetching;
  // An empty body is null and not an object, so it counts as 0 and does not fail.
  co_return supportUnreadCountIn(response.data);
}

// Waits for the client before making the service, so a failure to get the client is also the
// failure of this provider.
async::Future<std::shared_ptr<SupportService>> SupportServiceNotifier::build() {
  auto waiting = ref().watch(apiClientProvider.future());
  auto client = co_await waiting;
  co_return std::make_shared<SupportService>(std::move(client));
}

const state::AsyncNotifierProvider<SupportServiceNotifier> supportServiceProvider =
    state::asyncNotifierProvider<SupportServiceNotifier>();

async::Future<std::vector<SupportCategory>> SupportService::fetchKbCategories() {
  auto fetching = client_->http().get(std::string(kSupportKbCategoriesPath));
  auto answer = answerOf(std::move(fetching));
  const nlohmann::json body = co_await answer;
  std::vector<SupportCategory> sections;
  // A wrong outer shape gives an empty list, but the items are read strictly: one section its
  // reader rejects fails the whole call.
  if (!body.is_object()) co_return sections;
  const auto data = body.find("data");
  if (data == body.end() || !data->is_array()) co_return sections;
  sections.reserve(data->size());
  for (const auto& item : *data) sections.push_back(SupportCategory::fromJson(item));
  co_return sections;
}

async::Future<KbNavResponse> SupportService::fetchKbNav(KbNavQuery key) {
  http::Request options;
  // The node wins when the key has both: node "install-linux" with category 1 sends only "node"
  // and "lang". With neither, "lang" goes alone.
  if (key.node) {
    options.query.emplace_back("node", *key.node);
  } else if (key.categoryId) {
    options.query.emplace_back("category_id", std::to_string(*key.categoryId));
  }
  options.query.emplace_back("lang", key.lang);
  auto fetching = client_->http().get(std::string(kSupportKbNavPath), std::move(options));
  auto answer = answerOf(std::move(fetching));
  const nlohmann::json body = co_await answer;
  co_return KbNavResponse::fromJson(requireBody(body));
}

}  // namespace qv
