#pragma once
// One HTTP request with its per-request options. A request travels through the interceptors
// and into errors and responses whole, so a hook can look at it, change it and send it again.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/async/cancel_token.h"
#include "platform/async/clock.h"
#include "platform/http/headers.h"

namespace qv::files {
class ReadOnlyFile;
}

namespace qv::http {

using Duration = async::Duration;

// How the answer's body is handed over.
enum class ResponseType {
  json,    // `data` is the parsed JSON when the content type says JSON and it parses, else the text
  text,    // `data` is the body as a JSON string (UTF-8, malformed sequences replaced)
  bytes,   // only `body`
  stream,  // the body is read by the caller through Response::stream
};

struct TextBody {
  std::string text;
  std::string contentType = "text/plain; charset=utf-8";
};

struct BytesBody {
  std::string bytes;
  std::string contentType = "application/octet-stream";
};

struct JsonBody {
  nlohmann::ordered_json value;
};

// One part of a multipart/form-data body: a plain field, or a file when it has a filename.
struct FormPart {
  std::string name;
  std::string value;
  std::optional<std::string> filename;
  std::string contentType;  // files only; "application/octet-stream" when empty
  // A file part read from this open file while the request is written, instead of `value`:
  // never held in memory whole, and read again from its start when the request is repeated.
  // Exactly the file's size at opening is sent; a file that shrinks meanwhile fails the send.
  std::shared_ptr<const files::ReadOnlyFile> source;

  static FormPart field(std::string name, std::string value);
  static FormPart file(std::string name, std::string filename, std::string bytes,
                       std::string contentType = "application/octet-stream");
  static FormPart streamedFile(std::string name, std::string filename, std::shared_ptr<const files::ReadOnlyFile> source,
                               std::string contentType = "application/octet-stream");
};

struct MultipartBody {
  std::vector<FormPart> parts;
};

using Body = std::variant<std::monostate, TextBody, BytesBody, JsonBody, MultipartBody>;

struct Request {
  std::string method = "GET";
  // A full URL ("https://host/x"), or a path that is joined to `baseUrl`.
  std::string path;
  // Filled from the client when empty.
  std::string baseUrl;
  // Appended to the URL in this order, each key and value percent-encoded.
  std::vector<std::pair<std::string, std::string>> query;
  // Over the client's default headers: a name given here replaces the default of that name.
  Headers headers;
  Body body;

  // Unset: the client's value; a client without one has no limit of that kind.
  std::optional<Duration> connectTimeout;  // until the connection (TLS included) is ready
  std::optional<Duration> sendTimeout;     // while the request is being written
  std::optional<Duration> receiveTimeout;  // waiting for the answer's head, and for each body chunk
  std::optional<ResponseType> responseType;
  // True for a status that is a success; unset: the client's (2xx by default). A status that
  // fails it ends the call with a bad-response error that keeps the whole answer.
  std::function<bool(int)> validateStatus;
  std::optional<bool> followRedirects;
  // After each piece of the body has been written to the connection: the bytes written so far
  // and the body's whole length. Not called for a request without a body.
  std::function<void(std::uint64_t sent, std::uint64_t total)> onSendProgress;

  // Travels with the request and its repeats; never sent.
  nlohmann::json extra = nlohmann::json::object();
  async::CancelToken cancelToken;

  // True only when `extra[key]` is exactly true.
  bool flag(std::string_view key) const;
  void setFlag(const std::string& key, bool value = true) { extra[key] = value; }

  // The URL that is sent: the path joined to the base URL, then the query.
  std::string url() const;
};

// Joins a path to a base URL with exactly one "/" between them; a path that is a full URL
// (it has a scheme) stands alone.
std::string joinUrl(std::string_view baseUrl, std::string_view path);
// Appends query parameters, percent-encoded, after "?" or "&".
std::string appendQuery(std::string url, const std::vector<std::pair<std::string, std::string>>& query);

}  // namespace qv::http
