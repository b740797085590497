#pragma once
// A cleartext HTTP/2 client connection with prior knowledge, over one kept TCP connection.
//
// The connection speaks HTTP/2 from its first byte (no TLS, no upgrade): it is meant for local
// peers such as a gRPC service on the loopback address. Socket I/O is non-blocking on the main
// loop; every request is one stream, and many streams may share the connection.

#include <chrono>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/async/cancel_token.h"
#include "platform/async/clock.h"
#include "platform/async/future.h"

namespace qv::h2 {

struct Header {
  std::string name;
  std::string value;
  bool operator==(const Header&) const = default;
};

struct Request {
  std::string method = "POST";
  std::string scheme = "http";
  std::string authority;  // "host:port"
  std::string path;       // any path, e.g. "/package.Service/Method"
  // Sent after the four pseudo-header fields, exactly in this order.
  std::vector<Header> headers;
  // Sent as DATA that ends the stream (one frame while it fits the peer's frame size).
  std::string body;
  bool operator==(const Request&) const = default;
};

struct Response {
  int status = 0;                // ":status" of the response; 0 when none came
  std::vector<Header> headers;   // fields of the header blocks before the body, in order
  std::vector<Header> trailers;  // fields of the header block that ended the stream after a body
  std::string body;              // every DATA byte, in order
  bool operator==(const Response&) const = default;
};

// The operating system refused a socket operation; `code` is its errno value.
class SocketError : public std::runtime_error {
 public:
  SocketError(int code, std::string message);
  int code() const { return code_; }
  // What the call was ("connect to 127.0.0.1:10085").
  const std::string& message() const { return message_; }
  // The system's text for the code ("Connection refused").
  std::string osMessage() const;

 private:
  int code_;
  std::string message_;
};

// A failure of HTTP/2 itself: the connection broke (transport), the session failed
// (connection: a protocol error or GOAWAY), or the peer reset the one stream (stream).
class H2Error : public std::runtime_error {
 public:
  enum class Kind { transport, connection, stream };
  H2Error(Kind kind, std::string detail, std::uint32_t errorCode = 0);
  Kind kind() const { return kind_; }
  // The HTTP/2 error code when the peer sent one (RST_STREAM or GOAWAY), else 0.
  std::uint32_t errorCode() const { return errorCode_; }

 private:
  Kind kind_;
  std::uint32_t errorCode_;
};

struct ConnectOptions {
  std::string host = "127.0.0.1";  // an IPv4 or IPv6 address literal: no name lookup happens here
  std::uint16_t port = 0;
  async::Duration connectTimeout = std::chrono::milliseconds(800);
};

class Connection {
 public:
  // Connects (TCP_NODELAY on), then sends the HTTP/2 preface and default settings at once.
  // Fails with SocketError (refused, unreachable, ...), async::TimeoutError (connect time-out)
  // or std::invalid_argument (a host that is not an address literal).
  static async::Future<std::shared_ptr<Connection>> connect(ConnectOptions options,
                                                            async::Clock& clock = async::currentClock());

  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Usable for a new stream: not broken, not going away, not closing, and below the peer's
  // limit of concurrent streams.
  bool isOpen() const;
  std::size_t openStreams() const;

  // One stream: headers (not ending the stream), then the body as DATA ending it; the stream
  // is read until the peer ends it. Fails with H2Error or SocketError when the stream or the
  // connection breaks, CancelledError when `token` is cancelled (the stream is then reset
  // with CANCEL). The HTTP status is not judged here.
  async::Future<Response> send(Request request, async::CancelToken token = {});

  // Says GOAWAY (no error), waits at most `wait` for it to be written, then drops the socket.
  // Streams still open fail. Never fails itself; calling it again does nothing.
  async::Future<void> close(async::Duration wait = std::chrono::seconds(2));

  struct Impl;

 private:
  explicit Connection(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

}  // namespace qv::h2
