#include <gio/gio.h>

#include <map>
#include <memory>
#include <optional>

#include "platform/async/microtask.h"
#include "platform/httpd/httpd.h"
#include "platform/httpd/request_reader.h"

namespace qv::httpd {

PortBusyError::PortBusyError(std::uint16_t port)
    : std::runtime_error("PortBusyError: port " + std::to_string(port) + " on 127.0.0.1 is already in use"),
      port_(port) {}

BindError::BindError(std::uint16_t port, const std::string& detail)
    : std::runtime_error("BindError: cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + detail) {}

namespace {

constexpr gsize kReadChunk = 16 * 1024;
// After the answer, what the client still sends is read and dropped for a little while: closing
// over unread bytes resets the connection, and a reset can lose the answer on its way.
constexpr gsize kDrainBudget = 256 * 1024;
constexpr guint kDrainMs = 1000;
// An answer is a page of a few kilobytes; a client that does not take it within this is gone.
constexpr guint kWriteMs = 10000;

// A socket source calls its callback with the socket and the condition, which GLib's setter
// types as a plain GSourceFunc; the cast goes through void(*)() as G_SOURCE_FUNC's does.
GSourceFunc socketCallback(GSocketSourceFunc f) { return reinterpret_cast<GSourceFunc>(reinterpret_cast<void (*)()>(f)); }

const char* reasonPhrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 413: return "Content Too Large";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    default: return "Unknown";
  }
}

// A header a handler gives must not end its line early and start another.
bool isSafeField(const std::string& name, const std::string& value) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    if (c <= 0x20 || c == ':' || c >= 0x7f) return false;
  }
  for (unsigned char c : value) {
    if (c == '\r' || c == '\n' || c == '\0') return false;
  }
  return true;
}

std::string serialise(const Reply& reply, bool head) {
  std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " + reasonPhrase(reply.status) + "\r\n";
  if (reply.body) out += "Content-Type: " + reply.contentType + "\r\n";
  for (const auto& [name, value] : reply.headers) {
    if (isSafeField(name, value)) out += name + ": " + value + "\r\n";
  }
  out += "Content-Length: " + std::to_string(reply.body ? reply.body->size() : 0) + "\r\n";
  out += "Connection: close\r\n\r\n";
  if (reply.body && !head) out += *reply.body;
  return out;
}

}  // namespace

struct Connection;

struct LoopbackHttpServer::Impl {
  Limits limits;
  GSocket* socket = nullptr;
  GSource* acceptSource = nullptr;
  Handler handler;
  bool closed = false;
  std::uint64_t nextId = 0;
  std::map<std::uint64_t, std::shared_ptr<Connection>> connections;

  ~Impl() {
    shut();
    if (socket) g_object_unref(socket);
  }

  void shut();
  void accept();
  void remove(std::uint64_t id) { connections.erase(id); }
};

// One accepted socket: the request is read within the limits and the deadline, the answer
// written, what follows drained for a moment, then it closes.
struct Connection : std::enable_shared_from_this<Connection> {
  enum class Phase { reading, writing, draining, over };

  LoopbackHttpServer::Impl* server;
  std::uint64_t id;
  GSocket* socket;
  RequestReader reader;
  Phase phase = Phase::reading;
  GSource* io = nullptr;
  GSource* timer = nullptr;
  std::string out;
  std::size_t sent = 0;
  std::size_t drained = 0;
  std::function<void()> onFinished;

  Connection(LoopbackHttpServer::Impl* s, std::uint64_t i, GSocket* sock)
      : server(s), id(i), socket(sock), reader(s->limits) {}

  ~Connection() {
    dropSources();
    if (socket) {
      g_socket_close(socket, nullptr);
      g_object_unref(socket);
    }
  }

  void dropSources() {
    for (GSource** source : {&io, &timer}) {
      if (*source) {
        g_source_destroy(*source);
        g_source_unref(*source);
        *source = nullptr;
      }
    }
  }

  void watch(GIOCondition condition) {
    if (io) {
      g_source_destroy(io);
      g_source_unref(io);
    }
    io = g_socket_create_source(socket, static_cast<GIOCondition>(condition | G_IO_HUP | G_IO_ERR), nullptr);
    g_source_set_callback(io, socketCallback(+[](GSocket*, GIOCondition, gpointer data) -> gboolean {
                            return static_cast<Connection*>(data)->onReady();
                          }),
                          this, nullptr);
    g_source_attach(io, nullptr);
  }

