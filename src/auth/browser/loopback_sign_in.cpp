/*
 * Carries a browser sign-in from the proof pair to the parameters of the callback. The request
 * handler goes onto the server before the page opens, and it shares one LoopbackCallbackWait with
 * the waiting coroutine: the handler accepts a request and completes the future, the coroutine
 * resumes with the query. Time-out and cancelling are turned into ApiClientException after the
 * handler has been removed. The URL helpers release their GLib objects themselves, and the result
 * page is joined from a fixed style, the texts of one language and the escaped error.
 */
#include "auth/browser/loopback_sign_in.h"

#include <glib.h>

#include <utility>

#include "platform/async/errors.h"
#include "platform/async/timer.h"
#include "platform/crypto/crypto.h"
#include "ui/kit/links.h"

namespace qv {

std::string pkceVerifier() {
  const crypto::Bytes bytes = crypto::randomBytes(32);
  // 256 bits at six per character take 42.67 characters, hence 43. Padding would add a "=", which
  // RFC 7636 does not allow in a verifier.
  return crypto::base64Encode(bytes, crypto::Base64Alphabet::url, /*pad=*/false);
}

std::string pkceChallenge(std::string_view verifier) {
  // The hash runs over the verifier's text, not over the 32 bytes behind it, because the text is
  // what the finalize call sends.
  const auto digest = crypto::sha256(crypto::asBytes(verifier));
  return crypto::base64Encode(crypto::ByteView(digest.data(), digest.size()), crypto::Base64Alphabet::url,
                              /*pad=*/false);
}

std::unique_ptr<httpd::LoopbackHttpServer> bindLoopbackServer(std::uint16_t port) {
  return httpd::LoopbackHttpServer::bind(port);
}

// withLoopbackServer comes here for every std::exception of the bind, so the message names the
// port and not the cause.
void raisePortBusy(std::uint16_t port) {
  throw OAuthPortBusyException("Could not bind loopback port " + std::to_string(port) + " for OAuth sign-in", port);
}

std::optional<std::string> authorizeUrlState(std::string_view url) {
  // GLib needs a terminated string, which a string_view does not promise.
  const std::string owned(url);
  // The query stays encoded here, so that it is split at "&" before it is decoded: "state=a%26b"
  // gives "a&b", whereas decoding first would cut it to "a".
  const auto flags = static_cast<GUriFlags>(G_URI_FLAGS_PARSE_RELAXED | G_URI_FLAGS_ENCODED_QUERY);
  GUri* uri = g_uri_parse(owned.c_str(), flags, nullptr);
  if (!uri) {
    // A reference without scheme and host ("/o/oauth2/auth?state=…") still carries its query.
    GUri* base = g_uri_parse("https://authorize.invalid/", G_URI_FLAGS_NONE, nullptr);
    // The base only makes a relative reference resolvable; its own host is never looked at.
    // "?state=rel3" gives "rel3" this way.
    uri = g_uri_parse_relative(base, owned.c_str(), flags, nullptr);
    g_uri_unref(base);
  }
  if (!uri) return std::nullopt;
  std::optional<std::string> state;
  if (const char* query = g_uri_get_query(uri)) {
    // Form decoding turns "+" into a space and "%2B" into "+". The callback's parameters are
    // decoded by the same rules, so the two states can be compared as plain text.
    GHashTable* params = g_uri_parse_params(query, -1, "&", G_URI_PARAMS_WWW_FORM, nullptr);
    if (params) {
      if (const auto* value = static_cast<const char*>(g_hash_table_lookup(params, "state"))) {
        // The assignment copies the text, which belongs to the table released below. An empty
        // "state=" stays none.
        if (*value) state = value;
      }
      g_hash_table_unref(params);
    }
  }
  g_uri_unref(uri);
  return state;
}

bool isHttpsUrl(std::string_view url) {
  const std::string owned(url);
  // Parsed without a base, so a relative reference has no scheme to offer and gives false.
  GUri* uri = g_uri_parse(owned.c_str(), G_URI_FLAGS_ENCODED, nullptr);
  if (!uri) return false;
  const char* scheme = g_uri_get_scheme(uri);
  // Worked out before the unref, since the scheme's text belongs to the URI object.
  const bool https = scheme && g_ascii_strcasecmp(scheme, "https") == 0;
  g_uri_unref(uri);
  return https;
}

ApiClientException browserFailedError() {
  return ApiClientException("Could not open the browser for sign-in", 0, std::string(kOAuthBrowserFailedCode));
}
// Returned, not thrown, so that awaitLoopbackCallback can hold it until its handler is cleared.
// The minutes in the text are written out and have to change together with kLoopbackCallbackLimit.
ApiClientException timeoutError() {
  return ApiClientException("Sign-in timed out (5 minutes)", 0, std::string(kOAuthTimeoutCode));
}
ApiClientException cancelledError() {
  return ApiClientException("Authorization cancelled", 0, std::string(kOAuthCancelledCode));
}

async::Future<void> openSignInPage(std::string url, const Gtk::Widget* where) {
  const auto uri = parseLinkUri(url);
  // Text that is no link fails with the same code as a handler that declines, so a caller has one
  // case to treat.
  if (!uri) throw browserFailedError();
  auto opening = openExternalLink(*uri, LinkSchemes{"https"}, where);
  const bool opened = co_await opening;
  if (!opened) throw browserFailedError();
}

httpd::Reply loopbackRequestFilter(LoopbackCallbackWait& wait, const httpd::Request& request) {
  return wait.filter(request);
}

httpd::Reply LoopbackCallbackWait::filter(const httpd::Request& request) {
  const auto state = request.query.find("state");
  // The comparison with end() has to come before state is dereferenced. Once handled_ is set, even
  // a correct request falls through to the 404.
  const bool matches = !handled_ && request.method == "GET" && request.path == callback_.callbackPath &&
                       state != request.query.end() && state->second == callback_.expectedState;
  if (!matches) return respondOnLoopback(404);
  // Set before the answer is written, so that a second matching request meanwhile gets 404.
  handled_ = true;
  std::optional<std::string> error;
  // Presence decides, not content: "error=" already selects the failure page.
  if (const auto it = request.query.find("error"); it != request.query.end()) error = it->second;
  httpd::Reply reply = respondOnLoopback(200, callbackResultPage(error, callback_.providerName, callback_.language));
  // The future completes when the reply has finished, not here. Completing at once could resume
  // the attempt, whose end closes the server with force while the page is still being sent. The
  // query is copied because the request is only borrowed.
  reply.onFinished = [done = done_, parameters = request.query] { done.complete(parameters); };
  return reply;
}

async::Future<CallbackParameters> awaitLoopbackCallback(httpd::LoopbackHttpServer& server, LoopbackCallback callback,
                                                        async::CancelToken cancel) {
  // Shared by the handler and this coroutine, so the wait lives as long as either still uses it.
  auto wait = std::make_shared<LoopbackCallbackWait>(std::move(callback));
  server.setHandler([wait](const httpd::Request& request) { return wait->filter(request); });
  std::exception_ptr failure;
  std::optional<CallbackParameters> parameters;
  try {
    // The limit wraps the result and the cancel token wraps both, so each ending has its own
    // exception type and gets its own code below.
    auto waiting = async::untilCancelled(async::timeout(wait->result(), kLoopbackCallbackLimit), cancel);
    parameters = co_await waiting;
  } catch (const async::TimeoutError&) {
    failure = std::make_exception_ptr(timeoutError());
  } catch (const async::CancelledError&) {
    failure = std::make_exception_ptr(cancelledError());
  } catch (...) {
    failure = std::current_exception();
  }
  // Every outcome passes here before anything is raised, which is why the failures above are
  // stored instead of thrown. The server stays bound and answers 404 from now on.
  server.clearHandler();
  if (failure) std::rethrow_exception(failure);
  co_return std::move(*parameters);
}

async::Future<CallbackParameters> openAndAwaitCallback(httpd::LoopbackHttpServer& server, std::string url,
                                                       LoopbackCallback callback, async::CancelToken cancel,
                                                       const Gtk::Widget* where) {
  // A token of its own lets this function end the wait without cancelling the caller's token,
  // which may serve other work.
  async::CancelToken stop;
  const async::Subscription forward = cancel.onCancel([stop] { stop.cancel("cancelled by the user"); });
  // The call runs up to its first suspension, so the handler is in place before the browser
  // starts. The 5 minutes therefore also cover the opening of the page.
  auto waiting = awaitLoopbackCallback(server, std::move(callback), stop);
  std::exception_ptr notOpened;
  try {
    auto opening = openSignInPage(std::move(url), where);
    co_await opening;
  } catch (...) {
    // Kept for later, since C++ does not allow co_await inside a catch block and the wait still
    // has to be ended.
    notOpened = std::current_exception();
  }
  if (notOpened) {
    stop.cancel("the browser did not open");
    try {
      // Awaited for its effect alone: afterwards the handler is off the server, which the caller
      // may then close.
      co_await waiting;
    } catch (...) {
      // Cancelled just above: the page that did not open is the failure to report.
    }
    std::rethrow_exception(notOpened);
  }
  // If the browser came back while the page was still opening, the result is already there and
  // this returns at once.
  co_return co_await waiting;
}

httpd::Reply respondOnLoopback(int status, std::optional<std::string> body) {
  httpd::Reply reply;
  reply.status = status;
  reply.body = std::move(body);
  reply.contentType = "text/html; charset=utf-8";
  return reply;
}

// Works in one pass over the input, so the entities it writes are not escaped again. Bytes of
// multi-byte UTF-8 characters match no case and pass unchanged.
std::string escapeHtml(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

namespace {

// Pieces of HTML that go into the page as they are. reportedError opens the code element and
// tryAgain closes it, so a translation has to keep both halves.
struct PageTexts {
  const char* lang;
  const char* headingDone;
  const char* headingFailed;
  const char* reportedError;  // between the provider's name and the error
  const char* tryAgain;       // after the error
  const char* done;
};

// The texts are matched to the fields by position, so a new field needs its text at the same place
// in both languages.
constexpr Bilingual<PageTexts> kPage{
    .en = {"en",
           "Sign-in complete",
           "Sign-in interrupted",
           " reported an error: <code>",
           "</code>. Go back to Quorvane and try again.",
           "You're signed in. You can close this tab and go back to Quorvane."},
    .ru = {"ru",
           "Авторизация завершена",
           "Авторизация прервана",
           " сообщил об ошибке: <code>",
           "</code>. Вернитесь в Quorvane и попробуйте снова.",
           "Вы успешно авторизовались. Можно закрыть эту вкладку и вернуться в Quorvane."},
};

// Kept inside the page because the server answers 404 to everything but the callback, a linked
// style sheet included.
constexpr const char* kPageStyle =
    "html,body{margin:0}"
    "body{background:#0a0a0a;color:#ededed;"
    "font-family:-apple-system,BlinkMacSystemFont,'Segoe UI',Roboto,Ubuntu,Cantarell,'Helvetica Neue',Arial,sans-serif;"
    "padding:24px;min-height:100vh;box-sizing:border-box;display:flex;align-items:center;justify-content:center}"
    ".card{max-width:420px;width:100%;box-sizing:border-box;padding:32px;background:#161616;"
    "border:1px solid #2a2a2a;border-radius:16px;text-align:center}"
    ".logo{width:48px;height:48px;border-radius:12px;margin:0 auto 16px;background:#ededed;color:#0a0a0a;"
    "font-size:22px;font-weight:800;display:flex;align-items:center;justify-content:center}"
    "h1{font-size:18px;font-weight:600;margin:0 0 12px}"
    "p{font-size:14px;color:#a0a0a0;line-height:1.5;margin:0}"
    "code{background:#2a2a2a;padding:2px 6px;border-radius:4px;font-size:12px}";

}  // namespace

std::string callbackResultPage(const std::optional<std::string>& error, std::string_view providerName,
                               AppLanguage language) {
  const PageTexts& t = kPage.pick(language);
  const std::string heading = error ? t.headingFailed : t.headingDone;
  std::string message;
  if (error) {
    // Only the error is escaped, as it comes from the request. The provider's name goes in
    // unchanged and must be free of markup. For Google and "a<b" the text reads "Google reported
    // an error: a&lt;b", with the error in the code element.
    message = std::string(providerName) + t.reportedError + escapeHtml(*error) + t.tryAgain;
  } else {
    message = t.done;
  }
  std::string page = "<!DOCTYPE html>\n<html lang=\"";
  page += t.lang;
  page += "\">\n<head>\n<meta charset=\"utf-8\">\n<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
  page += "<title>Quorvane — " + heading + "</title>\n<style>";
  page += kPageStyle;
  page += "</style>\n</head>\n<body>\n<div class=\"card\">\n<div class=\"logo\">Q</div>\n<h1>" + heading +
          "</h1>\n<p>" + message + "</p>\n</div>\n</body>\n</html>\n";
  return page;
}

}  // namespace qv
