/*
 * The default hooks change nothing: request and response are moved into ready futures, an error
 * into a failed one, so it stays an error.
 */
#include "platform/http/interceptor.h"

namespace qv::http {

Interceptor::~Interceptor() = default;

async::Future<Request> Interceptor::onRequest(Request request) { return async::makeReady(std::move(request)); }

async::Future<Response> Interceptor::onResponse(Response response) { return async::makeReady(std::move(response)); }

async::Future<Response> Interceptor::onError(HttpError error) { return async::makeFailed<Response>(std::move(error)); }

}  // namespace qv::http
