#include <gio/gio.h>

#include "platform/soup/soup_library.h"
#include "platform/async/microtask.h"
#include "platform/httpd/httpd.h"

namespace qv::httpd {

PortBusyError::PortBusyError(std::uint16_t port)
    : std::runtime_error("PortBusyError: port " + std::to_string(port) + " on 127.0.0.1 is already in use"),
      port_(port) {}

BindError::BindError(std::uint16_t port, const std::string& detail)
    : std::runtime_error("BindError: cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + detail) {}

struct LoopbackHttpServer::Impl {
  SoupServer* server = nullptr;
  GSocket* socket = nullptr;
  Handler handler;
  bool closed = false;
  int dispatching = 0;  // inside one of the server's own callbacks

  ~Impl() {
    shut();
    if (socket) g_object_unref(socket);
  }

  void shut() {
    if (closed) return;
    closed = true;
    if (socket) g_socket_close(socket, nullptr);
    if (!server) return;
    soup::fn().soup_server_remove_handler(server, nullptr);
    if (dispatching > 0) {
      // Not from inside the server's own callback: it tears down on the next turn of the loop.
      g_idle_add_full(
          G_PRIORITY_HIGH,
          [](gpointer p) -> gboolean {
            soup::fn().soup_server_disconnect(static_cast<SoupServer*>(p));
            return G_SOURCE_REMOVE;
          },
          server, g_object_unref);
    } else {
      soup::fn().soup_server_disconnect(server);
      g_object_unref(server);
    }
    server = nullptr;
  }

  static Request read(SoupServerMessage* msg, GHashTable* query) {
    Request req;
    req.method = soup::fn().soup_server_message_get_method(msg);
    GUri* uri = soup::fn().soup_server_message_get_uri(msg);
    req.path = g_uri_get_path(uri);
    if (const char* q = g_uri_get_query(uri)) req.rawQuery = q;
    if (query) {
      GHashTableIter iter;
      gpointer key = nullptr;
      gpointer value = nullptr;
      g_hash_table_iter_init(&iter, query);
      while (g_hash_table_iter_next(&iter, &key, &value)) {
        req.query[static_cast<const char*>(key)] = value ? static_cast<const char*>(value) : "";
      }
    }
    SoupMessageHeadersIter hiter;
    const char* name = nullptr;
    const char* value = nullptr;
    soup::fn().soup_message_headers_iter_init(&hiter, soup::fn().soup_server_message_get_request_headers(msg));
    while (soup::fn().soup_message_headers_iter_next(&hiter, &name, &value)) req.headers.emplace_back(name, value);
    GBytes* bytes = soup::fn().soup_message_body_flatten(soup::fn().soup_server_message_get_request_body(msg));
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    req.body.assign(data ? data : "", size);
    g_bytes_unref(bytes);
    return req;
  }

  static void onRequest(SoupServer*, SoupServerMessage* msg, const char*, GHashTable* query, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    ++self->dispatching;
    Reply reply;
    reply.status = 404;
    if (self->handler) {
      // No exception may cross into libsoup: a failing handler is a server error.
      try {
        Handler handler = self->handler;
        reply = handler(read(msg, query));
      } catch (...) {
        async::reportUncaughtError(std::current_exception());
        reply = Reply{};
        reply.status = 500;
      }
    }
    soup::fn().soup_server_message_set_status(msg, static_cast<guint>(reply.status), nullptr);
    SoupMessageHeaders* headers = soup::fn().soup_server_message_get_response_headers(msg);
    for (const auto& [name, value] : reply.headers) soup::fn().soup_message_headers_append(headers, name.c_str(), value.c_str());
    if (reply.body) {
      soup::fn().soup_server_message_set_response(msg, reply.contentType.c_str(), SOUP_MEMORY_COPY, reply.body->data(),
                                       reply.body->size());
    }
    if (reply.onFinished) {
      auto* done = new std::function<void()>(std::move(reply.onFinished));
      g_signal_connect_data(
          msg, "finished", G_CALLBACK(+[](SoupServerMessage*, gpointer p) {
            auto* fn = static_cast<std::function<void()>*>(p);
            if (!*fn) return;
            auto run = std::move(*fn);
            *fn = nullptr;
            try {
              run();
            } catch (...) {
              async::reportUncaughtError(std::current_exception());
            }
          }),
          done, [](gpointer p, GClosure*) { delete static_cast<std::function<void()>*>(p); },
          static_cast<GConnectFlags>(0));
    }
    --self->dispatching;
  }
};

std::unique_ptr<LoopbackHttpServer> LoopbackHttpServer::bind(std::uint16_t port) {
  // Before the socket: without the library the port is never taken.
  if (!soup::clientSoup().open()) throw BindError(port, soup::clientSoup().error());
  auto impl = std::make_unique<Impl>();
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

  impl->server = soup::fn().soup_server_new(nullptr, nullptr);
  soup::fn().soup_server_add_handler(impl->server, nullptr, &Impl::onRequest, impl.get(), nullptr);
  if (!soup::fn().soup_server_listen_socket(impl->server, impl->socket, static_cast<SoupServerListenOptions>(0), &error)) {
    std::string text = error->message;
    g_error_free(error);
    throw BindError(port, text);
  }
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
