/*
 * Puts authenticated encryption, hashing, secure random numbers and text encodings behind plain
 * functions that work on byte views. The OpenSSL calls go through ssl(), the function table of one
 * shared library object, while random bytes come straight from the kernel and the encodings are
 * computed here. Sealing and opening follow the same order: check sizes, set up a context, feed
 * the associated data, feed the message, then finish with the tag. Failed primitives throw
 * CryptoError or its subclass AuthenticationFailed, whereas the decoders answer malformed text
 * with std::nullopt.
 */
#include "platform/crypto/crypto.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/crypto/openssl_library.h"
#include "platform/text/text.h"

namespace qv::crypto {

// The local static is built on the first call, with initialization that the language makes
// thread-safe, and every later call gets the same object.
OpenSslLibrary& clientOpenSsl() {
  static OpenSslLibrary library(kCryptoLibrary);
  return library;
}

namespace {

const OpenSslFunctions& ssl() { return clientOpenSsl().functions(); }

// Frees through the same function table that created the context. std::unique_ptr skips the
// deleter for null, so a failed allocation never reaches it.
struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { ssl().EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

// Reports the earliest queued error and then empties the queue, so a later failure cannot pick up
// a stale one. With nothing queued, the step name alone is the message.
std::string lastOpenSslError(const char* step) {
  const auto& f = ssl();
  const unsigned long code = f.ERR_get_error();
  f.ERR_clear_error();
  if (code == 0) return step;
  char buffer[256];
  f.ERR_error_string_n(code, buffer, sizeof buffer);
  return std::string(step) + " (" + buffer + ")";
}

// Has to run before newContext, which hands OpenSSL the bare key pointer: the cipher reads 32
// bytes from it without being told how many there are.
void checkSizes(ByteView key, ByteView nonce) {
  if (key.size() != kAesKeySize) throw CryptoError("AES-256 needs a 32-byte key, got " + std::to_string(key.size()));
  if (nonce.size() != kGcmNonceSize) {
    throw CryptoError("GCM needs a 12-byte nonce, got " + std::to_string(nonce.size()));
  }
}

CipherCtx newContext(bool encrypt, ByteView key, ByteView nonce) {
  CipherCtx ctx(ssl().EVP_CIPHER_CTX_new());
  if (!ctx) throw CryptoError("out of memory");
  const auto init = encrypt ? ssl().EVP_EncryptInit_ex : ssl().EVP_DecryptInit_ex;
  // The order matters: choose the cipher, set the nonce length, and only then supply key and
  // nonce, so that the nonce is read with the right length. The same pointer type serves both
  // directions.
  if (init(ctx.get(), ssl().EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      ssl().EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()), nullptr) != 1 ||
      init(ctx.get(), nullptr, nullptr, key.data(), nonce.data()) != 1) {
    throw CryptoError(lastOpenSslError("cipher set-up failed"));
  }
  return ctx;
}

// The OpenSSL calls used here take int lengths; a larger size_t would be cut or turn negative in
// the cast, so it is refused first.
int checkedLength(std::size_t n) {
  if (n > static_cast<std::size_t>(INT32_MAX)) throw CryptoError("input too large");
  return static_cast<int>(n);
}

constexpr char kStandard[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUrl[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

SealedMessage aesGcmSeal(ByteView key, ByteView nonce, ByteView plainText, ByteView associatedData) {
  checkSizes(key, nonce);
  auto ctx = newContext(true, key, nonce);
  int len = 0;
  // A null output pointer tells OpenSSL that these bytes are associated data: they count towards
  // the tag but produce no cipher text. They must go in before the message.
  if (!associatedData.empty() &&
      ssl().EVP_EncryptUpdate(ctx.get(), nullptr, &len, associatedData.data(), checkedLength(associatedData.size())) != 1) {
    throw CryptoError(lastOpenSslError("associated data rejected"));
  }
  SealedMessage out;
  out.cipherText.resize(plainText.size());
  int written = 0;
  if (!plainText.empty()) {
    if (ssl().EVP_EncryptUpdate(ctx.get(), out.cipherText.data(), &len, plainText.data(),
                          checkedLength(plainText.size())) != 1) {
      throw CryptoError(lastOpenSslError("encryption failed"));
    }
    written = len;
  }
  // GCM has no padding, so finishing adds no bytes, but the call still wants somewhere to write.
  // It also completes the tag, which is why the tag is fetched only afterwards.
  std::uint8_t tail[16];
  if (ssl().EVP_EncryptFinal_ex(ctx.get(), tail, &len) != 1 ||
      ssl().EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kGcmTagSize), out.tag.data()) != 1) {
    throw CryptoError(lastOpenSslError("encryption failed"));
  }
  if (static_cast<std::size_t>(written + len) != plainText.size()) throw CryptoError("unexpected cipher length");
  return out;
}

Bytes aesGcmOpen(ByteView key, ByteView nonce, ByteView cipherText, ByteView tag, ByteView associatedData) {
  checkSizes(key, nonce);
  if (tag.size() != kGcmTagSize) throw CryptoError("GCM needs a 16-byte tag, got " + std::to_string(tag.size()));
  auto ctx = newContext(false, key, nonce);
  int len = 0;
  if (!associatedData.empty() &&
      ssl().EVP_DecryptUpdate(ctx.get(), nullptr, &len, associatedData.data(), checkedLength(associatedData.size())) != 1) {
    throw CryptoError(lastOpenSslError("associated data rejected"));
  }
  // Holds decrypted but still unverified bytes until the final call below succeeds; no earlier
  // return hands them out.
  Bytes plain(cipherText.size());
  int written = 0;
  if (!cipherText.empty()) {
    if (ssl().EVP_DecryptUpdate(ctx.get(), plain.data(), &len, cipherText.data(), checkedLength(cipherText.size())) != 1) {
      throw CryptoError(lastOpenSslError("decryption failed"));
    }
    written = len;
  }
  // The control call takes a non-const pointer, so it gets a copy instead of the caller's
  // read-only view.
  std::uint8_t expected[kGcmTagSize];
  std::copy(tag.begin(), tag.end(), expected);
  // The expected tag must be in place before the final call, because that is where OpenSSL
  // compares it with the computed one.
  if (ssl().EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kGcmTagSize), expected) != 1) {
    throw CryptoError(lastOpenSslError("tag rejected"));
  }
  std::uint8_t tail[16];
  if (ssl().EVP_DecryptFinal_ex(ctx.get(), tail, &len) != 1) {
    // Empties the error queue, so that this mismatch is not reported as the cause of some later
    // failure.
    ssl().ERR_clear_error();
    ssl().OPENSSL_cleanse(plain.data(), plain.size());  // nothing of an unauthenticated message leaks out
    throw AuthenticationFailed();
  }
  plain.resize(static_cast<std::size_t>(written + len));
  return plain;
}

