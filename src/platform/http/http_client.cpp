/*
 * Sends HTTP requests through libsoup and turns its callbacks into coroutines that give a Response
 * or throw HttpError. A call is merged with the client's defaults, passes the request hooks, goes
 * out in transport, and comes back through the response hooks or, on failure, the error hooks.
 * Each request on the wire has one Exchange, whose single cancellable is shared by the phase
 * timer, the caller's token and the client's own cancelling. The Exchange records why it was
 * cancelled, so that GIO's plain "cancelled" can be reported as the right kind of error. Downloads
 * use the same path with a streamed body that they pull chunk by chunk.
 */
#include "platform/soup/soup_library.h"
#include "platform/http/http_client.h"

#include <gio/gio.h>

#include <algorithm>
#include <cctype>
#include <utility>

#include "platform/async/errors.h"
#include "platform/async/gio_bridge.h"
#include "platform/async/gobject_ref.h"
#include "platform/async/microtask.h"
#include "platform/tls/tls.h"
#include "platform/async/subscription.h"
#include "platform/async/timer.h"
#include "platform/http/streamed_body.h"
#include "platform/json/json.h"
#include "platform/text/text.h"

namespace qv::http {

using async::GObjectRef;

namespace {

// Upper bound of one body read; a chunk can be shorter, and only an empty one means the end.
constexpr gsize kReadChunk = 64 * 1024;

// Whole seconds are shown as seconds and everything else in milliseconds: 2000 ms gives "2 s",
// 1500 ms gives "1500 ms" and 0 gives "0 ms".
std::string describe(Duration d) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  if (ms >= 1000 && ms % 1000 == 0) return std::to_string(ms / 1000) + " s";
  return std::to_string(ms) + " ms";
}

bool defaultValidate(int status) { return status >= 200 && status <= 299; }

std::string lower(std::string_view s) {
  std::string out(s);
  // The unsigned char parameter matters: std::tolower is undefined for negative values, which a
  // plain char above 127 can be.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// Drops the parameters, then the spaces around the type. "Application/Problem+JSON; charset=utf-8"
// becomes "application/problem+json" and matches by its suffix. The size check keeps a bare
// "+json" from counting.
bool isJsonContentType(const std::optional<std::string>& contentType) {
  if (!contentType) return false;
  std::string type = lower(contentType->substr(0, contentType->find(';')));
  while (!type.empty() && type.back() == ' ') type.pop_back();
  while (!type.empty() && type.front() == ' ') type.erase(type.begin());
  return type == "application/json" || type == "text/json" ||
         (type.size() > 5 && type.compare(type.size() - 5, 5, "+json") == 0);
}

// RFC 9110 token characters: what a method or a field name may consist of.
bool isToken(std::string_view s) {
  if (s.empty()) return false;
  return std::all_of(s.begin(), s.end(), [](unsigned char c) {
    return std::isalnum(c) || std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
  });
}

// A value that could end the field early (and start a forged one) is refused, not sent.
bool isSafeFieldValue(std::string_view s) {
  // The explicit length of 3 keeps the NUL in the set; built from the literal alone, the view
  // would stop before it.
  return s.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

GBytes* bytesOf(const std::string& s) { return g_bytes_new(s.data(), s.size()); }

// Walks the raw fields in order and adds rather than sets, so repeated names such as set-cookie
// all survive.
Headers readHeaders(SoupMessageHeaders* raw) {
  Headers headers;
  SoupMessageHeadersIter iter;
  const char* name = nullptr;
  const char* value = nullptr;
  soup::fn().soup_message_headers_iter_init(&iter, raw);
  while (soup::fn().soup_message_headers_iter_next(&iter, &name, &value)) headers.add(name, value);
  return headers;
}

}  // namespace

// One request on the wire: its message, its cancellable, and the timer of the phase it is in.
struct Exchange : std::enable_shared_from_this<Exchange> {
  // The usual path is connecting, sending, waiting, idle, then reading and idle again for each
  // chunk. A redirect goes back to connecting. In idle no timer runs.
  enum class Phase { idle, connecting, sending, waiting, reading };

  GObjectRef<SoupMessage> msg;
  GObjectRef<GCancellable> cancellable = GObjectRef<GCancellable>::adopt(g_cancellable_new());
  async::Clock* clock = nullptr;
  std::optional<Duration> connectTimeout;
  std::optional<Duration> sendTimeout;
  std::optional<Duration> receiveTimeout;
  tls::TrustedCas trusted;
  std::string target;  // "host" for messages
  Phase phase = Phase::idle;
  // The length comes from attachBody, and the sent count restarts at 0 whenever the message is
  // started again, so progress after a redirect begins anew.
  std::uint64_t bodyLength = 0;
  std::uint64_t bodySent = 0;
  std::function<void(std::uint64_t, std::uint64_t)> onSendProgress;
  // At most one of timedOut and cancelReason is set, by whichever comes first; failure() relies on
  // this to name the cause.
  std::optional<HttpErrorKind> timedOut;
  std::string timeoutText;
  std::optional<std::string> cancelReason;
  async::Timer timer;
  async::Subscription onToken;

  // The signal handlers hold a raw pointer to this object, and libsoup may keep the message longer
  // than the Exchange lives, so they are disconnected before the memory goes.
  ~Exchange() {
    timer.cancel();
    if (msg) g_signal_handlers_disconnect_by_data(msg.get(), this);
  }

  // Moves to a phase and restarts its time limit. The old timer is cancelled first, so a limit
  // never runs on into the next phase; entering the same phase again simply starts its limit
  // afresh. A phase without a configured limit runs untimed.
  void enter(Phase next) {
    timer.cancel();
    phase = next;
    std::optional<Duration> limit;
    HttpErrorKind kind = HttpErrorKind::unknown;
    std::string text;
    switch (next) {
      case Phase::idle:
        return;
      case Phase::connecting:
        limit = connectTimeout;
        kind = HttpErrorKind::connectionTimeout;
        if (limit) text = "connecting to " + target + " took longer than " + describe(*limit);
        break;
      case Phase::sending:
        limit = sendTimeout;
        kind = HttpErrorKind::sendTimeout;
        if (limit) text = "sending the request to " + target + " took longer than " + describe(*limit);
        break;
      case Phase::waiting:
        limit = receiveTimeout;
        kind = HttpErrorKind::receiveTimeout;
        if (limit) text = "no answer from " + target + " within " + describe(*limit);
        break;
      case Phase::reading:
        limit = receiveTimeout;
        kind = HttpErrorKind::receiveTimeout;
        if (limit) text = "the body from " + target + " stalled for " + describe(*limit);
        break;
    }
    if (!limit) return;
    // The callback holds only a weak reference, so a pending timer does not keep a finished
    // exchange alive. It notes the kind and text before cancelling, because the cancelled
    // operation ends in failure(), which reads them.
    timer = async::Timer::oneShot(
        *limit,
        [weak = weak_from_this(), kind, text] {
          auto self = weak.lock();
          if (!self || self->timedOut || self->cancelReason) return;
          self->timedOut = kind;
          self->timeoutText = text;
          g_cancellable_cancel(self->cancellable.get());
        },
        *clock);
  }

  // The send limit is one of progress: a large upload may take longer as a whole, as long as
  // its pieces keep reaching the connection.
  void wroteBody(guint chunk) {
    bodySent += chunk;
    // Entering sending again restarts the limit. With a 30 s limit, an upload that takes 5 minutes
    // passes as long as no gap between two pieces reaches 30 s.
    if (phase == Phase::sending) enter(Phase::sending);
    if (onSendProgress && bodyLength > 0) {
      // The callback is the caller's code running inside a signal emission of a C library, hence
      // the guard. The count is capped at the length, so progress never shows more than the whole.
      async::guarded([this] { onSendProgress(std::min(bodySent, bodyLength), bodyLength); })();
    }
  }

  void cancel(std::string reason) {
    // The first cause wins: a later reason, or one arriving after a time-out, does not replace it.
    // The cancellable is triggered either way.
    if (!timedOut && !cancelReason) cancelReason = std::move(reason);
    g_cancellable_cancel(cancellable.get());
  }

  // Ties libsoup's progress to the phases. "restarted" comes when the message is sent again, for
  // instance after a redirect, "starting" just before the request is written, and "wrote-body"
  // once it is fully written, from when on the server's answer is awaited.
  void connectSignals() {
    g_signal_connect(msg.get(), "restarted", G_CALLBACK(+[](SoupMessage*, gpointer p) {
                       auto* self = static_cast<Exchange*>(p);
                       self->bodySent = 0;
                       self->enter(Phase::connecting);
                     }),
                     this);
    g_signal_connect(msg.get(), "starting", G_CALLBACK(+[](SoupMessage*, gpointer p) {
                       auto* self = static_cast<Exchange*>(p);
                       self->bodySent = 0;
                       self->enter(Phase::sending);
                     }),
                     this);
    g_signal_connect(msg.get(), "wrote-body-data", G_CALLBACK(+[](SoupMessage*, guint chunk, gpointer p) {
                       static_cast<Exchange*>(p)->wroteBody(chunk);
                     }),
                     this);
    g_signal_connect(msg.get(), "wrote-body", G_CALLBACK(+[](SoupMessage*, gpointer p) {
                       static_cast<Exchange*>(p)->enter(Phase::waiting);
                     }),
                     this);
    // Without extra CAs no handler is connected, and libsoup's own refusal of a certificate
    // stands.
    if (!trusted.empty()) {
      g_signal_connect(msg.get(), "accept-certificate", G_CALLBACK(&Exchange::onAcceptCertificate), this);
    }
  }

  // Reached only when the system's trust refused the certificate: it may still chain to one of
  // this client's extra CAs, checked with the same identity rules (names and IP addresses).
  static gboolean onAcceptCertificate(SoupMessage* msg, GTlsCertificate* certificate, GTlsCertificateFlags,
                                      gpointer data) {
    return tls::chainsToTrustedCa(msg, certificate, static_cast<Exchange*>(data)->trusted) ? TRUE : FALSE;
  }

  // Translates a GIO error into the client's error. It must run before the phase goes back to
  // idle, since a GIO time-out is sorted by the phase it happened in.
  HttpError failure(const async::GioError& e, const Request& request) const {
    // The recorded causes are looked at first: a time-out and a cancel both trigger the
    // cancellable, so in GIO's error they look the same.
    if (timedOut) return HttpError(*timedOut, timeoutText, request);
    if (cancelReason) {
      return HttpError(HttpErrorKind::cancel,
                       cancelReason->empty() ? "the request was cancelled" : "the request was cancelled: " + *cancelReason,
                       request);
    }
    const std::string message = e.message();
    if (e.isCancelled()) return HttpError(HttpErrorKind::cancel, message, request);
    // Only certificate trouble gets its own kind; any other TLS error, such as a failed handshake,
    // counts as a connection error.
    if (e.domain() == G_TLS_ERROR) {
      const bool certificate = e.code() == G_TLS_ERROR_BAD_CERTIFICATE || e.code() == G_TLS_ERROR_CERTIFICATE_REQUIRED;
      return HttpError(certificate ? HttpErrorKind::badCertificate : HttpErrorKind::connectionError, message, request);
    }
    if (e.domain() == G_RESOLVER_ERROR) return HttpError(HttpErrorKind::connectionError, message, request);
    if (e.domain() == G_IO_ERROR) {
      switch (e.code()) {
        // A time-out reported by GIO itself rather than by the timer: connecting and sending map
        // to their own kinds, and the other phases count as receiving.
        case G_IO_ERROR_TIMED_OUT:
          return HttpError(phase == Phase::connecting ? HttpErrorKind::connectionTimeout
                           : phase == Phase::sending  ? HttpErrorKind::sendTimeout
                                                      : HttpErrorKind::receiveTimeout,
                           message, request);
        case G_IO_ERROR_CONNECTION_REFUSED:
        case G_IO_ERROR_HOST_UNREACHABLE:
        case G_IO_ERROR_NETWORK_UNREACHABLE:
        case G_IO_ERROR_HOST_NOT_FOUND:
        case G_IO_ERROR_CONNECTION_CLOSED:
        case G_IO_ERROR_NOT_CONNECTED:
        case G_IO_ERROR_PARTIAL_INPUT:
        case G_IO_ERROR_CLOSED:
        case G_IO_ERROR_PROXY_FAILED:
        case G_IO_ERROR_PROXY_AUTH_FAILED:
        case G_IO_ERROR_PROXY_NEED_AUTH:
        case G_IO_ERROR_PROXY_NOT_ALLOWED:
        case G_IO_ERROR_ADDRESS_IN_USE:
          return HttpError(HttpErrorKind::connectionError, message, request);
        case G_IO_ERROR_INVALID_DATA:
          return HttpError(HttpErrorKind::decodeError, message, request);
        default:
          break;
      }
    }
    return HttpError(HttpErrorKind::unknown, message, request);
  }

  // One chunk of the body, bounded by the receive time-out; empty at the end.
  static async::Future<std::string> read(std::shared_ptr<Exchange> self, GObjectRef<GInputStream> in,
                                         Request request) {
    self->enter(Phase::reading);
    std::string chunk;
    std::optional<HttpError> failed;
    try {
      // Awaited through a named future: temporaries inside a co_await expression are not safe
      // with this compiler.
      auto pending = async::gioCall(
          [&](GCancellable*, GAsyncReadyCallback cb, gpointer data) {
            // The read takes the exchange's cancellable instead of the one offered by gioCall,
            // because the timer and cancel() trigger that one.
            g_input_stream_read_bytes_async(in.get(), kReadChunk, G_PRIORITY_DEFAULT, self->cancellable.get(), cb,
                                            data);
          },
          [](GObject* source, GAsyncResult* result, GError** error) {
            GBytes* bytes = g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, error);
            std::string out;
            if (bytes) {
              gsize size = 0;
              const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
              out.assign(data ? data : "", size);
              g_bytes_unref(bytes);
            }
            return out;
          });
      chunk = co_await std::move(pending);
    } catch (const async::GioError& e) {
      // The error is kept and thrown only after the phase is left, so that the timer is stopped on
      // both paths while failure() still sees the reading phase.
      failed = self->failure(e, request);
    }
    // Between two reads no limit runs, so a consumer may take as long as it likes over a chunk
    // without causing a receive time-out.
    self->enter(Phase::idle);
    if (failed) throw *failed;
    co_return chunk;
  }
};

namespace {

// Hands out the body one chunk at a time. It shares ownership of the exchange, which keeps the
// message and the cancellable alive after transport has returned.
class SoupBodyStream : public BodyStream {
 public:
  SoupBodyStream(std::shared_ptr<Exchange> exchange, GObjectRef<GInputStream> in, Request request)
      : exchange_(std::move(exchange)), in_(std::move(in)), request_(std::move(request)) {}

