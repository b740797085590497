/*
 * Turns an avatar URL into shared image bytes. The URL is first resolved against the API's base
 * URL, then looked up on disk, and only a miss goes through the API client. Because the refusal
 * comes first, a foreign URL is not answered from the cache either. The cache is keyed by the URL
 * as given, not by the resolved one.
 */
#include "features/account/avatar/avatar_bytes.h"

#include "features/account/avatar/avatar_cache.h"
#include "platform/http/http_client.h"
#include "service/api/api_client.h"
#include "service/api/api_origin.h"
#include "service/api/service_endpoint.h"

namespace qv {

AvatarUrlRefused::AvatarUrlRefused(std::string url)
    : std::invalid_argument("Invalid argument (url): not an uploads URL of our API: \"" + url + "\""),
      url_(std::move(url)) {}

const state::Family<state::AsyncNotifierProvider<AvatarBytesNotifier>, std::string> avatarBytesProvider =
    state::asyncNotifierFamily<AvatarBytesNotifier, std::string>();

async::Future<AvatarBytes> AvatarBytesNotifier::build() {
  const auto resolved = resolveUploadsUrl(url_, ref().read(apiEndpointProvider).baseUrl);
  if (!resolved) throw AvatarUrlRefused(url_);
  if (auto cached = readAvatarCache(url_)) co_return std::make_shared<const std::string>(std::move(*cached));
  auto clientFuture = ref().read(apiClientProvider.future());
  auto api = co_await clientFuture;
  http::Request options;
  options.responseType = http::ResponseType::bytes;
  auto fetching = api->http().get(*resolved, std::move(options));
  http::Response response = co_await fetching;
  if (response.body.empty()) {
    throw std::logic_error("empty avatar body (status " + std::to_string(response.status) + ")");
  }
  // A body that is no WebP is still the photo to show; only the cache passes it by.
  writeAvatarCache(url_, response.body);
  co_return std::make_shared<const std::string>(std::move(response.body));
}

}  // namespace qv
