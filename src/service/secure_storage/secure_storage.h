#pragma once
// The application's one secure key-value store: text values under text keys in the desktop
// keyring, under one fixed schema so that every part of the client (and every run of it) finds
// the same items.
//
// The store adds no time-out and no retry of its own: each caller knows what a slow or locked
// keyring means for it and bounds its calls itself, through the optional limit of each call
// (the running keyring call is cancelled when it passes, and the call fails with
// keyring::KeyringTimeout). Without a limit a call still ends: a keyring that never answers
// fails once the bus gives up on it.
//
//   auto storage = ref.read(secureStorageProvider);
//   auto reading = storage->read(std::string(settings::guestLinks.key), 4s);
//   std::optional<std::string> stored = co_await reading;     // none: nothing stored
//
// Failures are those of platform/keyring: SecretServiceUnavailable, KeyringLocked,
// KeyringTimeout, KeyringRefused, all kinds of keyring::KeyringError.

#include <memory>
#include <optional>
#include <string>

#include "platform/async/clock.h"
#include "platform/async/future.h"
#include "platform/keyring/keyring.h"
#include "platform/state/state.h"

namespace qv {

class SecureStorage {
 public:
  using Limit = std::optional<async::Duration>;

  virtual ~SecureStorage() = default;
  // The text under the key; none when nothing is stored under it (an empty text is a value).
  virtual async::Future<std::optional<std::string>> read(std::string key, Limit limit = std::nullopt) = 0;
  // Stores the text under the key, replacing what was there.
  virtual async::Future<void> write(std::string key, std::string value, Limit limit = std::nullopt) = 0;
  // Removes the key; a key that holds nothing is no failure.
  virtual async::Future<void> remove(std::string key, Limit limit = std::nullopt) = 0;
};

// The schema every item of the client carries in the keyring.
inline constexpr const char* kSecureStorageSchema = "com.quorvane.app.SecureStorage";

// The store over the desktop keyring (the default collection, on the session bus).
class KeyringSecureStorage final : public SecureStorage {
 public:
  KeyringSecureStorage();
  async::Future<std::optional<std::string>> read(std::string key, Limit limit = std::nullopt) override;
  async::Future<void> write(std::string key, std::string value, Limit limit = std::nullopt) override;
  async::Future<void> remove(std::string key, Limit limit = std::nullopt) override;

 private:
  keyring::Keyring keyring_;
};

extern const state::Provider<std::shared_ptr<SecureStorage>> secureStorageProvider;

}  // namespace qv