  async::Future<std::string> next() override {
    // Once the end was seen, further calls give an empty chunk at once and no longer touch the
    // input stream.
    if (*ended_) return async::makeReady(std::string());
    return pull(ended_, exchange_, in_, request_);
  }

  void cancel(std::string reason) override { exchange_->cancel(std::move(reason)); }
  bool ended() const override { return *ended_; }

 private:
  // The flag is shared so that a read finishing after the stream object went away is harmless.
  static async::Future<std::string> pull(std::shared_ptr<bool> ended, std::shared_ptr<Exchange> exchange,
                                         GObjectRef<GInputStream> in, Request request) {
    auto pending = Exchange::read(std::move(exchange), std::move(in), std::move(request));
    std::string chunk = co_await std::move(pending);
    // Only an empty chunk marks the end; a read that throws leaves the flag false.
    if (chunk.empty()) *ended = true;
    co_return chunk;
  }

  std::shared_ptr<Exchange> exchange_;
  GObjectRef<GInputStream> in_;
  Request request_;
  std::shared_ptr<bool> ended_ = std::make_shared<bool>(false);
};

}  // namespace

struct Client::Impl : std::enable_shared_from_this<Impl> {
  ClientOptions options;
  GObjectRef<SoupSession> session;
  GObjectRef<GProxyResolver> proxyResolver;
  tls::TrustedCas trusted;
  std::vector<std::shared_ptr<Interceptor>> interceptors;
  // Weak references, so that the list does not prolong a request. An entry whose exchange is gone
  // is skipped when cancelling and dropped by the next sweep.
  std::vector<std::weak_ptr<Exchange>> inflight;
  std::size_t sweepAt = 16;

