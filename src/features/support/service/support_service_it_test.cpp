// The support calls against the fake service over loopback HTTPS, signed in with a token pair
// in a real keyring: what each request carries and how each answer reads.
#include <gtest/gtest.h>

#include "features/support/service/support_file_types.h"
#include "features/support/service/support_service.h"
#include "platform/files/files.h"
#include "service/api/signed_in_testing.h"
#include "service/errors/api_error.h"
#include "support/fake_service/fake_knowledge_base.h"
#include "support/fake_service/fake_support.h"

namespace qv {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::FakeSupport;
using test::Reply;

// What the client puts on the wire, seen at its last hook.
struct RequestRecorder : http::Interceptor {
  // Kept in sending order, so back() is the latest request. The tests read from it the URL as
  // encoded and the time limits.
  std::vector<http::Request> requests;
  async::Future<http::Request> onRequest(http::Request request) override {
    // The copy has to be taken before the request is moved on in the next line.
    requests.push_back(request);
    return async::makeReady(std::move(request));
  }
};

// Signs in against the fake service, takes the support service from its provider and runs each
// call to its end with a time limit. run is for calls that should succeed, while failureOf and
// apiFailure turn a failed one into a value to compare.
class SupportServiceTest : public testing::Test {
 protected:
  SupportServiceTest() {
    // Read through the provider and not constructed by hand, so the notifier's build and its wait
    // for the client are exercised as well.
    service = async::runUntil(fx.container->read(supportServiceProvider.future()), 30s);
    // Added once the service exists, so the list holds nothing that was sent before this point.
    service->client().http().addInterceptor(recorder);
  }
  template <class T>
  T run(async::Future<T> future) {
    return async::runUntil(future, 30s);
  }
  // The failure a call ends with.
  template <class T>
  std::exception_ptr failureOf(async::Future<T> future) {
    // A null result means the call succeeded; its value is dropped. Tests that expect a failure
    // compare with nullptr or pass the result to apiFailure.
    try {
      async::runUntil(future, 30s);
    } catch (...) {
      return std::current_exception();
    }
    return nullptr;
  }
  static ApiException apiFailure(std::exception_ptr failure) {
    try {
      if (failure) std::rethrow_exception(failure);
    } catch (const ApiException& e) {
      return e;
    } catch (const std::exception& e) {
      ADD_FAILURE() << "not an ApiException: " << e.what();
    }
    return ApiException("none", std::nullopt, ApiErrorKind::client);
  }
  json bodyOfLast(std::string_view path) {
    // EXPECT does not end the function, so the emptiness is tested again before back(), which
    // needs at least one element.
    const auto seen = fx.service.requestsTo(path);
    EXPECT_FALSE(seen.empty()) << path;
    return seen.empty() ? json() : json::parse(seen.back().body);
  }

