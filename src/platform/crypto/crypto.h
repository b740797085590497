#pragma once
// Cryptographic primitives over OpenSSL (opened the first time one runs, see openssl_library.h): AES-256-GCM, SHA-256, HMAC-SHA-256, the secure random
// source, and the byte encodings (base64, base64url, hex) that go with them.
//
// Nonces are the caller's: `aesGcmSeal` never picks one, so the caller decides how it is stored
// next to the cipher text. Use `randomBytes(kGcmNonceSize)` for a fresh one per message.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

struct evp_md_ctx_st;

namespace qv::crypto {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

inline constexpr std::size_t kAesKeySize = 32;
inline constexpr std::size_t kGcmNonceSize = 12;
inline constexpr std::size_t kGcmTagSize = 16;
inline constexpr std::size_t kSha256Size = 32;

// A primitive could not run (a wrong key or nonce size, the library failed, no entropy).
class CryptoError : public std::runtime_error {
 public:
  explicit CryptoError(const std::string& detail) : std::runtime_error("CryptoError: " + detail) {}

 protected:
  CryptoError(const std::string& type, const std::string& detail) : std::runtime_error(type + ": " + detail) {}
};

// The cipher text, tag, nonce, key or associated data do not belong together: the message was
// altered or is opened with the wrong key or context.
class AuthenticationFailed : public CryptoError {
 public:
  AuthenticationFailed() : CryptoError("AuthenticationFailed", "the GCM tag does not match") {}
};

// Text as its UTF-8 bytes, without copying.
inline ByteView asBytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}
inline std::string toText(ByteView bytes) { return {reinterpret_cast<const char*>(bytes.data()), bytes.size()}; }

struct SealedMessage {
  Bytes cipherText;  // as long as the plain text
  std::array<std::uint8_t, kGcmTagSize> tag{};
  bool operator==(const SealedMessage&) const = default;
};

// AES-256-GCM with a 12-byte nonce and a 16-byte tag. Throws CryptoError on wrong sizes.
SealedMessage aesGcmSeal(ByteView key, ByteView nonce, ByteView plainText, ByteView associatedData = {});
// Throws AuthenticationFailed when anything was altered, CryptoError on wrong sizes.
Bytes aesGcmOpen(ByteView key, ByteView nonce, ByteView cipherText, ByteView tag, ByteView associatedData = {});

std::array<std::uint8_t, kSha256Size> sha256(ByteView data);
std::array<std::uint8_t, kSha256Size> hmacSha256(ByteView key, ByteView data);

// SHA-256 of data that arrives in pieces (a download written as it comes).
class Sha256Stream {
 public:
  Sha256Stream();
  ~Sha256Stream();
  Sha256Stream(const Sha256Stream&) = delete;
  Sha256Stream& operator=(const Sha256Stream&) = delete;

  void update(ByteView data);
  // The digest of everything given; the stream takes no more data after it.
  std::array<std::uint8_t, kSha256Size> finish();

 private:
  evp_md_ctx_st* ctx_;
  bool finished_ = false;
};

// Bytes from the operating system's cryptographically secure source. Throws CryptoError when
// it cannot deliver.
Bytes randomBytes(std::size_t count);
// A uniform number in [0, bound) from the secure source, without modulo bias. bound > 0.
std::uint32_t randomBelow(std::uint32_t bound);
// `count` characters drawn uniformly from the alphabet's characters (UTF-8 code points).
// Throws std::invalid_argument for an empty alphabet.
std::string randomChoice(std::string_view alphabet, std::size_t count);

enum class Base64Alphabet { standard, url };
std::string base64Encode(ByteView data, Base64Alphabet alphabet = Base64Alphabet::standard, bool pad = true);
// Strict unless `allowMissingPadding`: the length must be a multiple of four and padded
// correctly. With it, unpadded input is accepted too (padding, when present, must still be
// right). Characters outside the alphabet, white space included, are rejected.
std::optional<Bytes> base64Decode(std::string_view text, Base64Alphabet alphabet = Base64Alphabet::standard,
                                  bool allowMissingPadding = false);

// Lowercase, two digits per byte.
std::string hexEncode(ByteView data);
// Either case; none for an odd length or a non-hex character.
std::optional<Bytes> hexDecode(std::string_view text);

// Compares in time that depends only on the lengths, never on where the contents differ.
bool constantTimeEquals(ByteView a, ByteView b);

}  // namespace qv::crypto