  void limitTo(guint ms) {
    if (timer) {
      g_source_destroy(timer);
      g_source_unref(timer);
    }
    timer = g_timeout_source_new(ms);
    g_source_set_callback(timer, +[](gpointer data) -> gboolean {
      static_cast<Connection*>(data)->end();
      return G_SOURCE_REMOVE;
    }, this, nullptr);
    g_source_attach(timer, nullptr);
  }

  void start() {
    g_socket_set_blocking(socket, FALSE);
    limitTo(static_cast<guint>(server->limits.deadline.count()));
    watch(G_IO_IN);
  }

  // The exchange is over, whatever stage it reached; the connection leaves the server.
  void end() {
    if (phase == Phase::over) return;
    phase = Phase::over;
    dropSources();
    if (onFinished) {
      // Never from inside the caller's own frame (close() in a handler, the server going).
      async::scheduleMicrotask([finished = std::move(onFinished)] { finished(); });
      onFinished = nullptr;
    }
    auto self = shared_from_this();
    server->remove(id);
  }

  gboolean onReady() {
    auto self = shared_from_this();
    switch (phase) {
      case Phase::reading: read(); break;
      case Phase::writing: write(); break;
      case Phase::draining: drain(); break;
      case Phase::over: break;
    }
    return phase == Phase::over ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
  }

  void read() {
    char buffer[kReadChunk];
    for (;;) {
      const auto n = receive(buffer, sizeof buffer);
      if (!n) return;
      if (*n == 0) {
        end();  // gone before the request was whole
        return;
      }
      switch (reader.feed(std::string_view(buffer, *n))) {
        case RequestReader::Verdict::more: continue;
        case RequestReader::Verdict::refused: {
          Reply refusal;
          refusal.status = reader.refusal();
          answer(refusal, false);
          return;
        }
        case RequestReader::Verdict::complete:
          dispatch();
          return;
      }
    }
  }

  void dispatch() {
    const Request& request = reader.request();
    Reply reply;
    reply.status = 404;
    if (server->handler) {
      // No exception may cross into the main loop's C frames: a failing handler is a server error.
      try {
        Handler handler = server->handler;
        reply = handler(request);
      } catch (...) {
        async::reportUncaughtError(std::current_exception());
        reply = Reply{};
        reply.status = 500;
      }
    }
    onFinished = std::move(reply.onFinished);
    // The handler may have closed the server, and with it this connection.
    if (phase == Phase::over) {
      if (onFinished) {
        async::scheduleMicrotask([finished = std::move(onFinished)] { finished(); });
        onFinished = nullptr;
      }
      return;
    }
    answer(reply, request.method == "HEAD");
  }

  void answer(const Reply& reply, bool head) {
    out = serialise(reply, head);
    sent = 0;
    phase = Phase::writing;
    limitTo(kWriteMs);
    watch(G_IO_OUT);
    write();
  }

  void write() {
    while (sent < out.size()) {
      GError* error = nullptr;
      const gssize n = g_socket_send(socket, out.data() + sent, out.size() - sent, nullptr, &error);
      if (n < 0) {
        const bool later = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK);
        g_error_free(error);
        if (!later) end();
        return;
      }
      sent += static_cast<std::size_t>(n);
    }
    out.clear();
    out.shrink_to_fit();
    finish();
    g_socket_shutdown(socket, FALSE, TRUE, nullptr);
    phase = Phase::draining;
    limitTo(kDrainMs);
    watch(G_IO_IN);
  }

  // The answer is out: the exchange is over for whoever waits on it.
  void finish() {
    if (!onFinished) return;
    auto finished = std::move(onFinished);
    onFinished = nullptr;
    try {
      finished();
    } catch (...) {
      async::reportUncaughtError(std::current_exception());
    }
  }

  void drain() {
    char buffer[kReadChunk];
    while (phase == Phase::draining) {
      const auto n = receive(buffer, sizeof buffer);
      if (!n) return;
      drained += *n;
      if (*n == 0 || drained > kDrainBudget) end();
    }
  }

  // The bytes the socket holds now (0 once the client has shut its side); none when nothing is
  // waiting yet, or when the read failed, which ends the connection.
  std::optional<std::size_t> receive(char* buffer, std::size_t size) {
    GError* error = nullptr;
    const gssize n = g_socket_receive(socket, buffer, size, nullptr, &error);
    if (n >= 0) return static_cast<std::size_t>(n);
    const bool later = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK);
    g_error_free(error);
    if (!later) end();
    return std::nullopt;
  }
};

