#pragma once
// libsecret, opened the first time the keyring is asked for something rather than at start (see
// platform/dl/on_demand_library.h): it brings libgcrypt with it, and the first frame needs
// neither. Every function the keyring calls, GObject type functions included, is looked up
// together, so a library without one of them fails as a whole: every call then fails with
// SecretServiceUnavailable naming the library or the missing function.

#include <libsecret/secret.h>

#include <mutex>

#include "platform/dl/on_demand_library.h"
#include "platform/keyring/keyring.h"

namespace qv::keyring {

// The soname the client opens; a build for another system can name another one.
inline constexpr const char* kSecretLibrary = "libsecret-1.so.0";

#define QV_SECRET_FUNCTIONS(X)                                                                                    \
  X(secret_error_get_quark) X(secret_schema_new) X(secret_schema_unref) X(secret_attributes_build)              \
  X(secret_service_get_type) X(secret_service_get) X(secret_service_get_finish) X(secret_service_search)        \
  X(secret_service_search_finish) X(secret_service_store) X(secret_service_store_finish) X(secret_service_clear) \
  X(secret_service_clear_finish) X(secret_item_get_type) X(secret_item_get_locked) X(secret_item_get_secret)    \
  X(secret_value_new) X(secret_value_get) X(secret_value_unref) X(secret_collection_for_alias)                  \
  X(secret_collection_for_alias_finish) X(secret_collection_get_locked)

struct SecretFunctions {
#define QV_SECRET_DECLARE(name) decltype(&::name) name = nullptr;
  QV_SECRET_FUNCTIONS(QV_SECRET_DECLARE)
#undef QV_SECRET_DECLARE
};

class SecretLibrary {
 public:
  explicit SecretLibrary(const char* soname);
  SecretLibrary(const SecretLibrary&) = delete;
  SecretLibrary& operator=(const SecretLibrary&) = delete;

  // Opens the library on the first call (from any thread). Throws SecretServiceUnavailable, on
  // every call, when it cannot be opened or lacks a function.
  const SecretFunctions& functions();

 private:
  OnDemandLibrary library_;
  SecretFunctions functions_;
  std::once_flag bound_;
};

// The library the keyring uses.
SecretLibrary& clientSecret();

}  // namespace qv::keyring
