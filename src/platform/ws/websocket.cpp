/*
 * Runs a libsoup WebSocket from opening handshake to the end of its event stream. connect() is a
 * coroutine: it checks its options, starts the handshake under two timers and a cancel token, and
 * turns the outcome into a WebSocket or a WsError. After that the connection's signals drive
 * everything: Impl's static handlers turn them into WsEvents, and finish() ends the stream exactly
 * once. Signals carry raw pointers to Handshake or Impl, so handlers must be disconnected before
 * those objects go away. Sends and state queries go straight to the connection, while drop() cuts
 * the socket beneath it.
 */
#include <gio/gio.h>

#include <algorithm>
#include <cctype>

#include "platform/soup/soup_library.h"
#include "platform/async/errors.h"
#include "platform/async/gio_bridge.h"
#include "platform/async/gobject_ref.h"
#include "platform/async/subscription.h"
#include "platform/async/timer.h"
#include "platform/text/text.h"
#include "platform/tls/tls.h"
#include "platform/ws/ws.h"

namespace qv::ws {

using async::GObjectRef;

namespace {

// Whole seconds read as seconds, anything else as milliseconds: 25000 ms gives "25 s", 1500 ms
// gives "1500 ms". Zero gives "0 ms", and fractions of a millisecond are cut off.
std::string describe(Duration d) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  if (ms >= 1000 && ms % 1000 == 0) return std::to_string(ms / 1000) + " s";
  return std::to_string(ms) + " ms";
}

// Accepts the characters HTTP allows in a field name, so a space, a colon or an empty name is
// refused. The lambda takes unsigned char because std::isalnum is undefined for negative values,
// which bytes above 0x7F would become where char is signed.
bool isToken(std::string_view s) {
  if (s.empty()) return false;
  return std::all_of(s.begin(), s.end(), [](unsigned char c) {
    return std::isalnum(c) || std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
  });
}

// CR or LF would end the header line and let the rest of the value pass as another header. The
// explicit length 3 keeps the NUL in the search set; without it the literal would stop at that
// byte.
bool isSafeFieldValue(std::string_view s) {
  return s.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// Cuts the transport under a connection at once: no closing handshake, no TLS goodbye.
void cutStream(GIOStream* stream) {
  if (!stream) return;
  GIOStream* base = stream;
  // Closing through the TLS layer would send its goodbye first, so the stream underneath is
  // fetched instead. g_object_get hands back a new reference; the other branch takes one too, so
  // the single unref at the end balances both.
  if (G_IS_TLS_CONNECTION(stream)) {
    g_object_get(stream, "base-io-stream", &base, nullptr);
  } else {
    g_object_ref(base);
  }
  if (G_IS_SOCKET_CONNECTION(base)) {
    GSocket* socket = g_socket_connection_get_socket(G_SOCKET_CONNECTION(base));
    // Both directions are shut down before the close, so pending reads and writes end as well.
    // Errors are ignored because the connection is being given up anyway.
    g_socket_shutdown(socket, TRUE, TRUE, nullptr);
    g_socket_close(socket, nullptr);
  }
  if (base) g_object_unref(base);
}

}  // namespace

WsError::WsError(Kind kind, std::string detail, std::optional<int> status)
    : std::runtime_error("WsError: " + detail), kind_(kind), status_(status) {}

struct WebSocket::Impl {
  GObjectRef<SoupSession> session;
  GObjectRef<SoupWebsocketConnection> conn;
  async::StreamController<WsEvent> events;
  bool closed = false;
  std::optional<int> code;
  std::string reason;
  std::uint64_t pongs = 0;
  std::string protocol;
  std::optional<std::string> socketError;

  // The handlers hold this object as a raw pointer, so they go first. The cut is for an Impl that
  // never reached finish(); after drop() or a normal close, closed is already set and the stream
  // is left alone.
  ~Impl() {
    if (conn) {
      g_signal_handlers_disconnect_by_data(conn.get(), this);
      if (!closed) cutStream(soup::fn().soup_websocket_connection_get_io_stream(conn.get()));
    }
  }

  void attach() {
    g_signal_connect(conn.get(), "message", G_CALLBACK(&Impl::onMessage), this);
    g_signal_connect(conn.get(), "pong", G_CALLBACK(&Impl::onPong), this);
    g_signal_connect(conn.get(), "error", G_CALLBACK(&Impl::onError), this);
    g_signal_connect(conn.get(), "closed", G_CALLBACK(&Impl::onClosed), this);
  }