  explicit Impl(ClientOptions o) : options(std::move(o)) {
    // With the system setting the resolver stays null and the session keeps its default one. A
    // direct connection uses a simple resolver without a proxy, which answers "direct" for every
    // address.
    switch (options.proxy.mode) {
      case ProxySetting::Mode::system:
        break;
      case ProxySetting::Mode::direct:
        proxyResolver = GObjectRef<GProxyResolver>::adopt(g_simple_proxy_resolver_new(nullptr, nullptr));
        break;
      case ProxySetting::Mode::url: {
        const std::string scheme = lower(options.proxy.url.substr(0, options.proxy.url.find("://")));
        if (options.proxy.url.find("://") == std::string::npos ||
            (scheme != "http" && scheme != "socks5" && scheme != "socks4" && scheme != "socks4a" && scheme != "socks")) {
          throw std::invalid_argument("unsupported proxy URL: " + options.proxy.url);
        }
        proxyResolver = GObjectRef<GProxyResolver>::adopt(g_simple_proxy_resolver_new(options.proxy.url.c_str(), nullptr));
        break;
      }
    }
    // Read once, when the client is made; CA files changed later have no effect on this client.
    trusted = tls::loadTrustedCas(options.extraTrustedCaFiles);
  }

  // Clients are made at start, their first request comes later: the session (and with it the
  // library) only then.
  SoupSession* ensureSession(const Request& request) {
    if (session) return session.get();
    if (!soup::clientSoup().open()) throw HttpError(HttpErrorKind::unknown, soup::clientSoup().error(), request);
    // The timeout of 0 turns off the session's own socket limit, leaving time limits to the phase
    // timers of each exchange.
    session = GObjectRef<SoupSession>::adopt(soup::fn().soup_session_new_with_options("timeout", 0u, nullptr));
    if (options.idleTimeout) {
      const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(*options.idleTimeout).count();
      // The property takes whole seconds and 0 would mean no limit, so short values are raised:
      // 500 ms is cut to 0 and then becomes 1 s, while 2500 ms becomes 2 s.
      g_object_set(session.get(), "idle-timeout", static_cast<guint>(std::max<long long>(1, seconds)), nullptr);
    }
    if (proxyResolver) g_object_set(session.get(), "proxy-resolver", proxyResolver.get(), nullptr);
    return session.get();
  }

