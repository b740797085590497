#pragma once
// A small HTTP/1.1 server on the IPv4 loopback address only (127.0.0.1), for callbacks from the
// local browser. It runs on the main loop; each request goes to one handler, which answers at
// once, and every answer closes its connection. Nothing here is reachable from another
// machine: the socket is bound to 127.0.0.1. Any local user can reach it, though, so what one
// connection may send is bounded (Limits): a request over them is answered 431 or 413 and its
// connection closed, one that does not arrive in time is dropped.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace qv::httpd {

struct Request {
  std::string method;                         // exactly as received ("GET", "POST", ...)
  std::string path;                           // decoded, without the query
  std::string rawQuery;                       // without "?"
  std::map<std::string, std::string> query;   // the query decoded as form parameters
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

struct Reply {
  int status = 200;
  // With a body, the content type below is sent with it; without one, nothing is.
  std::optional<std::string> body;
  std::string contentType = "text/html; charset=utf-8";
  std::vector<std::pair<std::string, std::string>> headers;
  // Runs once the answer has been written and closed, or has failed to be (a browser that
  // went away): either way the exchange is over.
  std::function<void()> onFinished;
};

using Handler = std::function<Reply(const Request&)>;

// What one connection may cost.
struct Limits {
  std::size_t head = 8 * 1024;   // the request line and the header fields, line ends included
  std::size_t body = 64 * 1024;  // the body, as sent (Content-Length) or decoded (chunked)
  // From the connection's accept to the request's last byte; a slow or silent client is then
  // dropped without an answer.
  std::chrono::milliseconds deadline{10000};
  // Connections open at once; one more is closed as soon as it is accepted.
  std::size_t connections = 32;
};

// The port is taken (by another program, or an earlier server still alive).
class PortBusyError : public std::runtime_error {
 public:
  explicit PortBusyError(std::uint16_t port);
  std::uint16_t port() const { return port_; }

 private:
  std::uint16_t port_;
};

// Any other failure to bind or listen, with the system's message.
class BindError : public std::runtime_error {
 public:
  BindError(std::uint16_t port, const std::string& detail);
};

class LoopbackHttpServer {
 public:
  // Binds 127.0.0.1 and `port` (0 picks a free one) and listens with the system's default
  // backlog. The address may be rebound over connections still in TIME_WAIT from an earlier
  // server, but never shared with a socket that is listening on it.
  static std::unique_ptr<LoopbackHttpServer> bind(std::uint16_t port, Limits limits = {});

  ~LoopbackHttpServer();  // closes with force
  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

  std::uint16_t port() const { return port_; }
  // The address the socket is bound to ("127.0.0.1").
  std::string boundAddress() const;
  std::string url(const std::string& path = "/") const;

  // Every request goes to the handler from now on; without one a request gets 404.
  void setHandler(Handler handler);
  void clearHandler();
  // Stops listening and drops every open connection; the port is free afterwards.
  void close();
  bool isClosed() const;

  struct Impl;

 private:
  LoopbackHttpServer(std::unique_ptr<Impl> impl, std::uint16_t port);
  std::unique_ptr<Impl> impl_;
  std::uint16_t port_;
};

}  // namespace qv::httpd
