#pragma once
// libsoup, opened the first time an HTTP request or a WebSocket needs it, not at start (see
// platform/dl/on_demand_library.h): nothing before the first frame speaks HTTP, and libsoup
// brings Kerberos, SQLite, the public-suffix list and IDN with it. Every function the layers
// above call, GObject type functions included, is looked up together, so a library without one
// of them fails as a whole. Each layer checks `open()` where its work starts and turns
// `error()` into its own failure (HttpError, WsError).

#include <libsoup/soup.h>

#include <stdexcept>
#include <string>

#include "platform/dl/on_demand_functions.h"

namespace qv::soup {

// The soname the client opens; a build for another system can name another one.
inline constexpr const char* kSoupLibrary = "libsoup-3.0.so.0";

#define QV_SOUP_FUNCTIONS(X)                                                                                        \
  X(soup_session_get_type) X(soup_session_new_with_options) X(soup_session_send_async) X(soup_session_send_finish) \
  X(soup_session_websocket_connect_async) X(soup_session_websocket_connect_finish) X(soup_message_new)              \
  X(soup_message_new_from_uri) X(soup_message_get_uri) X(soup_message_get_status) X(soup_message_get_reason_phrase) \
  X(soup_message_get_request_headers) X(soup_message_get_response_headers) X(soup_message_add_flags)               \
  X(soup_message_set_request_body_from_bytes) X(soup_message_set_request_body) X(soup_message_headers_new) X(soup_message_headers_unref)             \
  X(soup_message_headers_append) X(soup_message_headers_set_content_type)                                          \
  X(soup_message_headers_set_content_disposition) X(soup_message_headers_iter_init)                                \
  X(soup_message_headers_iter_next) X(soup_multipart_new) X(soup_multipart_free)                                  \
  X(soup_multipart_append_part) X(soup_multipart_to_message) X(soup_websocket_error_quark)                         \
  X(soup_websocket_connection_get_state) X(soup_websocket_connection_get_io_stream)                                \
  X(soup_websocket_connection_get_protocol) X(soup_websocket_connection_get_close_code)                            \
  X(soup_websocket_connection_get_close_data) X(soup_websocket_connection_send_message)                            \
  X(soup_websocket_connection_set_keepalive_interval) X(soup_websocket_connection_close)                           \
  X(soup_date_time_new_from_http_string)

// The library's functions were asked for when it could not be opened: a layer skipped its
// `open()` check.
class SoupUnavailable : public std::runtime_error {
 public:
  explicit SoupUnavailable(const std::string& detail) : std::runtime_error("SoupUnavailable: " + detail) {}
};

struct SoupFunctions {
  QV_ON_DEMAND_FUNCTIONS(QV_SOUP_FUNCTIONS)
  [[noreturn]] static void unavailable(const std::string& why) { throw SoupUnavailable(why); }
};

using SoupLibrary = OnDemandFunctions<SoupFunctions>;

// The library the client uses.
SoupLibrary& clientSoup();

// Puts another library in the client's place while it lives: tests see each layer's answer to a
// library that cannot be opened. Only on the main thread, with no request, socket or server of
// the client's library still open.
class SoupLibraryOverride {
 public:
  explicit SoupLibraryOverride(SoupLibrary& replacement);
  ~SoupLibraryOverride();
  SoupLibraryOverride(const SoupLibraryOverride&) = delete;
  SoupLibraryOverride& operator=(const SoupLibraryOverride&) = delete;

 private:
  SoupLibrary* previous_;
};

// For code that runs on a session, message or server made through the library: open by then.
inline const SoupFunctions& fn() { return clientSoup().functions(); }

// SOUP_SESSION(), with the type function from the opened library.
inline SoupSession* asSession(GObject* source) {
  return G_TYPE_CHECK_INSTANCE_CAST(source, fn().soup_session_get_type(), SoupSession);
}

}  // namespace qv::soup