  // Declared before `support`, which is constructed from fx.service: members are built in this
  // order and destroyed in reverse.
  test::SignedInService fx{true, {}, "qv-support-service-"};
  FakeSupport support{fx.service};
  std::shared_ptr<SupportService> service;
  std::shared_ptr<RequestRecorder> recorder = std::make_shared<RequestRecorder>();
};

// Sixty messages, m0 to m59, against a page of fifty: the first page holds m10 to m59 and the
// second the remaining m0 to m9.
TEST_F(SupportServiceTest, PagesAreFiftyNewestFirstThenTheOnesBeforeTheOldestShown) {
  json messages = json::array();
  for (int i = 0; i < 60; ++i) messages.push_back(FakeSupport::message("m" + std::to_string(i), i % 2 ? "support" : "user", "text"));
  support.setMessages(messages);
  support.setConversation(FakeSupport::conversation("t1", "assistant"));
  support.setPageExtras({{"route", "assistant"}, {"assistant_pending", true}, {"avg_response_seconds", 42.9}});

  const ChatResponse newest = run(service->fetchChatPage());
  auto request = fx.service.requestsTo(FakeSupport::kChatPath).back();
  // The whole map is compared, which also shows that "before" is not sent for the newest page.
  EXPECT_EQ(request.params, (std::map<std::string, std::string>{{"limit", "50"}}));
  ASSERT_EQ(newest.messages.size(), 50u);
  EXPECT_EQ(newest.messages.front().id, "m10");
  EXPECT_TRUE(newest.hasMore);
  EXPECT_EQ(newest.route, "assistant");
  EXPECT_TRUE(newest.assistantPending);
  // 42.9 is cut to 42, not rounded to 43.
  EXPECT_EQ(newest.avgResponseSeconds, 42);
  ASSERT_TRUE(newest.conversation);
  EXPECT_EQ(newest.conversation->mode, "assistant");

  // Messages run from oldest to newest within a page, so front() is the one to page back from.
  // "before" excludes the message it names: m10 is not repeated and the older page ends with m9.
  const ChatResponse older = run(service->fetchChatPage(newest.messages.front().id));
  request = fx.service.requestsTo(FakeSupport::kChatPath).back();
  EXPECT_EQ(request.params, (std::map<std::string, std::string>{{"limit", "50"}, {"before", "m10"}}));
  ASSERT_EQ(older.messages.size(), 10u);
  EXPECT_EQ(older.messages.back().id, "m9");
  EXPECT_FALSE(older.hasMore);
}

TEST_F(SupportServiceTest, AnswersWithoutABodyOrWithABrokenRecordFailAsThePartsSay) {
  // An empty page object reads with every default.
  support.failNext("GET", std::string(FakeSupport::kChatPath), Reply::json(200, "{}"));
  const ChatResponse empty = run(service->fetchChatPage());
  EXPECT_EQ(empty, ChatResponse{});
  EXPECT_EQ(empty.route, "operator");

  // The calls are wrapped in functions so that each request starts only when the loop reaches it,
  // after the prepared answers below are in place and inside its own trace.
  struct Case {
    const char* name;
    std::function<std::exception_ptr()> call;
  };
  support.setConversation(FakeSupport::conversation("t1", "assistant"));
  const Case emptyBodies[] = {
      {"chat page", [&] { return failureOf(service->fetchChatPage()); }},
      {"send", [&] { return failureOf(service->sendChatMessage({}, "hi", {})); }},
      {"handoff", [&] { return failureOf(service->requestHandoff()); }},
  };
  // Status 200 with no body: the HTTP client reports no failure, so the error checked below can
  // only come from requireBody.
  support.failNext("GET", std::string(FakeSupport::kChatPath), FakeSupport::refusal(200, ""));
  support.failNext("POST", std::string(FakeSupport::kSendPath), FakeSupport::refusal(200, ""));
  support.failNext("POST", std::string(FakeSupport::kHandoffPath), FakeSupport::refusal(200, ""));
  for (const auto& c : emptyBodies) {
    SCOPED_TRACE(c.name);
    const ApiException e = apiFailure(c.call());
    EXPECT_EQ(e.message(), "Empty response");
    EXPECT_EQ(e.kind(), ApiErrorKind::server);
  }

  // A message without "sender" fails the whole page with the reader's own error.
  json broken = FakeSupport::message("m1", "support", "hi");
  // One key is removed from an otherwise complete message, so the failure can be traced to that
  // key alone.
  broken.erase("sender");
  support.failNext("GET", std::string(FakeSupport::kChatPath), Reply::json(200, json{{"messages", {broken}}}.dump()));
  // Caught by its own type, because apiFailure accepts only ApiException. The reader runs after
  // answerOf has returned, so its error is not converted.
  try {
    run(service->fetchChatPage());
    ADD_FAILURE() << "the page read";
  } catch (const EnumValueMissing& e) {
    EXPECT_NE(std::string(e.what()).find("A value must be provided. Supported values: user, support, system, unknown"),
              std::string::npos)
        << e.what();
  }
}

TEST_F(SupportServiceTest, ASendCarriesOnlyWhatItHasAndRefusalsKeepTheirStatusAndCode) {
  // Uploaded first, so that the send below can name an attachment the fake has stored and will
  // return with the message. The function in the argument writes the file before its path is
  // passed on.
  const auto attachment = run(service->uploadSupportFile(
      [&] {
        files::writeFileAtomically(fx.container.folder() / "shot.png", "\x89PNG\r\n\x1a\nrest");
        return (fx.container.folder() / "shot.png").string();
      }(),
      "shot.png", nullptr));

  // The text is present but empty, which must read the same as no text. Comparing the entire body
  // shows that neither "content" nor "dismissed_suggestion_ids" was added.
  const ChatSendResult onlyFile = run(service->sendChatMessage({attachment.id}, std::string(), {}));
  EXPECT_EQ(bodyOfLast(FakeSupport::kSendPath), json({{"attachment_ids", {attachment.id}}}));
  ASSERT_EQ(onlyFile.message.attachments.size(), 1u);
  EXPECT_EQ(onlyFile.message.attachments[0].id, attachment.id);

  run(service->sendChatMessage({}, std::string("Hello"), {"kb-1", "kb-2"}));
  EXPECT_EQ(bodyOfLast(FakeSupport::kSendPath), json({{"content", "Hello"}, {"dismissed_suggestion_ids", {"kb-1", "kb-2"}}}));
  // Follows a send that had dismissed suggestions, and shows that nothing of it is carried over.
  run(service->sendChatMessage({}, std::string("Again"), {}));
  EXPECT_EQ(bodyOfLast(FakeSupport::kSendPath), json({{"content", "Again"}}));

  struct Case {
    int status;
    const char* code;
    ApiErrorKind kind;
  };
  // The service's code becomes the message and the status is kept. The kind follows the status:
  // 409 and 403 are the client's, 503 is the server's.
  for (const Case c : {Case{409, "assistant_busy", ApiErrorKind::client}, Case{403, "support_banned", ApiErrorKind::client},
                       Case{503, "support_unavailable", ApiErrorKind::server}}) {
    SCOPED_TRACE(c.code);
    support.failNext("POST", std::string(FakeSupport::kSendPath), FakeSupport::refusal(c.status, c.code));
    const ApiException e = apiFailure(failureOf(service->sendChatMessage({}, std::string("x"), {})));
    EXPECT_EQ(e.status(), c.status);
    EXPECT_EQ(e.message(), c.code);
    EXPECT_EQ(e.kind(), c.kind);
  }
}

TEST_F(SupportServiceTest, IdsFromAnswersTravelAsOneEncodedSegmentAndAnEmptyOneIsNeverSent) {
  // On the wire the id is one segment: no "/" leaves it, and no query or fragment starts.
  const std::string traversal = "../x?y#z";
  // The answer is set at the place the id would lead to if it were not encoded:
  // "/api/support/chat/messages/../x" collapses to "/api/support/chat/x", and the rest would
  // become a query. The count of 0 below shows that no request arrived there.
  support.failNext("POST", "/api/support/chat/x", Reply::json(200, "{}"));
  (void)failureOf(service->rateChatMessage(traversal, "up"));
  // Checked on the recorded request, since the encoding itself is the point: "/" becomes %2F, "?"
  // becomes %3F and "#" becomes %23, while the dots stay.
  EXPECT_EQ(recorder->requests.back().url(), fx.service.url("/api/support/chat/messages/..%2Fx%3Fy%23z/rating"));
  // The fake's server refuses a path that decodes to a ".." segment before any route; no
  // other endpoint heard of it.
  EXPECT_EQ(fx.service.countOf("/api/support/chat/x"), 0u);
  EXPECT_EQ(fx.service.countOf("/api/support/chat/x?y#z/rating"), 0u);

  // An id with "/", "?" and "#" reaches its own message's path, read back decoded.
  const std::string odd = "a/b?c#d";
  // The fake has to hold an answer under this id, in the ticket of the conversation set below, for
  // the rating to find something to change.
  json answer = FakeSupport::assistantAnswer(odd, "Try again");
  answer["ticket_id"] = "t/1";
  support.setMessages({answer});
  support.setConversation(FakeSupport::conversation("t/1"));
  run(service->rateChatMessage(odd, "up"));
  EXPECT_EQ(recorder->requests.back().url(), fx.service.url("/api/support/chat/messages/a%2Fb%3Fc%23d/rating"));
  const auto rated = fx.service.requestsTo(FakeSupport::ratingPath(odd));
  ASSERT_EQ(rated.size(), 1u);
  // An empty query shows that the "?" inside the id stayed part of the path.
  EXPECT_TRUE(rated[0].query.empty());
  EXPECT_EQ(json::parse(rated[0].body), json({{"rating", "up"}}));
  EXPECT_EQ(support.messages()[0]["assistant"]["rating"], "up");

  run(service->markTicketRead("t/1"));
  EXPECT_EQ(recorder->requests.back().url(), fx.service.url("/api/support/tickets/t%2F1/messages/read"));
  EXPECT_EQ(bodyOfLast(FakeSupport::readPath("t/1")), json::object()) << "without ids: the whole ticket";
  run(service->markTicketRead("t/1", std::vector<std::string>{odd}));
  EXPECT_EQ(bodyOfLast(FakeSupport::readPath("t/1")), json({{"message_ids", {odd}}}));
  run(service->markTicketRead("t/1", std::vector<std::string>{}));
  EXPECT_EQ(bodyOfLast(FakeSupport::readPath("t/1")), json::object()) << "an empty list is the whole ticket too";

  // Counted before the loop and compared after it, so a request to any path at all would show.
  const auto before = fx.service.requests().size();
  // Encoding cannot help with these: "." and ".." contain nothing to encode and would still act as
  // path steps, and an empty id would leave no segment. requirePath refuses all three.
  for (const std::string bad : {"", ".", ".."}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(apiFailure(failureOf(service->rateChatMessage(bad, "down"))).message(), "Invalid message id");
    EXPECT_EQ(apiFailure(failureOf(service->markTicketRead(bad))).message(), "Invalid ticket id");
  }
  EXPECT_EQ(fx.service.requests().size(), before);

  // The id is valid this time, so the refusal comes from the service and carries a status.
  support.failNext("POST", FakeSupport::ratingPath(odd), FakeSupport::refusal(404, "nothing_to_rate"));
  const ApiException gone = apiFailure(failureOf(service->rateChatMessage(odd, "down")));
  EXPECT_EQ(gone.status(), 404);
  EXPECT_EQ(gone.message(), "nothing_to_rate");
}

TEST_F(SupportServiceTest, AHandoffIsABodilessPostAnsweredWithTheAnnouncement) {
  // The fake hands over only from assistant mode, so this has to be set before the first call.
  support.setConversation(FakeSupport::conversation("t1", "assistant"));
  const ChatSendResult handed = run(service->requestHandoff());
  const auto seen = fx.service.requestsTo(FakeSupport::kHandoffPath);
  ASSERT_EQ(seen.size(), 1u);
  // Not even "{}" is sent, unlike a markTicketRead without ids.
  EXPECT_TRUE(seen[0].body.empty());
  EXPECT_EQ(handed.conversation.mode, "operator");
  ASSERT_TRUE(handed.handoffMessage);
  EXPECT_EQ(handed.handoffMessage->sender, SupportSender::support);

  // Depends on the call above, which moved the conversation to operator mode; a second handoff is
  // then refused with 409.
  const ApiException again = apiFailure(failureOf(service->requestHandoff()));
  EXPECT_EQ(again.status(), 409);
  EXPECT_EQ(again.message(), "not_in_assistant");
}

TEST_F(SupportServiceTest, AnUploadStreamsOneFilePartTypedByItsNameWithProgressAndItsOwnLimits) {
  struct Case {
    const char* name;
    const char* type;
  };
  // The mixed case of the names checks the lower-casing on the way to the table, and ".zip" has no
  // entry there and falls to the default type.
  const Case cases[] = {{"X.LOG", "text/plain"}, {"X.JPEG", "image/jpeg"}, {"bundle.zip", "application/octet-stream"},
                        {"clip.WebM", "video/webm"}};
  const std::string content(300 * 1024, 'q');
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = fx.container.folder() / c.name;
    files::writeFileAtomically(path, content);
    // Captured by reference in the callback; this holds because run returns only after the upload
    // has ended, while the list is still in scope.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> progress;
    const SupportAttachment stored = run(service->uploadSupportFile(
        path.string(), baseNameOf(path.string()),
        [&](std::uint64_t sent, std::uint64_t total) { progress.emplace_back(sent, total); }));
    const auto upload = fx.service.requestsTo(FakeSupport::kUploadPath).back();
    EXPECT_EQ(upload.header("Content-Type").rfind("multipart/form-data; boundary=", 0), 0u);
    ASSERT_EQ(upload.parts.size(), 1u);
    EXPECT_EQ(upload.parts[0].name, "file");
    EXPECT_EQ(upload.parts[0].filename, c.name);
    EXPECT_EQ(upload.parts[0].contentType, c.type);
    // Compared inside EXPECT_TRUE, so a mismatch does not print two bodies of 307200 bytes each.
    EXPECT_TRUE(upload.parts[0].body == content);
    EXPECT_EQ(stored.filename, c.name);
    EXPECT_EQ(stored.size, static_cast<std::int64_t>(content.size()));
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back().first, progress.back().second);
    // The total covers the whole multipart body, with its boundaries and part headers, so it
    // matches Content-Length and not the size of the file.
    EXPECT_EQ(std::to_string(progress.back().second), upload.header("Content-Length"));
    const auto& sent = recorder->requests.back();
    // Both limits are written out and not taken from the header's constants, so a change to either
    // constant fails here.
    EXPECT_EQ(sent.sendTimeout, std::chrono::nanoseconds(120s));
    EXPECT_EQ(sent.receiveTimeout, std::chrono::nanoseconds(60s));
  }

  // Uses the file that the first case of the loop wrote, so that case has to stay in the table.
  const auto path = (fx.container.folder() / "X.LOG").string();
  // The record stands at the top level without its "attachment" wrapper, so the upload fails
  // although the status is 200.
  support.failNext("POST", std::string(FakeSupport::kUploadPath), Reply::json(200, R"({"id":"att-9"})"));
  const ApiException malformed = apiFailure(failureOf(service->uploadSupportFile(path, "X.LOG", nullptr)));
  EXPECT_EQ(malformed.message(), "Malformed upload response");
  EXPECT_EQ(malformed.kind(), ApiErrorKind::server);
  support.failNext("POST", std::string(FakeSupport::kUploadPath), FakeSupport::refusal(413, ""));
  EXPECT_EQ(apiFailure(failureOf(service->uploadSupportFile(path, "X.LOG", nullptr))).status(), 413);
  support.failNext("POST", std::string(FakeSupport::kUploadPath), FakeSupport::refusal(400, "file_too_large"));
  EXPECT_EQ(apiFailure(failureOf(service->uploadSupportFile(path, "X.LOG", nullptr))).message(), "file_too_large");
}

