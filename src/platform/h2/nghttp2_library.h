#pragma once
// libnghttp2, opened the first time a connection starts rather than at start (see
// platform/dl/on_demand_library.h): nothing before the first frame speaks HTTP/2. Every function
// the connection calls is looked up together, so a library without one of them fails as a
// whole: connecting then fails with H2Error naming the library or the missing function.

#include <nghttp2/nghttp2.h>

#include <mutex>

#include "platform/dl/on_demand_library.h"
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

struct Nghttp2Functions {
#define QV_NGHTTP2_DECLARE(name) decltype(&::name) name = nullptr;
  QV_NGHTTP2_FUNCTIONS(QV_NGHTTP2_DECLARE)
#undef QV_NGHTTP2_DECLARE
};

class Nghttp2Library {
 public:
  explicit Nghttp2Library(const char* soname);
  // Opens the library on the first call (from any thread). Throws H2Error (connection), on
  // every call, when it cannot be opened or lacks a function.
  const Nghttp2Functions& functions();

 private:
  OnDemandLibrary library_;
  Nghttp2Functions functions_;
  std::once_flag bound_;
};

// The library the connections use.
Nghttp2Library& clientNghttp2();

}  // namespace qv::h2