  static void onMessage(SoupWebsocketConnection*, gint type, GBytes* message, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    gsize size = 0;
    // GBytes may return a null pointer for an empty payload, hence the "" fallback. Passing the
    // size keeps NUL bytes inside binary frames.
    const auto* bytes = static_cast<const char*>(g_bytes_get_data(message, &size));
    self->events.add(WsEvent{type == SOUP_WEBSOCKET_DATA_BINARY ? WsEvent::Kind::binary : WsEvent::Kind::text,
                             std::string(bytes ? bytes : "", size)});
  }

  static void onPong(SoupWebsocketConnection*, GBytes*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    ++self->pongs;
    self->events.add(WsEvent{WsEvent::Kind::pong, {}});
  }

  // Only records the first error. It is delivered by finish(), so the listener sees it immediately
  // before the end of the stream.
  static void onError(SoupWebsocketConnection*, GError* error, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (!self->socketError) self->socketError = error ? error->message : "socket error";
  }

  // Copies the close details before finish() ends the stream, so a listener told of the end can
  // already read them. A close with 4003 leaves code at 4003; a lost connection reported as 1006
  // leaves it empty.
  static void onClosed(SoupWebsocketConnection* c, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    const gushort raw = soup::fn().soup_websocket_connection_get_close_code(c);
    // 1005 and 1006 are what the library reports when no close code was exchanged.
    if (raw != 0 && raw != SOUP_WEBSOCKET_CLOSE_NO_STATUS && raw != SOUP_WEBSOCKET_CLOSE_ABNORMAL) self->code = raw;
    if (const char* text = soup::fn().soup_websocket_connection_get_close_data(c)) self->reason = text;
    self->finish();
  }

  // The common end for a "closed" signal and for drop(); a second call does nothing. closed is set
  // before the events go out, so a listener that calls back in finds the socket closed and cannot
  // start a second ending.
  void finish() {
    if (closed) return;
    closed = true;
    if (conn) g_signal_handlers_disconnect_by_data(conn.get(), this);
    if (socketError) events.addError(WsError(WsError::Kind::connection, *socketError));
    events.close();
  }

  void send(SoupWebsocketDataType type, const std::string& payload) {
    // closed alone is not enough: during the closing handshake it is still false, while the
    // library's state has already left OPEN.
    if (closed || !conn || soup::fn().soup_websocket_connection_get_state(conn.get()) != SOUP_WEBSOCKET_STATE_OPEN) {
      throw WsError(WsError::Kind::notOpen, "the socket is not open");
    }
    // g_bytes_new copies the payload, so the caller's string need not outlive the call.
    GBytes* bytes = g_bytes_new(payload.data(), payload.size());
    soup::fn().soup_websocket_connection_send_message(conn.get(), type, bytes);
    g_bytes_unref(bytes);
  }
};

namespace {

// The opening handshake of one connect, with its two limits.
struct Handshake {
  GObjectRef<SoupMessage> msg;
  GObjectRef<GCancellable> cancellable = GObjectRef<GCancellable>::adopt(g_cancellable_new());
  tls::TrustedCas trusted;
  async::Timer connectTimer;
  async::Timer handshakeTimer;
  async::Subscription onToken;
  std::optional<WsError> stopped;  // why the handshake was cut short, when it was

  ~Handshake() {
    if (msg) g_signal_handlers_disconnect_by_data(msg.get(), this);
  }

  // The first reason wins: if the connect limit fires and the token is cancelled afterwards, the
  // error stays connectTimeout. Cancelling the GCancellable makes the pending libsoup call finish,
  // which resumes connect().
  void stop(WsError why) {
    if (!stopped) stopped = std::move(why);
    g_cancellable_cancel(cancellable.get());
  }

  static void onNetworkEvent(SoupMessage*, GSocketClientEvent event, GIOStream*, gpointer data) {
    // This event comes once the TCP connection stands, before TLS and the upgrade request. From
    // here only the handshake limit still runs.
    if (event == G_SOCKET_CLIENT_CONNECTED) static_cast<Handshake*>(data)->connectTimer.cancel();
  }

  static gboolean onAcceptCertificate(SoupMessage* msg, GTlsCertificate* certificate, GTlsCertificateFlags,
                                      gpointer data) {
    return tls::chainsToTrustedCa(msg, certificate, static_cast<Handshake*>(data)->trusted) ? TRUE : FALSE;
  }

