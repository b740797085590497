#pragma once
// Hooks around every call of a client, run in the order they were added.
//
// - onRequest sees each request before it is sent and returns the one to send.
// - onResponse sees each accepted answer and returns the one the caller gets.
// - onError sees each HttpError. It passes the error on by throwing it (the default; it may
//   throw another HttpError in its place), or ends the call with a response, typically after
//   sending the request again through Client::fetch, which runs the whole chain once more.
//   A response returned here skips the remaining error hooks.
// An HttpError thrown by onRequest or onResponse goes to the error hooks; any other exception
// from a hook ends the call with that exception, untouched.

#include "platform/async/future.h"
#include "platform/http/http_error.h"
#include "platform/http/request.h"
#include "platform/http/response.h"

namespace qv::http {

class Interceptor {
 public:
  // The defaults are defined in the source, which then holds the class's only copy of its
  // virtual table and of the futures they make, instead of every unit that includes this.
  virtual ~Interceptor();
  virtual async::Future<Request> onRequest(Request request);
  virtual async::Future<Response> onResponse(Response response);
  virtual async::Future<Response> onError(HttpError error);
};

}  // namespace qv::http