std::array<std::uint8_t, kSha256Size> sha256(ByteView data) {
  std::array<std::uint8_t, kSha256Size> out{};
  unsigned int len = 0;
  if (ssl().EVP_Digest(data.data(), data.size(), out.data(), &len, ssl().EVP_sha256(), nullptr) != 1 || len != kSha256Size) {
    throw CryptoError(lastOpenSslError("SHA-256 failed"));
  }
  return out;
}

std::array<std::uint8_t, kSha256Size> hmacSha256(ByteView key, ByteView data) {
  std::array<std::uint8_t, kSha256Size> out{};
  unsigned int len = 0;
  static const std::uint8_t kEmpty = 0;
  // An empty view may carry a null pointer. Empty keys and empty data are passed as the address of
  // a real byte with length zero instead.
  const void* keyPtr = key.empty() ? &kEmpty : key.data();
  if (!ssl().HMAC(ssl().EVP_sha256(), keyPtr, checkedLength(key.size()), data.empty() ? &kEmpty : data.data(), data.size(),
            out.data(), &len) ||
      len != kSha256Size) {
    throw CryptoError(lastOpenSslError("HMAC-SHA-256 failed"));
  }
  return out;
}

Sha256Stream::Sha256Stream() : ctx_(ssl().EVP_MD_CTX_new()) {
  if (!ctx_) throw CryptoError("out of memory");
  if (ssl().EVP_DigestInit_ex(ctx_, ssl().EVP_sha256(), nullptr) != 1) {
    // A destructor does not run for an object whose constructor throws, so the context is released
    // by hand here.
    ssl().EVP_MD_CTX_free(ctx_);
    throw CryptoError(lastOpenSslError("SHA-256 failed"));
  }
}