  // Reached once the client and the last running call have let go of this object. A streamed body
  // can still be open then, since it holds its exchange but not the client.
  ~Impl() { cancelAll("the client was closed"); }

  void cancelAll(const std::string& reason) {
    // The list is moved out first, so a request tracked while the reasons are being delivered goes
    // into the fresh list and does not disturb this loop.
    auto live = std::move(inflight);
    inflight.clear();
    for (auto& weak : live) {
      if (auto x = weak.lock()) x->cancel(reason);
    }
  }

  // Finished exchanges are swept out only when the list has doubled since the last sweep: each
  // request costs constant work on average, where a sweep per request made a burst of n cost n².
  void track(const std::shared_ptr<Exchange>& x) {
    if (inflight.size() >= sweepAt) {
      std::erase_if(inflight, [](const std::weak_ptr<Exchange>& w) { return w.expired(); });
      // With 16 entries of which 10 are alive, the next sweep comes at 20; with 3 alive it stays
      // at the minimum of 16.
      sweepAt = std::max<std::size_t>(16, 2 * inflight.size());
    }
    inflight.push_back(x);
  }

  // Fills what the request left open from the client's defaults, so the request's own values win.
  // Header names the request sets replace the default's fields of that name. Because this runs
  // before the interceptors, they see the merged request.
  Request prepare(Request r) const {
    if (r.baseUrl.empty()) r.baseUrl = options.baseUrl;
    Headers merged = options.headers;
    merged.overrideWith(r.headers);
    r.headers = std::move(merged);
    if (!r.connectTimeout) r.connectTimeout = options.connectTimeout;
    if (!r.sendTimeout) r.sendTimeout = options.sendTimeout;
    if (!r.receiveTimeout) r.receiveTimeout = options.receiveTimeout;
    if (!r.responseType) r.responseType = options.responseType;
    if (!r.validateStatus) r.validateStatus = options.validateStatus ? options.validateStatus : defaultValidate;
    if (!r.followRedirects) r.followRedirects = options.followRedirects;
    return r;
  }

