#pragma once
// The answer to a request: status, headers, the body as the request asked for it.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/async/future.h"
#include "platform/http/headers.h"
#include "platform/http/request.h"

namespace qv::http {

// The body of a streamed answer, read chunk by chunk. Each read is bounded by the request's
// receive time-out; reads fail with HttpError (receive time-out, cancelled, connection lost,
// undecodable content).
class BodyStream {
 public:
  virtual ~BodyStream() = default;
  // The next chunk; an empty text once the body has ended.
  virtual async::Future<std::string> next() = 0;
  // Stops the transfer: the connection is dropped and a pending read fails as cancelled.
  virtual void cancel(std::string reason) = 0;
  virtual bool ended() const = 0;
};

struct Response {
  int status = 0;
  std::string reason;
  Headers headers;
  // The raw body; empty for a streamed answer.
  std::string body;
  // The decoded body (see ResponseType); null for bytes, streams and empty bodies.
  nlohmann::json data;
  // Set for ResponseType::stream only.
  std::shared_ptr<BodyStream> stream;
  // The request as it was sent, after the interceptors.
  Request request;
  // Where the answer came from (after redirects).
  std::string url;

  // The "content-length" header as a number, when it is one.
  std::optional<std::uint64_t> contentLength() const;
};

}  // namespace qv::http