Sha256Stream::~Sha256Stream() {
  // A stream exists only once the library was opened, so this lookup cannot throw.
  ssl().EVP_MD_CTX_free(ctx_);
}

void Sha256Stream::update(ByteView data) {
  if (finished_) throw CryptoError("SHA-256 stream already finished");
  if (!data.empty() && ssl().EVP_DigestUpdate(ctx_, data.data(), data.size()) != 1) {
    throw CryptoError(lastOpenSslError("SHA-256 failed"));
  }
}

std::array<std::uint8_t, kSha256Size> Sha256Stream::finish() {
  if (finished_) throw CryptoError("SHA-256 stream already finished");
  // Set before the final call, so the stream counts as used up even if that call fails.
  finished_ = true;
  std::array<std::uint8_t, kSha256Size> out{};
  unsigned int len = 0;
  if (ssl().EVP_DigestFinal_ex(ctx_, out.data(), &len) != 1 || len != kSha256Size) {
    throw CryptoError(lastOpenSslError("SHA-256 failed"));
  }
  return out;
}

Bytes randomBytes(std::size_t count) {
  // The kernel's source itself: the keys, nonces and codes made at start need no library.
  Bytes out(count);
  std::size_t filled = 0;
  while (filled < count) {
    // The kernel may deliver fewer bytes than asked, so the loop continues from where the last
    // call ended. An interrupted call has delivered nothing and is simply repeated.
    const ssize_t got = ::getrandom(out.data() + filled, count - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw CryptoError(std::string("the secure random source failed: ") + std::strerror(errno));
    }
    filled += static_cast<std::size_t>(got);
  }
  return out;
}

std::uint32_t randomBelow(std::uint32_t bound) {
  if (bound == 0) throw std::invalid_argument("randomBelow needs a positive bound");
  // Values at or above the largest multiple of bound would favour the low residues: redraw them.
  const std::uint64_t range = std::uint64_t{1} << 32;
  // For bound 3, 4294967296 % 3 is 1, so the limit is 4294967295 and only the topmost value is
  // redrawn. When bound is a power of two the limit is 2^32 itself, which needs the 64-bit type,
  // and nothing is redrawn.
  const std::uint64_t limit = range - range % bound;
  for (;;) {
    const Bytes b = randomBytes(4);
    const std::uint64_t v = (std::uint64_t{b[0]} << 24) | (std::uint64_t{b[1]} << 16) | (std::uint64_t{b[2]} << 8) | b[3];
    if (v < limit) return static_cast<std::uint32_t>(v % bound);
  }
}

std::string randomChoice(std::string_view alphabet, std::size_t count) {
  // Drawing from code points keeps multi-byte characters whole, so count is in characters and the
  // result may be longer in bytes. A character listed twice is drawn twice as often.
  const std::u32string chars = text::toCodePoints(alphabet);
  if (chars.empty()) throw std::invalid_argument("randomChoice needs a non-empty alphabet");
  std::u32string picked;
  picked.reserve(count);
  for (std::size_t i = 0; i < count; ++i) picked.push_back(chars[randomBelow(static_cast<std::uint32_t>(chars.size()))]);
  return text::fromCodePoints(picked);
}

