/*
 * Checks how a failed HTTP call becomes a member of the ApiException family, and how that member
 * then reads in a log, as the service's own detail and as a sentence for the user. The conversion
 * cases build an HttpError with answered or unanswered, pass it through toApiException and compare
 * class, kind, status, code and message. The other cases skip that step: they construct exceptions
 * or JSON bodies directly and hand them to the text functions. The tables carry a name per row,
 * which is printed when a row fails.
 */
#include "service/errors/api_error.h"

#include <gtest/gtest.h>

#include <typeinfo>

#include "platform/http/http_error.h"
#include "shell/l10n/app_l.h"

namespace qv {
namespace {

using http::HttpError;
using http::HttpErrorKind;
using nlohmann::json;

// The kind is fixed at badResponse, so rows differ by status, body and headers. The default client
// message "bad status" is also the text expected by rows whose body gives no detail, so changing
// it here breaks those rows.
HttpError answered(int status, json body, http::Headers headers = {}, std::string clientMessage = "bad status") {
  http::Response response;
  response.status = status;
  response.data = std::move(body);
  response.headers = std::move(headers);
  return HttpError(HttpErrorKind::badResponse, std::move(clientMessage), http::Request{}, response);
}

// Attaches no response, which leaves the conversion only the kind and the client's message to work
// from; rows built this way expect neither a status nor a code.
HttpError unanswered(HttpErrorKind kind, std::string clientMessage) {
  return HttpError(kind, std::move(clientMessage), http::Request{});
}

struct Conversion {
  const char* name;
  HttpError error;
  // Held by reference because std::type_info cannot be copied; the object that typeid names lives
  // until the program ends, so the reference stays valid.
  const std::type_info& type;
  ApiErrorKind kind;
  std::optional<int> status;
  std::optional<std::string> code;
  std::string message;
};

TEST(ToApiExceptionTest, ChoosesTheMemberByStatusOrByTheClientsClassification) {
  // The same header goes into the 401, 403 and 503 rows, so the status alone decides whether the
  // code survives: 401 and 403 keep "token_expired", 503 expects none.
  const http::Headers authCode{{"x-auth-error-code", "token_expired"}};
  // Two of the four entries have a text "msg". The one without "msg" and the one with a number are
  // skipped, and "a" and "b" are joined into "a; b".
  const json validation = json::parse(R"({"detail": [{"msg": "a"}, {"loc": 1}, {"msg": 2}, {"msg": "b"}]})");
  // With a status, the number picks the class: 401 is unauthorized, the other 4xx rows are client
  // errors and the 5xx rows server errors. Without one, the class is ApiNetworkException: a
  // connect time-out has its own kind, receive and send time-outs share one, and the remaining
  // kinds listed give noConnection. The message comes from the body's detail, then its message,
  // then the client's text; the 409 row has none of these and ends at "Unknown error".
  const Conversion cases[] = {
      {"422 validation list", answered(422, validation), typeid(ApiClientException), ApiErrorKind::client, 422,
       std::nullopt, "a; b"},
      {"401 keeps its code", answered(401, json{{"detail", "expired"}}, authCode), typeid(ApiUnauthorizedException),
       ApiErrorKind::unauthorized, 401, "token_expired", "expired"},
      {"503 drops its code", answered(503, json{{"detail", "Service unavailable"}}, authCode),
       typeid(ApiServerException), ApiErrorKind::server, 503, std::nullopt, "Service unavailable"},
      {"500 without a body", answered(500, nullptr), typeid(ApiServerException), ApiErrorKind::server, 500,
       std::nullopt, "bad status"},
      {"404 empty detail list falls to message", answered(404, json::parse(R"({"detail": [], "message": "gone"})")),
       typeid(ApiClientException), ApiErrorKind::client, 404, std::nullopt, "gone"},
      {"403 keeps the auth code", answered(403, json{{"message", "no"}}, authCode), typeid(ApiClientException),
       ApiErrorKind::client, 403, "token_expired", "no"},
      {"a list body gives no detail", answered(400, json::array({"x"})), typeid(ApiClientException),
       ApiErrorKind::client, 400, std::nullopt, "bad status"},
      {"a text body gives no detail", answered(429, json("slow down")), typeid(ApiClientException),
       ApiErrorKind::client, 429, std::nullopt, "bad status"},
      {"no message at all", answered(409, json::object(), {}, ""), typeid(ApiClientException), ApiErrorKind::client,
       409, std::nullopt, "Unknown error"},
      {"connect time-out", unanswered(HttpErrorKind::connectionTimeout, "connect timed out"),
       typeid(ApiNetworkException), ApiErrorKind::connectTimeout, std::nullopt, std::nullopt, "connect timed out"},
      {"receive time-out", unanswered(HttpErrorKind::receiveTimeout, "no answer"), typeid(ApiNetworkException),
       ApiErrorKind::timeout, std::nullopt, std::nullopt, "no answer"},
      {"send time-out", unanswered(HttpErrorKind::sendTimeout, "stuck"), typeid(ApiNetworkException),
       ApiErrorKind::timeout, std::nullopt, std::nullopt, "stuck"},
      {"refused", unanswered(HttpErrorKind::connectionError, "refused"), typeid(ApiNetworkException),
       ApiErrorKind::noConnection, std::nullopt, std::nullopt, "refused"},
      {"cancelled", unanswered(HttpErrorKind::cancel, "cancelled"), typeid(ApiNetworkException),
       ApiErrorKind::noConnection, std::nullopt, std::nullopt, "cancelled"},
      {"bad certificate", unanswered(HttpErrorKind::badCertificate, "untrusted"), typeid(ApiNetworkException),
       ApiErrorKind::noConnection, std::nullopt, std::nullopt, "untrusted"},
      {"decoding", unanswered(HttpErrorKind::decodeError, "garbled"), typeid(ApiNetworkException),
       ApiErrorKind::noConnection, std::nullopt, std::nullopt, "garbled"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ApiErrorPtr e = toApiException(c.error);
    // Has to be an ASSERT, since the lines below dereference the pointer; a null ends the whole
    // test here, later rows included.
    ASSERT_NE(e, nullptr);
    // Applied to the object and not the pointer, typeid gives the dynamic class. The comparison is
    // exact, so a class derived from the expected one would fail, where a dynamic_cast would let
    // it pass.
    EXPECT_EQ(typeid(*e), c.type);
    EXPECT_EQ(e->kind(), c.kind);
    EXPECT_EQ(e->status(), c.status);
    EXPECT_EQ(e->code(), c.code);
    EXPECT_EQ(e->message(), c.message);
  }
}

// Throwing through a base reference would slice the object down to the base class. This holds both
// ways of throwing, raise() and asExceptionPtr(), to keeping what the derived class set.
TEST(ToApiExceptionTest, RaiseThrowsTheExactMember) {
  const ApiErrorPtr e = toApiException(answered(401, json::object()));
  EXPECT_THROW(e->raise(), ApiUnauthorizedException);
  try {
    // This call never returns normally, so the check in the handler cannot be skipped silently; an
    // exception of another type would leave the test body and fail it.
    std::rethrow_exception(e->asExceptionPtr());
  } catch (const ApiException& caught) {
    EXPECT_EQ(caught.kind(), ApiErrorKind::unauthorized);
  }
}

// The form is status, kind and code in brackets, then the message. The leading name is
// ApiException whichever class is printed, and a missing status or code is written as null.
TEST(ApiExceptionTest, TextForms) {
  EXPECT_EQ(ApiServerException("Service unavailable", 503).toString(),
            "ApiException(503, ApiErrorKind.server, null): Service unavailable");
  EXPECT_EQ(ApiNetworkException("refused", ApiErrorKind::noConnection).toString(),
            "ApiException(null, ApiErrorKind.noConnection, null): refused");
  // No status is passed in; the 401 in the text comes from the class itself.
  EXPECT_EQ(ApiUnauthorizedException("expired", "token_expired").toString(),
            "ApiException(401, ApiErrorKind.unauthorized, token_expired): expired");
  // The port number is absent from this text. It shows up in the sentence for the user, which the
  // "port busy" row further down checks.
  EXPECT_EQ(OAuthPortBusyException("port taken", 53682).toString(),
            "ApiException(0, ApiErrorKind.client, oauth_port_busy): port taken");
  // what() returns a C string, so the contents need EXPECT_STREQ; EXPECT_EQ would compare two
  // pointers.
  EXPECT_STREQ(ApiNotImplementedException("no telegram").what(),
               "ApiException(501, ApiErrorKind.notImplemented, null): no telegram");
  EXPECT_EQ(toString(ApiErrorKind::connectTimeout), "ApiErrorKind.connectTimeout");
  EXPECT_EQ(apiErrorKindName(ApiErrorKind::notImplemented), "notImplemented");
}

// A usable "detail" wins over "message", and an unusable one falls back to it. A value that is not
// text counts as absent, so a body holding only such values gives none.
TEST(ApiErrorDetailTest, ReadsTheServicesExplanation) {
  EXPECT_EQ(apiErrorDetail(json{{"detail", "nope"}, {"message", "other"}}), "nope");
  EXPECT_EQ(apiErrorDetail(json::parse(R"({"detail": [{"msg": "x"}], "message": "m"})")), "x");
  // The first entry's "msg" is a number and the second entry is not an object, so the list yields
  // nothing and "m" is taken.
  EXPECT_EQ(apiErrorDetail(json::parse(R"({"detail": [{"msg": 1}, "s"], "message": "m"})")), "m");
  EXPECT_EQ(apiErrorDetail(json::parse(R"({"detail": 5})")), std::nullopt);
  EXPECT_EQ(apiErrorDetail(json::parse(R"({"message": null})")), std::nullopt);
  // Only an object at the top level is read; a "detail" inside a list is not searched for.
  EXPECT_EQ(apiErrorDetail(json::parse(R"([{"detail": "x"}])")), std::nullopt);
  EXPECT_EQ(apiErrorDetail(json("text")), std::nullopt);
  EXPECT_EQ(apiErrorDetail(json()), std::nullopt);
}

struct Shown {
  const char* name;
  // An exception_ptr lets one table hold API errors, a plain std::runtime_error, a thrown int and
  // a null pointer.
  std::exception_ptr error;
  std::string english;
  std::string russian;
};

TEST(ApiErrorMessageTest, ShowsTheKindsTextOrTheServicesOwnInBothLanguages) {
  const std::string timeoutEn = "The server took too long to respond. Check your connection and try again.";
  const std::string timeoutRu = "Превышено время ожидания ответа. Проверьте соединение и попробуйте ещё раз.";
  const std::string genericEn = "Something went wrong. Please try again.";
  const std::string genericRu = "Что-то пошло не так. Попробуйте ещё раз.";
  // A known sign-in code decides first, which is why the "x" in those rows never shows. Network
  // and server kinds then use fixed texts, so "db down" stays hidden. Client and unauthorized
  // errors show the service's own words, unchanged in both languages, and an empty message gives
  // the generic text. An unknown code such as "oauth_other" changes nothing, so "Try later"
  // remains.
  const Shown cases[] = {
      {"connect time-out", std::make_exception_ptr(ApiNetworkException("x", ApiErrorKind::connectTimeout)), timeoutEn,
       timeoutRu},
      {"receive time-out", std::make_exception_ptr(ApiNetworkException("x", ApiErrorKind::timeout)), timeoutEn,
       timeoutRu},
      {"refused", std::make_exception_ptr(ApiNetworkException("x", ApiErrorKind::noConnection)),
       "Couldn't reach the server. Check your internet connection.",
       "Не удалось связаться с сервером. Проверьте подключение к интернету."},
      {"server with a message", std::make_exception_ptr(ApiServerException("db down", 500)),
       "Something went wrong on our side. We're on it — please try again later.",
       "На сервере произошла ошибка. Мы уже разбираемся — попробуйте позже."},
      {"client with the service's text", std::make_exception_ptr(ApiClientException("Promo code expired", 400)),
       "Promo code expired", "Promo code expired"},
      {"client with an empty message", std::make_exception_ptr(ApiClientException("", 400)), genericEn, genericRu},
      {"unauthorized", std::make_exception_ptr(ApiUnauthorizedException("Wrong password")), "Wrong password",
       "Wrong password"},
      {"not implemented, empty", std::make_exception_ptr(ApiNotImplementedException("")), genericEn, genericRu},
      {"oauth_cancelled on a client error", std::make_exception_ptr(ApiClientException("x", 0, "oauth_cancelled")),
       "Sign-in cancelled", "Вход отменён"},
      {"oauth_browser_failed", std::make_exception_ptr(ApiClientException("x", 0, "oauth_browser_failed")),
       "Couldn't open the browser to sign in", "Не удалось открыть браузер для входа"},
      {"oauth_provider_error", std::make_exception_ptr(ApiUnauthorizedException("x", "oauth_provider_error")),
       "The sign-in provider returned an error. Try again.", "Сервис входа вернул ошибку. Попробуйте снова."},
      {"port busy", std::make_exception_ptr(OAuthPortBusyException("x", 53683)),
       "Couldn't open local port 53683 for sign-in. Another app may be using it — close it and try again.",
       "Не удалось открыть локальный порт 53683 для входа. Возможно, его занимает другое приложение — закройте его "
       "и попробуйте снова."},
      {"an unknown code", std::make_exception_ptr(ApiClientException("Try later", 403, "oauth_other")), "Try later",
       "Try later"},
      {"not an API error", std::make_exception_ptr(std::runtime_error("disk full")), genericEn, genericRu},
      {"not even a std::exception", std::make_exception_ptr(42), genericEn, genericRu},
      {"nothing", nullptr, genericEn, genericRu},
  };
  const auto en = appLEn();
  const auto ru = appLRu();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(apiErrorMessage(*en, c.error), c.english);
    EXPECT_EQ(apiErrorMessage(*ru, c.error), c.russian);
  }
  // A sign-in code picks its text whatever the class.
  EXPECT_EQ(apiErrorMessage(*en, ApiNetworkException("x", ApiErrorKind::timeout)), timeoutEn);
  EXPECT_EQ(oauthErrorMessage(*en, ApiUnauthorizedException("x", "oauth_timeout")),
            "Sign-in timed out (5 minutes). Try again.");
  EXPECT_EQ(oauthErrorMessage(*ru, ApiUnauthorizedException("x", "oauth_timeout")),
            "Время на вход истекло (5 минут). Попробуйте снова.");
  // Without a sign-in code there is no text at all, which differs from apiErrorMessage, where the
  // rows above always expect some sentence.
  EXPECT_EQ(oauthErrorMessage(*en, ApiClientException("x", 400)), std::nullopt);
  EXPECT_EQ(apiErrorKindMessage(*en, ApiErrorKind::client, "As the service says"), "As the service says");
}

}  // namespace
}  // namespace qv
