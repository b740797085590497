#pragma once
// libcrypto, opened the first time a primitive runs rather than at start (see
// platform/dl/on_demand_library.h): the first screens use no cryptography. Every function the
// primitives call is looked up together, so a library without one of them fails as a whole,
// and every primitive then throws CryptoError naming the library or the missing function.

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "platform/crypto/crypto.h"
#include "platform/dl/on_demand_functions.h"

namespace qv::crypto {

// The soname the client opens; a build for another system can name another one.
inline constexpr const char* kCryptoLibrary = "libcrypto.so.3";

#define QV_OPENSSL_FUNCTIONS(X)                                                                                \
  X(ERR_get_error) X(ERR_clear_error) X(ERR_error_string_n) X(EVP_CIPHER_CTX_new) X(EVP_CIPHER_CTX_free)       \
  X(EVP_CIPHER_CTX_ctrl) X(EVP_aes_256_gcm) X(EVP_EncryptInit_ex) X(EVP_EncryptUpdate) X(EVP_EncryptFinal_ex) \
  X(EVP_DecryptInit_ex) X(EVP_DecryptUpdate) X(EVP_DecryptFinal_ex) X(EVP_sha256) X(EVP_Digest) X(HMAC)        \
  X(EVP_MD_CTX_new) X(EVP_MD_CTX_free) X(EVP_DigestInit_ex) X(EVP_DigestUpdate) X(EVP_DigestFinal_ex)          \
  X(OPENSSL_cleanse)

struct OpenSslFunctions {
  QV_ON_DEMAND_FUNCTIONS(QV_OPENSSL_FUNCTIONS)
  [[noreturn]] static void unavailable(const std::string& why) { throw CryptoError(why); }
};

using OpenSslLibrary = OnDemandFunctions<OpenSslFunctions>;

// The library the primitives use.
OpenSslLibrary& clientOpenSsl();

}  // namespace qv::crypto
