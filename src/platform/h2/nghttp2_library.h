#pragma once
// libnghttp2, opened the first time a connection starts rather than at start (see
// platform/dl/on_demand_library.h): nothing before the first frame speaks HTTP/2. Every function
// the connection calls is looked up together, so a library without one of them fails as a
// whole: connecting then fails with H2Error naming the library or the missing function.

#include <nghttp2/nghttp2.h>

#include <string>

#include "platform/dl/on_demand_functions.h"
#include "platform/h2/h2.h"

namespace qv::h2 {

// The soname the client opens; a build for another system can name another one.
inline constexpr const char* kNghttp2Library = "libnghttp2.so.14";

#define QV_NGHTTP2_FUNCTIONS(X)                                                                                    \
  X(nghttp2_strerror) X(nghttp2_http2_strerror) X(nghttp2_session_callbacks_new) X(nghttp2_session_callbacks_del)  \
  X(nghttp2_session_callbacks_set_on_begin_headers_callback) X(nghttp2_session_callbacks_set_on_header_callback)   \
  X(nghttp2_session_callbacks_set_on_data_chunk_recv_callback)                                                     \
  X(nghttp2_session_callbacks_set_on_frame_recv_callback) X(nghttp2_session_callbacks_set_on_stream_close_callback) \
  X(nghttp2_session_client_new) X(nghttp2_session_del) X(nghttp2_submit_settings) X(nghttp2_session_mem_send)       \
  X(nghttp2_session_mem_recv) X(nghttp2_session_want_read) X(nghttp2_session_want_write)                           \
  X(nghttp2_session_get_remote_settings) X(nghttp2_submit_request) X(nghttp2_submit_rst_stream)                    \
  X(nghttp2_session_terminate_session)

// A connection's error, since connecting is where the library is first needed.
struct Nghttp2Functions {
  QV_ON_DEMAND_FUNCTIONS(QV_NGHTTP2_FUNCTIONS)
  [[noreturn]] static void unavailable(const std::string& why) { throw H2Error(H2Error::Kind::connection, why); }
};

using Nghttp2Library = OnDemandFunctions<Nghttp2Functions>;

// The library the connections use.
Nghttp2Library& clientNghttp2();

}  // namespace qv::h2
