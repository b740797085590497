#pragma once
// The HTTP client layer: requests with per-request options, an interceptor chain, errors of one
// type with an explicit kind, streamed downloads, proxies and extra trusted CAs per client.

#include "platform/http/headers.h"
#include "platform/http/http_client.h"
#include "platform/http/http_error.h"
#include "platform/http/interceptor.h"
#include "platform/http/request.h"
#include "platform/http/response.h"
