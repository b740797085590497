#pragma once
// The bytes of one profile photo for the avatar views, by the avatar URL as the user record
// gives it: from the disk cache when it holds that URL's image, else fetched through the
// service client (its headers, token, refresh and retry) and written to the cache. Only files
// of the service API are fetched, so the session's token never goes to another host.
//
//   auto bytes = co_await container.read(avatarBytesProvider(user.avatarUrl).future());
//   container.invalidate(avatarBytesProvider);   // at sign-out: every member goes

#include <memory>
#include <stdexcept>
#include <string>

#include "platform/async/future.h"
#include "platform/state/state.h"

namespace qv {

using AvatarBytes = std::shared_ptr<const std::string>;

// The refusal of a URL that is no uploads file of the API. Its argument is "url", the refused
// text its invalid value.
class AvatarUrlRefused : public std::invalid_argument {
 public:
  explicit AvatarUrlRefused(std::string url);
  const std::string& name() const { return name_; }
  const std::string& invalidValue() const { return url_; }

 private:
  std::string name_ = "url";
  std::string url_;
};

class AvatarBytesNotifier : public state::AsyncNotifier<AvatarBytes> {
 public:
  explicit AvatarBytesNotifier(std::string url) : url_(std::move(url)) {}
  // Fails with AvatarUrlRefused, with std::logic_error "empty avatar body (status N)", or with
  // the client's error.
  async::Future<AvatarBytes> build() override;

 private:
  std::string url_;
};
extern const state::Family<state::AsyncNotifierProvider<AvatarBytesNotifier>, std::string> avatarBytesProvider;

}  // namespace qv