void LoopbackHttpServer::Impl::shut() {
  if (closed) return;
  closed = true;
  if (acceptSource) {
    g_source_destroy(acceptSource);
    g_source_unref(acceptSource);
    acceptSource = nullptr;
  }
  if (socket) g_socket_close(socket, nullptr);
  // Each end() takes its connection out of the map.
  while (!connections.empty()) {
    auto connection = connections.begin()->second;
    connection->end();
  }
}

void LoopbackHttpServer::Impl::accept() {
  for (;;) {
    GError* error = nullptr;
    GSocket* client = g_socket_accept(socket, nullptr, &error);
    if (!client) {
      g_error_free(error);
      return;  // nothing more waiting (or a transient failure: the next connect tries again)
    }
    if (connections.size() >= limits.connections) {
      g_socket_close(client, nullptr);
      g_object_unref(client);
      continue;
    }
    const std::uint64_t id = nextId++;
    auto connection = std::make_shared<Connection>(this, id, client);
    connections.emplace(id, connection);
    connection->start();
  }
}

std::unique_ptr<LoopbackHttpServer> LoopbackHttpServer::bind(std::uint16_t port, Limits limits) {
  auto impl = std::make_unique<Impl>();
  impl->limits = limits;
  GError* error = nullptr;
  impl->socket = g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, &error);
  if (!impl->socket) {
    std::string text = error->message;
    g_error_free(error);
    throw BindError(port, text);
  }
  GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
  GSocketAddress* address = g_inet_socket_address_new(loopback, port);
  g_object_unref(loopback);
  // SO_REUSEADDR only: a second listener on the port is still refused, but a new attempt
  // after a finished one is not blocked by that one's connections lingering in TIME_WAIT.
  const gboolean bound = g_socket_bind(impl->socket, address, TRUE, &error);
  g_object_unref(address);
  if (!bound || !g_socket_listen(impl->socket, &error)) {
    const bool busy = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_ADDRESS_IN_USE);
    std::string text = error->message;
    g_error_free(error);
    if (busy) throw PortBusyError(port);
    throw BindError(port, text);
  }
  GSocketAddress* local = g_socket_get_local_address(impl->socket, nullptr);
  const auto actual = static_cast<std::uint16_t>(g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(local)));
  g_object_unref(local);

  g_socket_set_blocking(impl->socket, FALSE);
  impl->acceptSource = g_socket_create_source(impl->socket, G_IO_IN, nullptr);
  g_source_set_callback(impl->acceptSource,
                        socketCallback(+[](GSocket*, GIOCondition, gpointer data) -> gboolean {
                          static_cast<Impl*>(data)->accept();
                          return G_SOURCE_CONTINUE;
                        }),
                        impl.get(), nullptr);
  g_source_attach(impl->acceptSource, nullptr);
  return std::unique_ptr<LoopbackHttpServer>(new LoopbackHttpServer(std::move(impl), actual));
}

LoopbackHttpServer::LoopbackHttpServer(std::unique_ptr<Impl> impl, std::uint16_t port)
    : impl_(std::move(impl)), port_(port) {}

LoopbackHttpServer::~LoopbackHttpServer() = default;

std::string LoopbackHttpServer::boundAddress() const {
  if (!impl_->socket || impl_->closed) return {};
  GSocketAddress* local = g_socket_get_local_address(impl_->socket, nullptr);
  if (!local) return {};
  gchar* text = g_inet_address_to_string(g_inet_socket_address_get_address(G_INET_SOCKET_ADDRESS(local)));
  std::string out = text;
  g_free(text);
  g_object_unref(local);
  return out;
}

std::string LoopbackHttpServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void LoopbackHttpServer::setHandler(Handler handler) { impl_->handler = std::move(handler); }
void LoopbackHttpServer::clearHandler() { impl_->handler = nullptr; }
void LoopbackHttpServer::close() { impl_->shut(); }
bool LoopbackHttpServer::isClosed() const { return impl_->closed; }

}  // namespace qv::httpd