std::string base64Encode(ByteView data, Base64Alphabet alphabet, bool pad) {
  const char* table = alphabet == Base64Alphabet::standard ? kStandard : kUrl;
  std::string out;
  out.reserve((data.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    // Three bytes become four 6-bit indexes: "foo" is 0x666F6F, which splits into 25, 38, 61 and
    // 47, giving "Zm9v".
    const std::uint32_t v = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
    out.push_back(table[(v >> 18) & 63]);
    out.push_back(table[(v >> 12) & 63]);
    out.push_back(table[(v >> 6) & 63]);
    out.push_back(table[v & 63]);
  }
  const std::size_t rest = data.size() - i;
  if (rest > 0) {
    // The one or two left-over bytes sit at the top and zero bits fill the rest: "f" gives indexes
    // 25 and 32, so "Zg", then "==" if padding is wanted.
    const std::uint32_t v = (data[i] << 16) | (rest == 2 ? data[i + 1] << 8 : 0);
    out.push_back(table[(v >> 18) & 63]);
    out.push_back(table[(v >> 12) & 63]);
    if (rest == 2) out.push_back(table[(v >> 6) & 63]);
    if (pad) out.append(rest == 1 ? "==" : "=");
  }
  return out;
}

std::optional<Bytes> base64Decode(std::string_view text, Base64Alphabet alphabet, bool allowMissingPadding) {
  const char* table = alphabet == Base64Alphabet::standard ? kStandard : kUrl;
  std::int8_t values[256];
  std::fill(std::begin(values), std::end(values), std::int8_t{-1});
  // Inverts the alphabet; every other byte keeps -1. The unsigned cast keeps characters above 127
  // from becoming negative indexes.
  for (int k = 0; k < 64; ++k) values[static_cast<unsigned char>(table[k])] = static_cast<std::int8_t>(k);

  // Counts at most two signs. In "Z===" the third stays in the body, where it is refused as a
  // character outside the alphabet.
  std::size_t padding = 0;
  while (padding < text.size() && padding < 2 && text[text.size() - 1 - padding] == '=') ++padding;
  const std::string_view body = text.substr(0, text.size() - padding);
  if (padding > 0 || !allowMissingPadding) {
    if (text.size() % 4 != 0) return std::nullopt;
  }
  // A single left-over character carries six bits, too few for a byte.
  if (body.size() % 4 == 1) return std::nullopt;
  if (padding > 0 && (body.size() % 4) + padding != 4) return std::nullopt;

  Bytes out;
  out.reserve(body.size() * 3 / 4);
  std::uint32_t acc = 0;
  int bits = 0;
  for (const char c : body) {
    const int v = values[static_cast<unsigned char>(c)];
    if (v < 0) return std::nullopt;
    // At most twelve bits are pending at once: 'Z' leaves six waiting, 'm' makes twelve, one byte
    // goes out and four stay. Older bits may shift off the top because they were already written.
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>((acc >> bits) & 0xFF));
    }
  }
  return out;
}

std::string hexEncode(ByteView data) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(data.size() * 2);
  for (const std::uint8_t b : data) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

std::optional<Bytes> hexDecode(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  Bytes out;
  out.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int hi = hexValue(text[i]);
    const int lo = hexValue(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // "aB" gives 10 and 11, so 10 * 16 + 11 = 171.
    out.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
  }
  return out;
}

bool constantTimeEquals(ByteView a, ByteView b) {
  // Unequal lengths return at once, so only the contents are shielded by the loop below.
  if (a.size() != b.size()) return false;
  if (a.empty()) return true;
  // Every byte is read whatever the earlier ones held; the volatile keeps the compiler from
  // stopping at the first difference.
  volatile std::uint8_t difference = 0;
  for (std::size_t i = 0; i < a.size(); ++i) difference = difference | (a[i] ^ b[i]);
  return difference == 0;
}

}  // namespace qv::crypto
