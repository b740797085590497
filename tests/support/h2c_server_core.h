#pragma once
// The HTTP/2 (h2c, prior knowledge) side of the loopback servers of the tests: the gRPC
// statistics peer and the fake core's QueryStats server. It keeps the connections and their
// nghttp2 sessions, gathers each request (header fields in order, body), hands it over once the
// client's side of its stream has ended, and sends what the owner answers: headers alone,
// or headers, a body and trailers, or a body cut short by a closed connection. The owner runs
// the poll loop (its own listener, wake-ups and timers) and calls in.
//
//   H2cServerCore core([&](H2cServerCore::StreamRef at, H2cRequest request) { core.respond(at, reply); });
//   ... poll(core.pollEntries() + own fds) ...; core.accept(fd); core.onReadable(i);

#include <poll.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qv::test {

using H2cFields = std::vector<std::pair<std::string, std::string>>;

struct H2cRequest {
  H2cFields headers;  // pseudo-headers included, in order
  std::string body;
};

struct H2cResponse {
  H2cFields headers;                  // ":status" first
  std::optional<std::string> body;    // none: the headers end the stream
  H2cFields trailers;                 // after the body
  bool closeAfterBody = false;        // the body goes out, then the connection closes instead of the trailers
};

class H2cServerCore {
 public:
  // A stream of a connection, valid until that connection is dropped.
  struct StreamRef {
    std::uint64_t connection = 0;
    std::int32_t stream = 0;
  };
  using OnRequest = std::function<void(StreamRef, H2cRequest)>;

  explicit H2cServerCore(OnRequest onRequest);
  ~H2cServerCore();
  H2cServerCore(const H2cServerCore&) = delete;
  H2cServerCore& operator=(const H2cServerCore&) = delete;

  // Takes an accepted socket: the session starts with its settings.
  void accept(int fd);
  // One entry per connection (POLLIN), in the order onReadable takes.
  std::vector<pollfd> pollEntries() const;
  // The connection at `index` of the last pollEntries() had input (or hung up): reads it,
  // hands over the requests it completed, sends what is due. Call dropClosed() afterwards.
  void onReadable(std::size_t index);
  // Answers a stream; nothing when the connection or the stream is gone meanwhile.
  void respond(StreamRef at, const H2cResponse& response);
  // Closes the connection at the next dropClosed().
  void closeConnection(std::uint64_t connection);
  void dropClosed();
  void dropAll();
  std::size_t connectionCount() const;

  struct Connection;

 private:
  Connection* find(std::uint64_t id);

  OnRequest onRequest_;
  std::vector<std::unique_ptr<Connection>> connections_;
  std::uint64_t nextId_ = 1;
  void* callbacks_ = nullptr;  // nghttp2_session_callbacks
};

}  // namespace qv::test