TEST_F(SupportServiceTest, TheUnreadCountIsAnIntegerOrZero) {
  struct Case {
    const char* name;
    Reply reply;
    int expected;
  };
  // Each zero has its own cause: text and a fraction are not integers, {} has no such key, and an
  // empty body is not an object.
  const Case cases[] = {
      {"an integer", Reply::json(200, R"({"unread_count":3})"), 3},
      {"digits as text", Reply::json(200, R"({"unread_count":"3"})"), 0},
      {"a fraction", Reply::json(200, R"({"unread_count":3.5})"), 0},
      {"no key", Reply::json(200, R"({})"), 0},
      {"an empty body", Reply::text(200, ""), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    support.failNext("GET", std::string(FakeSupport::kUnreadPath), c.reply);
    EXPECT_EQ(run(service->fetchSupportUnreadCount()), c.expected);
  }
  // This call does not go through answerOf, so the error keeps the HTTP client's type where the
  // other calls would give an ApiException.
  support.failNext("GET", std::string(FakeSupport::kUnreadPath), FakeSupport::refusal(500, "down"));
  EXPECT_THROW(run(service->fetchSupportUnreadCount()), http::HttpError) << "the provider reads it as 0";
}

TEST(SupportFileTypes, ExtensionsAndContentTypesComeFromTheLowerCasedName) {
  EXPECT_EQ(fileExtensionOf("/tmp/Shot.PNG"), ".png");
  // Only the part from the last dot counts, so this is ".gz" and not ".tar.gz".
  EXPECT_EQ(fileExtensionOf("archive.tar.GZ"), ".gz");
  EXPECT_EQ(fileExtensionOf("/home/u.v/README"), std::nullopt) << "a dot in a folder is no extension";
  EXPECT_EQ(fileExtensionOf("ends-with."), std::nullopt);
  // A leading dot is treated like any other, so a name that is nothing but an extension still has
  // one.
  EXPECT_EQ(fileExtensionOf(".webm"), ".webm");
  EXPECT_EQ(contentTypeForFileName("a.jpg"), "image/jpeg");
  EXPECT_EQ(contentTypeForFileName("a.GIF"), "image/gif");
  EXPECT_EQ(contentTypeForFileName("a.webp"), "image/webp");
  EXPECT_EQ(contentTypeForFileName("a.mp4"), "video/mp4");
  EXPECT_EQ(contentTypeForFileName("notes.TXT"), "text/plain");
  EXPECT_EQ(contentTypeForFileName("noext"), "application/octet-stream");
  EXPECT_EQ(baseNameOf("/tmp/quorvane-support-x/pasted_1.png"), "pasted_1.png");
}

}  // namespace
}  // namespace qv