  // Gives the body's length in bytes.
  static std::uint64_t attachBody(SoupMessage* msg, const Request& request) {
    SoupMessageHeaders* headers = soup::fn().soup_message_get_request_headers(msg);
    // A content type named by the request wins over the one belonging to the body: passing a null
    // type leaves the header as it is. Multipart bodies are the exception, since their type must
    // carry the boundary.
    const bool typed = request.headers.contains("content-type");
    std::uint64_t length = 0;
    auto setBody = [&](const std::string& bytes, const std::string& type) {
      GBytes* b = bytesOf(bytes);
      soup::fn().soup_message_set_request_body_from_bytes(msg, typed ? nullptr : type.c_str(), b);
      g_bytes_unref(b);
      length = bytes.size();
    };
    // A body that matches none of the branches, such as the empty one, attaches nothing and leaves
    // the length at 0.
    std::visit(
        [&](const auto& body) {
          using T = std::decay_t<decltype(body)>;
          if constexpr (std::is_same_v<T, TextBody>) {
            setBody(body.text, body.contentType);
          } else if constexpr (std::is_same_v<T, BytesBody>) {
            setBody(body.bytes, body.contentType);
          } else if constexpr (std::is_same_v<T, JsonBody>) {
            // Text that is not valid UTF-8 is written with replacement characters; the default
            // error handler would throw instead.
            setBody(body.value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace),
                    "application/json");
          } else if constexpr (std::is_same_v<T, MultipartBody>) {
            // One streamed part is enough to send the whole body as a stream; otherwise all parts
            // are encoded in memory below.
            if (detail::hasStreamedPart(body)) {
              auto framed = std::make_shared<const detail::StreamedBody>(detail::frameMultipart(body));
              GInputStream* stream = detail::newPiecesInputStream(framed);
              // The framing's boundary is in its type, so it replaces a type the request named.
              soup::fn().soup_message_set_request_body(msg, framed->contentType.c_str(), stream,
                                                       static_cast<gssize>(framed->length));
              g_object_unref(stream);
              length = framed->length;
              // Leaves only the visitor; the length reaches the caller through the captured
              // variable.
              return;
            }
            SoupMultipart* multipart = soup::fn().soup_multipart_new(SOUP_FORM_MIME_TYPE_MULTIPART);
            for (const auto& part : body.parts) {
              SoupMessageHeaders* partHeaders = soup::fn().soup_message_headers_new(SOUP_MESSAGE_HEADERS_MULTIPART);
              // The table borrows its strings from the part and has no free functions. It can go
              // right after the call that formats it into the header.
              GHashTable* params = g_hash_table_new(g_str_hash, g_str_equal);
              g_hash_table_insert(params, const_cast<char*>("name"), const_cast<char*>(part.name.c_str()));
              if (part.filename) {
                g_hash_table_insert(params, const_cast<char*>("filename"), const_cast<char*>(part.filename->c_str()));
                soup::fn().soup_message_headers_set_content_type(
                    partHeaders, part.contentType.empty() ? "application/octet-stream" : part.contentType.c_str(),
                    nullptr);
              }
              soup::fn().soup_message_headers_set_content_disposition(partHeaders, "form-data", params);
              g_hash_table_destroy(params);
              GBytes* b = bytesOf(part.value);
              soup::fn().soup_multipart_append_part(multipart, partHeaders, b);
              g_bytes_unref(b);
              soup::fn().soup_message_headers_unref(partHeaders);
            }
            GBytes* encoded = nullptr;
            // Writes the multipart type with its boundary into the request headers, which is why
            // the next call passes no type.
            soup::fn().soup_multipart_to_message(multipart, headers, &encoded);
            soup::fn().soup_message_set_request_body_from_bytes(msg, nullptr, encoded);
            length = g_bytes_get_size(encoded);
            g_bytes_unref(encoded);
            soup::fn().soup_multipart_free(multipart);
          }
        },
        request.body);
    return length;
  }

