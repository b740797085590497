#pragma once
// The desktop keyring (the Secret Service over D-Bus) through libsecret's asynchronous API:
// texts stored, looked up and deleted under a key in the default collection, with a schema
// named by the caller. Every call is bounded by the caller's time-out and retried as the
// caller's policy says.
//
// Failures come as distinct types so callers can tell them apart:
//   SecretServiceUnavailable  no bus, or nobody provides the Secret Service on it
//   KeyringLocked             the item or the default collection is locked (nothing prompts)
//   KeyringTimeout            the service did not answer within the time-out
//   KeyringRefused            the service answered with an error (denied, dismissed, ...)
// and KeyringError, their base, for anything else.

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "platform/async/clock.h"
#include "platform/async/future.h"

namespace qv::keyring {

class KeyringError : public std::runtime_error {
 public:
  explicit KeyringError(const std::string& detail) : KeyringError("KeyringError", detail) {}

 protected:
  KeyringError(const std::string& type, const std::string& detail) : std::runtime_error(type + ": " + detail) {}
};

class SecretServiceUnavailable : public KeyringError {
 public:
  explicit SecretServiceUnavailable(const std::string& detail) : KeyringError("SecretServiceUnavailable", detail) {}
};

class KeyringLocked : public KeyringError {
 public:
  explicit KeyringLocked(const std::string& detail) : KeyringError("KeyringLocked", detail) {}
};

class KeyringTimeout : public KeyringError {
 public:
  explicit KeyringTimeout(const std::string& detail) : KeyringError("KeyringTimeout", detail) {}
};

class KeyringRefused : public KeyringError {
 public:
  explicit KeyringRefused(const std::string& detail) : KeyringError("KeyringRefused", detail) {}
};

struct CallPolicy {
  // Limit of one attempt; its running work is cancelled when it passes.
  async::Duration timeout = std::chrono::seconds(4);
  // Further attempts after a failed one, each after `retryDelay`.
  int retries = 0;
  async::Duration retryDelay = std::chrono::milliseconds(150);
};

class Keyring {
 public:
  // `schemaName` names the items' schema (one attribute, "key"). The service is reached on
  // the session bus (DBUS_SESSION_BUS_ADDRESS, as every session-bus client finds it).
  explicit Keyring(std::string schemaName);
  ~Keyring();
  Keyring(const Keyring&) = delete;
  Keyring& operator=(const Keyring&) = delete;

  // The text under the key, or none when there is no such item.
  async::Future<std::optional<std::string>> lookup(std::string key, CallPolicy policy = {}) const;
  // Stores (or replaces) the text under the key in the default collection. The label is what
  // keyring managers show; empty means the key.
  async::Future<void> store(std::string key, std::string value, CallPolicy policy = {}, std::string label = {}) const;
  // Deletes the item; an absent item is no failure.
  async::Future<void> remove(std::string key, CallPolicy policy = {}) const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// Starts loading libsecret on a thread of its own, for a start that will call the keyring soon:
// the first call then finds it loaded (or waits for the load) instead of loading it there.
void openLibraryInBackground();

}  // namespace qv::keyring