namespace qv {
namespace {

class KnowledgeBaseCallsTest : public SupportServiceTest {
 protected:
  test::FakeKnowledgeBase kb{fx.service};
};

TEST_F(KnowledgeBaseCallsTest, SectionsReadItemByItemAndAnswersWithoutAListReadAsNone) {
  const auto sections = run(service->fetchKbCategories());
  ASSERT_EQ(sections.size(), 2u);
  EXPECT_EQ(sections[0].nameEn, "Getting started");
  EXPECT_EQ(sections[1].icon, "CreditCard");
  EXPECT_TRUE(fx.service.requestsTo(test::FakeKnowledgeBase::kCategoriesPath).back().params.empty());

  // The first body has no "data" key, and the other two have one that is not a list; both
  // conditions in fetchKbCategories are met this way.
  for (const json& body : {json::object(), json{{"data", "x"}}, json{{"data", nullptr}}}) {
    kb.setCategoriesAnswer(body);
    EXPECT_TRUE(run(service->fetchKbCategories()).empty()) << body.dump();
  }
  // The inner pairs form one object and the braces around them a list of one. The outer shape is
  // right, so the failure comes from reading the section.
  kb.setCategoriesAnswer({{"data", {{{"id", 1}, {"slug", "s"}, {"name_en", "E"}}}}});
  EXPECT_NE(failureOf(service->fetchKbCategories()), nullptr) << "a section without its Russian name";
  // An item that is not an object is not skipped either; it fails the call.
  kb.setCategoriesAnswer({{"data", {"not an object"}}});
  EXPECT_NE(failureOf(service->fetchKbCategories()), nullptr);
}

TEST_F(KnowledgeBaseCallsTest, APageAsksByNodeElseBySectionAndAnEmptyBodyFails) {
  // Both the node and the section are set, to show that the node wins and "category_id" is not
  // sent.
  const auto byNode = run(service->fetchKbNav({.node = "install-linux", .categoryId = 1, .lang = "ru"}));
  EXPECT_EQ(fx.service.requestsTo(test::FakeKnowledgeBase::kNavPath).back().params,
            (std::map<std::string, std::string>{{"node", "install-linux"}, {"lang", "ru"}}));
  ASSERT_TRUE(byNode.content);
  ASSERT_TRUE(byNode.content->rawButtons);
  EXPECT_EQ(byNode.content->rawButtons->size(), 3u);
  // Members not named in the initializer keep their defaults, so there is no node here and the
  // section number is sent as the text "1".
  run(service->fetchKbNav({.categoryId = 1, .lang = "en"}));
  EXPECT_EQ(fx.service.requestsTo(test::FakeKnowledgeBase::kNavPath).back().params,
            (std::map<std::string, std::string>{{"category_id", "1"}, {"lang", "en"}}));

  // Succeeds with an empty body, so the error comes from requireBody. The 500 further down gives
  // the same kind, but through answerOf.
  kb.failNext(test::FakeKnowledgeBase::kNavPath, Reply::json(200, ""));
  const auto empty = apiFailure(failureOf(service->fetchKbNav({.node = "faq", .lang = "en"})));
  EXPECT_EQ(empty.kind(), ApiErrorKind::server);
  EXPECT_EQ(empty.message(), "Empty response");
  kb.failNext(test::FakeKnowledgeBase::kNavPath, Reply::json(500, R"({"detail":"boom"})"));
  EXPECT_EQ(apiFailure(failureOf(service->fetchKbNav({.node = "faq", .lang = "en"}))).kind(), ApiErrorKind::server);
  // One child the reader rejects fails the whole page. Only the presence of an error is checked,
  // since it is the reader's own and not an ApiException.
  kb.setNodePage("odd", {{"children", {{{"title", "no id"}}}}});
  EXPECT_NE(failureOf(service->fetchKbNav({.node = "odd", .lang = "en"})), nullptr) << "a child without its id";
}

}  // namespace
}  // namespace qv
