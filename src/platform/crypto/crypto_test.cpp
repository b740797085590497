/*
 * Checks the primitives against fixed expected outputs, and checks by round trips and deliberate
 * damage that bad input is refused in the right way. The failure tests separate three outcomes:
 * AuthenticationFailed for altered messages, plain CryptoError for misuse, and an empty optional
 * for undecodable text. Random output has no fixed answer, so it is tested by its range, size and
 * coverage.
 */
#include "platform/crypto/crypto.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <map>

#include "platform/crypto/openssl_library.h"
#include "platform/dl/on_demand_functions_testing.h"

namespace qv::crypto {
namespace {


TEST(CryptoGcm, KnownAnswersForEmptyAndOneBlock) {
  const Bytes key(32, 0), nonce(12, 0);
  // With no plain text there is no cipher text, yet a tag is still produced and can be checked.
  const auto empty = aesGcmSeal(key, nonce, {});
  EXPECT_TRUE(empty.cipherText.empty());
  EXPECT_EQ(hexEncode(empty.tag), "530f8afbc74536b9a963b4f1c4cb738b");
  const auto block = aesGcmSeal(key, nonce, Bytes(16, 0));
  EXPECT_EQ(hexEncode(block.cipherText), "cea7403d4d606b6e074ec5d3baf39d18");
  EXPECT_EQ(hexEncode(block.tag), "d0d1c8a799996bf0265b98b5d48ab919");
  EXPECT_EQ(aesGcmOpen(key, nonce, block.cipherText, block.tag), Bytes(16, 0));
}

TEST(CryptoGcm, RoundTripAndEveryTamperFailsDistinctly) {
  const Bytes key = randomBytes(kAesKeySize);
  const Bytes nonce = randomBytes(kGcmNonceSize);
  const std::string plain = "{\"locations\":[\"Жeneva 🇨🇭\"]}";
  const std::string aad = "QUSC:42";
  const auto sealed = aesGcmSeal(key, nonce, asBytes(plain), asBytes(aad));
  EXPECT_EQ(toText(aesGcmOpen(key, nonce, sealed.cipherText, sealed.tag, asBytes(aad))), plain);

  // Takes the bytes by value, so the sealed original stays intact and each row below differs from
  // it in one input only.
  auto flipped = [](Bytes b, std::size_t i) {
    b[i] ^= 0x01;
    return b;
  };
  const Bytes tag(sealed.tag.begin(), sealed.tag.end());
  struct Tamper {
    const char* name;
    Bytes key, nonce, cipher, tag;
    std::string aad;
  };
  // A shortened cipher text belongs here and not among the size errors: a cipher text may have any
  // length, so only the tag reveals the loss.
  const std::vector<Tamper> tampers = {
      {"cipher text bit", key, nonce, flipped(sealed.cipherText, 3), tag, aad},
      {"tag bit", key, nonce, sealed.cipherText, flipped(tag, 15), aad},
      {"nonce bit", key, flipped(nonce, 0), sealed.cipherText, tag, aad},
      {"other key", flipped(key, 31), nonce, sealed.cipherText, tag, aad},
      {"other associated data", key, nonce, sealed.cipherText, tag, "QUSC:43"},
      {"truncated cipher text", key, nonce, Bytes(sealed.cipherText.begin(), sealed.cipherText.end() - 1), tag, aad},
  };
  for (const auto& t : tampers) {
    EXPECT_THROW(aesGcmOpen(t.key, t.nonce, t.cipher, t.tag, asBytes(t.aad)), AuthenticationFailed) << t.name;
  }
  // Wrong sizes are usage errors, not authentication failures.
  EXPECT_THROW(aesGcmSeal(Bytes(16, 0), nonce, {}), CryptoError);
  EXPECT_THROW(aesGcmOpen(key, Bytes(8, 0), sealed.cipherText, tag), CryptoError);
  // AuthenticationFailed derives from CryptoError, so EXPECT_THROW with CryptoError would accept
  // either. Catching the derived type first tells them apart.
  try {
    aesGcmOpen(key, nonce, sealed.cipherText, Bytes(15, 0));
    FAIL();
  } catch (const AuthenticationFailed&) {
    FAIL() << "a short tag is a size error";
  } catch (const CryptoError&) {
    // The size error expected.
  }
}

TEST(CryptoHash, Sha256AndHmacKnownAnswers) {
  EXPECT_EQ(hexEncode(sha256(asBytes("abc"))), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(hexEncode(sha256({})), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(hexEncode(hmacSha256(asBytes("Jefe"), asBytes("what do ya want for nothing?"))),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  // Covers the branch where both key and data are empty and a stand-by byte's address is passed to
  // the library.
  EXPECT_EQ(hexEncode(hmacSha256({}, {})), "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad");
}

TEST(CryptoHash, StreamInPiecesMatchesTheWholeDigest) {
  std::string data;
  // Since 31 is odd, the low byte runs through all 256 values before it repeats, so zero bytes and
  // bytes above 127 are included.
  for (int i = 0; i < 5000; ++i) data.push_back(static_cast<char>(i * 31 + 7));
  // SHA-256 works on 64-byte blocks, so 63 makes pieces straddle block borders while 64 matches
  // them. 4096 leaves a shorter last piece of 904 bytes, which substr clips by itself.
  for (const std::size_t piece : {std::size_t{1}, std::size_t{63}, std::size_t{64}, std::size_t{4096}, data.size()}) {
    Sha256Stream stream;
    stream.update({});  // an empty piece changes nothing
    for (std::size_t at = 0; at < data.size(); at += piece) {
      stream.update(asBytes(std::string_view(data).substr(at, piece)));
    }
    EXPECT_EQ(stream.finish(), sha256(asBytes(data))) << piece;
    // A finished stream must refuse both calls, not return a second digest or quietly absorb more
    // data.
    EXPECT_THROW(stream.finish(), CryptoError);
    EXPECT_THROW(stream.update(asBytes("more")), CryptoError);
  }
  Sha256Stream nothing;
  EXPECT_EQ(hexEncode(nothing.finish()), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(CryptoLibrary, OpensOnFirstUseAndAMissingOneIsACryptoError) {
  test::expectOnDemandTable<OpenSslFunctions, CryptoError>(kCryptoLibrary, "CryptoError: ", [](const OpenSslFunctions& f) {
    // RTLD_NOLOAD returns a handle only if the library is already in the process, so this call
    // cannot load it and hide a failure. The handle still counts as a reference, which the dlclose
    // below gives back.
    void* self = dlopen(kCryptoLibrary, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(self, nullptr) << "opened, so already loaded";
    // Equal addresses show that the table entry was resolved from this very library.
    EXPECT_EQ(reinterpret_cast<void*>(f.EVP_sha256), dlsym(self, "EVP_sha256"));
    EXPECT_EQ(reinterpret_cast<void*>(f.OPENSSL_cleanse), dlsym(self, "OPENSSL_cleanse"));
    dlclose(self);
  });
}

TEST(CryptoRandom, ChoiceStaysInAlphabetAndCoversIt) {
  EXPECT_EQ(randomBytes(0).size(), 0u);
  EXPECT_EQ(randomBytes(32).size(), 32u);
  // Two independent 16-byte draws agree with a chance of 1 in 2^128, so a match would mean a
  // broken source.
  EXPECT_NE(randomBytes(16), randomBytes(16));
  const std::string alphabet = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
  // A given letter is absent from all draws with probability (31/32)^4000, below 10^-55, so the
  // coverage check does not fail by bad luck.
  const std::string code = randomChoice(alphabet, 4000);
  ASSERT_EQ(code.size(), 4000u);
  std::map<char, int> seen;
  for (const char c : code) {
    ASSERT_NE(alphabet.find(c), std::string::npos);
    ++seen[c];
  }
  EXPECT_EQ(seen.size(), alphabet.size());  // 4000 draws over 32 letters: all appear
  const std::string cyr = randomChoice("жё", 50);
  EXPECT_EQ(cyr.size(), 100u);  // whole two-byte characters only
  EXPECT_THROW(randomChoice("", 1), std::invalid_argument);
  for (int i = 0; i < 200; ++i) EXPECT_LT(randomBelow(3), 3u);
  // Every number leaves remainder 0 when divided by 1, so this result is exact despite the random
  // source.
  EXPECT_EQ(randomBelow(1), 0u);
}

TEST(CryptoEncoding, Base64Table) {
  struct Case {
    std::string plain, standardPadded, urlUnpadded;
  };
  // The rows cover remainders of zero, one and two bytes. The last two reach indexes 62 and 63,
  // the only places where the alphabets differ: fb ff bf splits into 62, 63, 62, 63.
  const std::vector<Case> cases = {
      {"", "", ""},
      {"f", "Zg==", "Zg"},
      {"fo", "Zm8=", "Zm8"},
      {"foo", "Zm9v", "Zm9v"},
      {"\xfb\xff\xbf", "+/+/", "-_-_"},
      {"\xfb\xff", "+/8=", "-_8"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base64Encode(asBytes(c.plain)), c.standardPadded);
    EXPECT_EQ(base64Encode(asBytes(c.plain), Base64Alphabet::url, false), c.urlUnpadded);
    EXPECT_EQ(base64Decode(c.standardPadded), Bytes(c.plain.begin(), c.plain.end()));
    EXPECT_EQ(base64Decode(c.urlUnpadded, Base64Alphabet::url, true), Bytes(c.plain.begin(), c.plain.end()));
  }
  struct Bad {
    const char* text;
    Base64Alphabet alphabet;
    bool lenient;
  };
  // The rows fail at different guards: "Zm9vY" leaves one character over, "=" has a length that is
  // not a multiple of four, and "Z===" has one sign too many, which is then looked up as data.
  for (const auto& b : std::vector<Bad>{{"Zg", Base64Alphabet::standard, false},   // strict needs padding
                                        {"Zg=", Base64Alphabet::standard, true},    // half padding
                                        {"Z===", Base64Alphabet::standard, true},
                                        {"Zm9vY", Base64Alphabet::standard, true},  // one char left over
                                        {"Zm 9v", Base64Alphabet::standard, true},
                                        {"-_-_", Base64Alphabet::standard, false},  // url chars in standard
                                        {"+/+/", Base64Alphabet::url, false},
                                        {"=", Base64Alphabet::standard, true}}) {
    EXPECT_EQ(base64Decode(b.text, b.alphabet, b.lenient), std::nullopt) << b.text;
  }
  // Leniency permits missing padding but does not forbid it.
  EXPECT_EQ(base64Decode("Zm8=", Base64Alphabet::standard, true), (Bytes{'f', 'o'}));  // padding still accepted
}

TEST(CryptoEncoding, HexAndConstantTimeCompare) {
  EXPECT_EQ(hexEncode(Bytes{0x00, 0x0f, 0xab, 0xff}), "000fabff");
  // Mixed case decodes to the same bytes that hexEncode writes in lowercase.
  EXPECT_EQ(hexDecode("000FabfF"), (Bytes{0x00, 0x0f, 0xab, 0xff}));
  EXPECT_EQ(hexDecode("abc"), std::nullopt);
  EXPECT_EQ(hexDecode("zz"), std::nullopt);
  EXPECT_TRUE(constantTimeEquals(asBytes("same"), asBytes("same")));
  // The difference is in the last byte, which a comparison that stopped too early would miss; the
  // next check differs in length alone.
  EXPECT_FALSE(constantTimeEquals(asBytes("same"), asBytes("samf")));
  EXPECT_FALSE(constantTimeEquals(asBytes("same"), asBytes("sam")));
  EXPECT_TRUE(constantTimeEquals({}, {}));
}

}  // namespace
}  // namespace qv::crypto