  // Runs one request on the wire. Everything that can be refused is checked before the message is
  // made, and the parsed URI is released by hand on every way out until then.
  static async::Future<Response> transport(std::shared_ptr<Impl> self, Request request) {
    const std::string url = request.url();
    GError* error = nullptr;
    GUri* uri = g_uri_parse(url.c_str(), static_cast<GUriFlags>(SOUP_HTTP_URI_FLAGS), &error);
    if (!uri) {
      std::string text = error ? error->message : "unparsable";
      if (error) g_error_free(error);
      throw HttpError(HttpErrorKind::unknown, "invalid URL " + url + ": " + text, request);
    }
    const std::string scheme = lower(g_uri_get_scheme(uri) ? g_uri_get_scheme(uri) : "");
    const std::string host = g_uri_get_host(uri) ? g_uri_get_host(uri) : "";
    // Refuses other schemes, such as ftp, and URLs without a host.
    if ((scheme != "http" && scheme != "https") || host.empty()) {
      g_uri_unref(uri);
      throw HttpError(HttpErrorKind::unknown, "not an http(s) URL: " + url, request);
    }
    if (!isToken(request.method)) {
      g_uri_unref(uri);
      throw HttpError(HttpErrorKind::unknown, "invalid method " + request.method, request);
    }
    // All fields are checked before any is copied to the message; one bad name or value refuses
    // the whole request.
    for (const auto& [name, value] : request.headers.fields()) {
      if (!isToken(name) || !isSafeFieldValue(value)) {
        g_uri_unref(uri);
        throw HttpError(HttpErrorKind::unknown, "invalid header field " + name, request);
      }
    }
    SoupSession* session;
    try {
      // The first request opens the library here and may throw, so the URI has to be released
      // before the error goes on.
      session = self->ensureSession(request);
    } catch (...) {
      g_uri_unref(uri);
      throw;
    }
    SoupMessage* raw = soup::fn().soup_message_new_from_uri(request.method.c_str(), uri);
    g_uri_unref(uri);
    if (!raw) throw HttpError(HttpErrorKind::unknown, "cannot make a request for " + url, request);
    // A token that was already cancelled ends the call without any network traffic. The exchange
    // does not own the message yet, hence the unref.
    if (request.cancelToken.isCancelled()) {
      g_object_unref(raw);
      const std::string& reason = request.cancelToken.reason();
      throw HttpError(HttpErrorKind::cancel,
                      reason.empty() ? "the request was cancelled" : "the request was cancelled: " + reason, request);
    }

    auto x = std::make_shared<Exchange>();
    x->msg = GObjectRef<SoupMessage>::adopt(raw);
    x->clock = self->options.clock ? self->options.clock : &async::currentClock();
    x->connectTimeout = request.connectTimeout;
    x->sendTimeout = request.sendTimeout;
    x->receiveTimeout = request.receiveTimeout;
    x->trusted = self->trusted;
    x->target = host;

    SoupMessageHeaders* headers = soup::fn().soup_message_get_request_headers(raw);
    // The fields go in before the body, so that a multipart type replaces one the request named
    // instead of standing beside it.
    for (const auto& [name, value] : request.headers.fields()) soup::fn().soup_message_headers_append(headers, name.c_str(), value.c_str());
    x->bodyLength = attachBody(raw, request);
    x->onSendProgress = request.onSendProgress;
    if (!request.followRedirects.value_or(true)) soup::fn().soup_message_add_flags(raw, SOUP_MESSAGE_NO_REDIRECT);
    x->connectSignals();
    // The exchange owns this subscription, so a strong reference here would form a cycle that
    // keeps both alive. The token is captured as well, because the reason is read only when it
    // fires.
    x->onToken = request.cancelToken.onCancel([weak = std::weak_ptr<Exchange>(x), token = request.cancelToken] {
      if (auto e = weak.lock()) e->cancel(token.reason());
    });
    self->track(x);
    // The first phase is entered by hand: "restarted" covers only later attempts.
    x->enter(Exchange::Phase::connecting);

    GObjectRef<GInputStream> in;
    std::optional<HttpError> failed;
    try {
      auto pending = async::gioCall(
          [&](GCancellable*, GAsyncReadyCallback cb, gpointer data) {
            // The lambda refers to locals of this coroutine, which stay alive in its frame until
            // the await below has finished.
            soup::fn().soup_session_send_async(session, raw, G_PRIORITY_DEFAULT, x->cancellable.get(), cb, data);
          },
          [](GObject* source, GAsyncResult* result, GError** err) {
            return GObjectRef<GInputStream>::adopt(soup::fn().soup_session_send_finish(soup::asSession(source), result, err));
          });
      in = co_await std::move(pending);
    } catch (const async::GioError& e) {
      failed = x->failure(e, request);
    }
    // The headers are in and the timer stops; from here each body read sets its own limit. This
    // comes after failure(), which needs the phase that failed.
    x->enter(Exchange::Phase::idle);
    if (failed) throw *failed;

    Response response;
    response.status = static_cast<int>(soup::fn().soup_message_get_status(raw));
    if (const char* reason = soup::fn().soup_message_get_reason_phrase(raw)) response.reason = reason;
    response.headers = readHeaders(soup::fn().soup_message_get_response_headers(raw));
    // The message's URI follows redirects, so this can differ from the URL asked for.
    if (char* where = g_uri_to_string(soup::fn().soup_message_get_uri(raw))) {
      response.url = where;
      g_free(where);
    }
    response.request = request;
    const bool accepted =
        request.validateStatus ? request.validateStatus(response.status) : defaultValidate(response.status);
    const std::string badText = "the server answered " + std::to_string(response.status) +
                                (response.reason.empty() ? "" : " " + response.reason) + " for " + request.method +
                                " " + url;

    const ResponseType type = request.responseType.value_or(ResponseType::json);
    if (type == ResponseType::stream) {
      // The body is not read here. A refused status still hands the stream over inside the error,
      // so its catcher can read what the server sent.
      response.stream = std::make_shared<SoupBodyStream>(x, in, request);
      if (!accepted) throw HttpError(HttpErrorKind::badResponse, badText, request, response);
      co_return response;
    }

    std::string body;
    // The body is read to its end even for a refused status, so that the error thrown below
    // carries it.
    for (;;) {
      auto pending = Exchange::read(x, in, request);
      std::string chunk = co_await std::move(pending);
      if (chunk.empty()) break;
      body += chunk;
    }
    response.body = std::move(body);
    switch (type) {
      case ResponseType::json:
        // An empty body leaves the data unset instead of turning it into an empty text.
        if (response.body.empty()) break;
        if (isJsonContentType(response.headers.get("content-type"))) {
          if (auto parsed = json::tryParse(response.body)) {
            response.data = std::move(*parsed);
            break;
          }
        }
        // Reached for a type that is not JSON and for JSON that does not parse: the caller then
        // gets text and no error.
        response.data = text::decodeUtf8Lossy(response.body);
        break;
      case ResponseType::text:
        response.data = text::decodeUtf8Lossy(response.body);
        break;
      case ResponseType::bytes:
      case ResponseType::stream:
        break;
    }
    if (!accepted) throw HttpError(HttpErrorKind::badResponse, badText, request, response);
    co_return response;
  }

