#include "service/secure_storage/secure_storage.h"

#include <chrono>

namespace qv {

namespace {

// Without a caller's limit the keyring layer still needs one; this only guards against a call
// that neither the service nor the bus ever ends. The bus gives up on a silent peer long before.
constexpr async::Duration kBackstop = std::chrono::minutes(10);

keyring::CallPolicy policyFor(const SecureStorage::Limit& limit) {
  keyring::CallPolicy policy;
  policy.timeout = limit.value_or(kBackstop);
  policy.retries = 0;
  return policy;
}

std::string labelFor(const std::string& key) { return "Quorvane: " + key; }

}  // namespace

KeyringSecureStorage::KeyringSecureStorage() : keyring_(kSecureStorageSchema) {}

async::Future<std::optional<std::string>> KeyringSecureStorage::read(std::string key, Limit limit) {
  return keyring_.lookup(std::move(key), policyFor(limit));
}

async::Future<void> KeyringSecureStorage::write(std::string key, std::string value, Limit limit) {
  auto label = labelFor(key);
  return keyring_.store(std::move(key), std::move(value), policyFor(limit), std::move(label));
}

async::Future<void> KeyringSecureStorage::remove(std::string key, Limit limit) {
  return keyring_.remove(std::move(key), policyFor(limit));
}

const state::Provider<std::shared_ptr<SecureStorage>> secureStorageProvider = state::provider(
    [](state::Ref&) -> std::shared_ptr<SecureStorage> { return std::make_shared<KeyringSecureStorage>(); });

}  // namespace qv
