#pragma once
// libsecret, opened the first time the keyring is asked for something rather than at start (see
// platform/dl/on_demand_library.h): it brings libgcrypt with it, and the first frame needs
// neither. Every function the keyring calls, GObject type functions included, is looked up
// together, so a library without one of them fails as a whole: every call then fails with
// SecretServiceUnavailable naming the library or the missing function.

#include <libsecret/secret.h>

#include <string>

#include "platform/dl/on_demand_functions.h"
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
  X(secret_collection_for_alias_finish) X(secret_collection_get_locked) X(secret_service_disconnect)

struct SecretFunctions {
  QV_ON_DEMAND_FUNCTIONS(QV_SECRET_FUNCTIONS)
  [[noreturn]] static void unavailable(const std::string& why) { throw SecretServiceUnavailable(why); }
};

using SecretLibrary = OnDemandFunctions<SecretFunctions>;

// The library the keyring uses.
SecretLibrary& clientSecret();

}  // namespace qv::keyring