  static async::Future<Response> fetch(std::shared_ptr<Impl> self, Request request) {
    request = self->prepare(std::move(request));
    // A copy, so an interceptor added while this call is under way does not join it halfway.
    const auto chain = self->interceptors;
    std::optional<HttpError> failure;
    std::optional<Response> response;
    try {
      // Hooks run in the order they were added, for responses as well as for requests. Each one
      // gets what the one before it returned.
      for (const auto& hook : chain) {
        auto pending = hook->onRequest(std::move(request));
        request = co_await std::move(pending);
      }
      auto sent = transport(self, request);
      response = co_await std::move(sent);
      for (const auto& hook : chain) {
        auto pending = hook->onResponse(std::move(*response));
        response = co_await std::move(pending);
      }
    } catch (const HttpError& e) {
      failure = e;
    }
    if (!failure) co_return std::move(*response);
    // Each hook may answer with a response, which ends the call without passing the response
    // hooks, or throw, which replaces the failure for the next hook. If A throws a new error and B
    // returns a response, the caller gets B's response and never sees A's error.
    for (const auto& hook : chain) {
      try {
        auto pending = hook->onError(*failure);
        co_return co_await std::move(pending);
      } catch (const HttpError& e) {
        failure = e;
      }
    }
    throw *failure;
  }