  // Order matters: a time-out also surfaces as a cancelled GIO call, so stopped is asked first to
  // give the true reason. The status is read from msg, so this must run before connect() releases
  // the message. Status 0 means no HTTP answer and is reported as absent.
  WsError failure(const async::GioError& e) const {
    if (stopped) return *stopped;
    if (e.domain() == soup::fn().soup_websocket_error_quark()) {
      const int status = msg ? static_cast<int>(soup::fn().soup_message_get_status(msg.get())) : 0;
      return WsError(WsError::Kind::handshakeRefused, e.message(), status > 0 ? std::optional<int>(status) : std::nullopt);
    }
    if (e.domain() == G_TLS_ERROR &&
        (e.code() == G_TLS_ERROR_BAD_CERTIFICATE || e.code() == G_TLS_ERROR_CERTIFICATE_REQUIRED)) {
      return WsError(WsError::Kind::badCertificate, e.message());
    }
    if (e.isCancelled()) return WsError(WsError::Kind::cancelled, e.message());
    return WsError(WsError::Kind::connection, e.message());
  }
};

}  // namespace

WebSocket::WebSocket(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

WebSocket::~WebSocket() { drop(); }

// Exceptions thrown in this body reach the caller through the returned future, not from the call
// itself. Argument and token checks come first, so a bad request fails before libsoup is opened or
// a socket is created.
async::Future<std::shared_ptr<WebSocket>> WebSocket::connect(ConnectOptions options) {
  GUri* uri = g_uri_parse(options.url.c_str(), static_cast<GUriFlags>(SOUP_HTTP_URI_FLAGS), nullptr);
  // The scheme is copied because uri is released on the next line. An unparsable URL leaves it
  // empty and fails the same test as a wrong scheme.
  const std::string scheme = uri && g_uri_get_scheme(uri) ? g_uri_get_scheme(uri) : "";
  if (uri) g_uri_unref(uri);
  if (scheme != "ws" && scheme != "wss") throw WsError(WsError::Kind::invalidArgument, "not a ws(s) URL: " + options.url);
  for (const auto& [name, value] : options.headers) {
    if (!isToken(name) || !isSafeFieldValue(value)) {
      throw WsError(WsError::Kind::invalidArgument, "invalid header field " + name);
    }
  }
  if (options.origin && !isSafeFieldValue(*options.origin)) {
    throw WsError(WsError::Kind::invalidArgument, "invalid origin");
  }
  if (options.cancelToken.isCancelled()) throw WsError(WsError::Kind::cancelled, "the connect was cancelled");
  if (!soup::clientSoup().open()) throw WsError(WsError::Kind::connection, soup::clientSoup().error());

  async::Clock& clock = options.clock ? *options.clock : async::currentClock();
  // A timeout of 0 switches off the session's own I/O limit, leaving the two timers below in
  // charge.
  auto session = GObjectRef<SoupSession>::adopt(soup::fn().soup_session_new_with_options("timeout", 0u, nullptr));
  auto hs = std::make_shared<Handshake>();
  hs->msg = GObjectRef<SoupMessage>::adopt(soup::fn().soup_message_new("GET", options.url.c_str()));
  if (!hs->msg) throw WsError(WsError::Kind::invalidArgument, "not a usable URL: " + options.url);
  SoupMessageHeaders* headers = soup::fn().soup_message_get_request_headers(hs->msg.get());
  for (const auto& [name, value] : options.headers) soup::fn().soup_message_headers_append(headers, name.c_str(), value.c_str());
  try {
    hs->trusted = tls::loadTrustedCas(options.extraTrustedCaFiles);
  } catch (const std::invalid_argument& e) {
    throw WsError(WsError::Kind::invalidArgument, e.what());
  }
  g_signal_connect(hs->msg.get(), "network-event", G_CALLBACK(&Handshake::onNetworkEvent), hs.get());
  // Without extra CAs no handler is connected, so the system's refusal of a certificate stands.
  if (!hs->trusted.empty()) {
    g_signal_connect(hs->msg.get(), "accept-certificate", G_CALLBACK(&Handshake::onAcceptCertificate), hs.get());
  }
  std::weak_ptr<Handshake> weak = hs;
  if (options.connectTimeout) {
    hs->connectTimer = async::Timer::oneShot(
        *options.connectTimeout,
        [weak, limit = *options.connectTimeout] {
          if (auto h = weak.lock()) h->stop(WsError(WsError::Kind::connectTimeout, "no connection within " + describe(limit)));
        },
        clock);
  }
  if (options.handshakeTimeout) {
    hs->handshakeTimer = async::Timer::oneShot(
        *options.handshakeTimeout,
        [weak, limit = *options.handshakeTimeout] {
          if (auto h = weak.lock()) {
            h->stop(WsError(WsError::Kind::handshakeTimeout, "the opening handshake took longer than " + describe(limit)));
          }
        },
        clock);
  }
  hs->onToken = options.cancelToken.onCancel([weak, token = options.cancelToken] {
    if (auto h = weak.lock()) h->stop(WsError(WsError::Kind::cancelled, "the connect was cancelled: " + token.reason()));
  });

  // libsoup wants a null-terminated array of C strings. The pointers lead into options.protocols,
  // which lives in the coroutine frame and so stays valid across the await; origin is a local for
  // the same reason.
  std::vector<char*> protocols;
  for (auto& p : options.protocols) protocols.push_back(p.data());
  protocols.push_back(nullptr);
  const std::string origin = options.origin.value_or("");

  GObjectRef<SoupWebsocketConnection> conn;
  std::optional<WsError> failed;
  try {
    // Awaited through a named future: temporaries inside a co_await expression are not safe
    // with this compiler.
    auto pending = async::gioCall(
        [&](GCancellable*, GAsyncReadyCallback cb, gpointer data) {
          soup::fn().soup_session_websocket_connect_async(session.get(), hs->msg.get(), options.origin ? origin.c_str() : nullptr,
                                               options.protocols.empty() ? nullptr : protocols.data(),
                                               G_PRIORITY_DEFAULT, hs->cancellable.get(), cb, data);
        },
        [](GObject* source, GAsyncResult* result, GError** error) {
          return GObjectRef<SoupWebsocketConnection>::adopt(
              soup::fn().soup_session_websocket_connect_finish(soup::asSession(source), result, error));
        });
    conn = co_await std::move(pending);
  } catch (const async::GioError& e) {
    failed = hs->failure(e);
  }
  // From here the outcome is settled, so neither limit nor the token may still mark the handshake
  // as stopped.
  hs->connectTimer.cancel();
  hs->handshakeTimer.cancel();
  hs->onToken.cancel();
  if (!failed && hs->stopped) {
    // It completed after its limit: it counts as failed, and the socket is not kept.
    cutStream(soup::fn().soup_websocket_connection_get_io_stream(conn.get()));
    failed = *hs->stopped;
  }
  // The handshake's HTTP message is not needed past this point, whatever the outcome.
  g_signal_handlers_disconnect_by_data(hs->msg.get(), hs.get());
  hs->msg = {};
  if (failed) throw *failed;

  auto impl = std::make_shared<Impl>();
  impl->session = std::move(session);
  impl->conn = std::move(conn);
  if (const char* p = soup::fn().soup_websocket_connection_get_protocol(impl->conn.get())) impl->protocol = p;
  if (options.pingInterval) {
    // An interval of 0 would turn the pings off, so 0 or a negative value is raised to 1 second.
    soup::fn().soup_websocket_connection_set_keepalive_interval(
        impl->conn.get(), static_cast<guint>(std::max<long long>(1, options.pingInterval->count())));
  }
  // Nothing between the resumption above and this call yields to the main loop, so no frame can be
  // dispatched before the handlers are in place.
  impl->attach();
  co_return std::shared_ptr<WebSocket>(new WebSocket(impl));
}

async::Stream<WsEvent> WebSocket::events() const { return impl_->events.stream(); }

bool WebSocket::isOpen() const {
  return !impl_->closed && impl_->conn &&
         soup::fn().soup_websocket_connection_get_state(impl_->conn.get()) == SOUP_WEBSOCKET_STATE_OPEN;
}

void WebSocket::sendText(const std::string& text) {
  // Checked before the state, so malformed text gives invalidArgument even on a closed socket.
  if (!text::isValidUtf8(text)) throw WsError(WsError::Kind::invalidArgument, "a text frame must be UTF-8");
  impl_->send(SOUP_WEBSOCKET_DATA_TEXT, text);
}

void WebSocket::sendBinary(const std::string& bytes) { impl_->send(SOUP_WEBSOCKET_DATA_BINARY, bytes); }

// Does not call finish(): the stream stays open until the "closed" signal arrives. Calling it
// again during the closing handshake does nothing, because the state is no longer OPEN.
void WebSocket::close(int code, const std::string& reason) {
  if (impl_->closed || !impl_->conn) return;
  if (soup::fn().soup_websocket_connection_get_state(impl_->conn.get()) != SOUP_WEBSOCKET_STATE_OPEN) return;
  soup::fn().soup_websocket_connection_close(impl_->conn.get(), static_cast<gushort>(code), reason.empty() ? nullptr : reason.c_str());
}

void WebSocket::drop() {
  if (impl_->closed || !impl_->conn) return;
  // Disconnecting first keeps the cut from coming back as an error or close signal; finish() is
  // then called directly, so the socket counts as closed when drop() returns.
  g_signal_handlers_disconnect_by_data(impl_->conn.get(), impl_.get());
  cutStream(soup::fn().soup_websocket_connection_get_io_stream(impl_->conn.get()));
  impl_->code.reset();
  impl_->finish();
}

std::optional<int> WebSocket::closeCode() const { return impl_->code; }
std::string WebSocket::closeReason() const { return impl_->reason; }
std::uint64_t WebSocket::pongsReceived() const { return impl_->pongs; }
const std::string& WebSocket::protocol() const { return impl_->protocol; }

}  // namespace qv::ws