  static async::Future<Response> download(std::shared_ptr<Impl> self, Request request,
                                          std::function<void(std::string_view)> sink, DownloadOptions options) {
    // Set on the request itself, so it takes precedence over the client's default response type.
    request.responseType = ResponseType::stream;
    auto fetched = fetch(self, std::move(request));
    Response response = co_await std::move(fetched);
    auto stream = response.stream;
    const auto total = response.contentLength();
    // An announced length over the cap stops the download before a byte reaches the sink; exactly
    // the cap is allowed.
    if (options.maxBytes && total && *total > *options.maxBytes) {
      stream->cancel("the announced length is over the cap");
      throw DownloadTooLarge(*options.maxBytes, total, 0);
    }
    std::uint64_t received = 0;
    for (;;) {
      auto pending = stream->next();
      std::string chunk = co_await std::move(pending);
      if (chunk.empty()) break;
      // The bytes are counted too, since a length may not be announced. With a cap of 100 and 90
      // received, a chunk of 11 fails before the sink sees it, while one of 10 passes.
      if (options.maxBytes && received + chunk.size() > *options.maxBytes) {
        stream->cancel("the body ran past the cap");
        throw DownloadTooLarge(*options.maxBytes, std::nullopt, received + chunk.size());
      }
      received += chunk.size();
      try {
        sink(chunk);
      } catch (...) {
        // Stops the transfer, then passes the sink's own exception on unchanged.
        stream->cancel("the sink failed");
        throw;
      }
      if (options.onProgress) options.onProgress(received, total);
    }
    // The stream has been read to its end, so the caller gets only the status, headers and other
    // details.
    response.stream.reset();
    co_return response;
  }
};

Client::Client(ClientOptions options) : impl_(std::make_shared<Impl>(std::move(options))) {}

// Running calls share ownership of the implementation, so its destructor may come much later;
// cancelling here ends their requests together with the client.
Client::~Client() { impl_->cancelAll("the client was closed"); }

const ClientOptions& Client::options() const { return impl_->options; }

void Client::setDefaultHeader(std::string name, std::string value) {
  // Affects requests prepared from now on; those already prepared carry their own merged copy.
  impl_->options.headers.set(std::move(name), std::move(value));
}

void Client::removeDefaultHeader(std::string_view name) { impl_->options.headers.remove(name); }

void Client::addInterceptor(std::shared_ptr<Interceptor> interceptor) {
  impl_->interceptors.push_back(std::move(interceptor));
}

async::Future<Response> Client::fetch(Request request) { return Impl::fetch(impl_, std::move(request)); }

namespace {
// Method and path replace those in the options, but an empty body leaves the options' body in
// place, so a body given that way is sent even with GET or DELETE.
Request with(Request options, std::string method, std::string path, Body body = {}) {
  options.method = std::move(method);
  options.path = std::move(path);
  if (!std::holds_alternative<std::monostate>(body)) options.body = std::move(body);
  return options;
}
}  // namespace

async::Future<Response> Client::get(std::string path, Request options) {
  return fetch(with(std::move(options), "GET", std::move(path)));
}
async::Future<Response> Client::head(std::string path, Request options) {
  return fetch(with(std::move(options), "HEAD", std::move(path)));
}
async::Future<Response> Client::del(std::string path, Request options) {
  return fetch(with(std::move(options), "DELETE", std::move(path)));
}
async::Future<Response> Client::post(std::string path, Body body, Request options) {
  return fetch(with(std::move(options), "POST", std::move(path), std::move(body)));
}
async::Future<Response> Client::put(std::string path, Body body, Request options) {
  return fetch(with(std::move(options), "PUT", std::move(path), std::move(body)));
}
async::Future<Response> Client::patch(std::string path, Body body, Request options) {
  return fetch(with(std::move(options), "PATCH", std::move(path), std::move(body)));
}

async::Future<Response> Client::download(Request request, std::function<void(std::string_view)> sink,
                                         DownloadOptions options) {
  return Impl::download(impl_, std::move(request), std::move(sink), std::move(options));
}

// The client stays usable: only the exchanges tracked so far are cancelled, and later requests
// start normally.
void Client::cancelAll() { impl_->cancelAll("every call of the client was cancelled"); }

}  // namespace qv::http
