/*
 * Checks the method codec from several sides: round trips of values, calls and answers, exact
 * bytes for chosen values, rejection of malformed input, and a randomized run over the decoders.
 * Round trips show that both directions agree, while the pinned bytes catch a change made to both
 * at once. The malformed cases are written out by hand because the encoder would not produce them.
 * A last test covers map keys and lookup, on which decoded maps depend.
 */
#include "engine/method_codec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

namespace qv::engine {
namespace {

// Holds each byte value once, zero and non-UTF-8 bytes included, since a byte list must pass
// through without text checks.
ChannelBytes allBytes() {
  ChannelBytes b;
  for (int i = 0; i < 256; ++i) b.push_back(static_cast<std::uint8_t>(i));
  return b;
}

// Mixes what recursion can get wrong: a list and an integer as map keys, a byte list inside a map,
// empty containers, and lists nested several levels deep.
ChannelValue nested() {
  ChannelMap inner{{ChannelValue("k"), ChannelValue(ChannelList{1, 2.5, ChannelValue()})},
                   {ChannelValue(7), ChannelValue(ChannelBytes{1, 2, 3})},
                   {ChannelValue(ChannelList{ChannelValue("list"), true}), ChannelValue("list key")}};
  return ChannelValue(ChannelList{ChannelValue(inner), ChannelValue(ChannelList{}), ChannelValue(ChannelMap{}),
                                  ChannelValue(ChannelList{ChannelValue(ChannelList{ChannelValue(ChannelList{})})})});
}

TEST(MethodCodec, EveryValueTypeRoundTrips) {
  // Two size bytes reach only 16383 and three reach 2097151, so 70000 needs the third.
  const std::string longText(70000, 'x');  // a size that needs three bytes
  const ChannelValue cases[] = {
      ChannelValue(),
      ChannelValue(true),
      ChannelValue(false),
      ChannelValue(0),
      ChannelValue(std::int64_t{-1}),
      ChannelValue(std::numeric_limits<std::int64_t>::min()),
      ChannelValue(std::numeric_limits<std::int64_t>::max()),
      ChannelValue(0.0),
      ChannelValue(-0.0),
      ChannelValue(3.141592653589793),
      ChannelValue(std::numeric_limits<double>::infinity()),
      ChannelValue(std::numeric_limits<double>::denorm_min()),
      ChannelValue(std::numeric_limits<double>::quiet_NaN()),
      ChannelValue(""),
      ChannelValue("Quorvane · подключено 🔒"),
      ChannelValue(std::string("nul\0inside", 10)),
      ChannelValue(longText),
      ChannelValue(ChannelBytes{}),
      ChannelValue(allBytes()),
      ChannelValue(ChannelList{}),
      ChannelValue(ChannelList{ChannelValue(), 1, "two", 3.0, false}),
      ChannelValue(ChannelMap{}),
      ChannelValue(ChannelMap{{ChannelValue(), ChannelValue(1)}, {ChannelValue(2), ChannelValue()}}),
      nested(),
  };
  for (const auto& value : cases) {
    SCOPED_TRACE(value.toString());
    const ChannelBytes bytes = encodeValue(value);
    const ChannelValue back = decodeValue(bytes);
    // The NaN case passes only because ChannelValue treats NaN as equal to itself, unlike a plain
    // double.
    EXPECT_EQ(back, value);
    // Comparing the bytes again catches a difference that value equality might not show.
    EXPECT_EQ(encodeValue(back), bytes);
  }
  // Kinds stay apart: 1 is not 1.0 is not true.
  EXPECT_NE(decodeValue(encodeValue(ChannelValue(1))), ChannelValue(1.0));
  EXPECT_NE(decodeValue(encodeValue(ChannelValue(1))), ChannelValue(true));
  EXPECT_TRUE(decodeValue(encodeValue(ChannelValue(-0.0))).as<double>() == 0.0);
  // The comparison with 0.0 above holds for either sign of zero, so the sign bit needs its own
  // check.
  EXPECT_TRUE(std::signbit(decodeValue(encodeValue(ChannelValue(-0.0))).as<double>()));
}

TEST(MethodCodec, StringsMustBeUtf8BothWays) {
  // In the first string c3 announces two bytes, but 28 lacks the leading bits 10 of a continuation
  // byte.
  const std::string bad[] = {"\xc3\x28", "\xc0\xaf" /* overlong */, "\xed\xa0\x80" /* surrogate */,
                             "\xf4\x90\x80\x80" /* past U+10FFFF */, "\xe2\x82" /* cut short */};
  for (const auto& s : bad) {
    EXPECT_THROW(encodeValue(ChannelValue(s)), CodecError);
    // The encoder refuses these strings, so the message is built by hand: type byte 5, a size that
    // fits one byte because the strings are short, then the raw characters.
    ChannelBytes bytes;
    bytes.push_back(5);
    bytes.push_back(static_cast<std::uint8_t>(s.size()));
    for (char ch : s) bytes.push_back(static_cast<std::uint8_t>(ch));
    EXPECT_THROW(decodeValue(bytes), CodecError);
  }
  EXPECT_EQ(decodeValue(encodeValue(ChannelValue("\xf0\x9f\x94\x92"))), ChannelValue("🔒"));
}

TEST(MethodCodec, WireFormatIsPinned) {
  struct Case {
    ChannelValue value;
    ChannelBytes bytes;
  };
  // The integer's bytes all differ, so a swapped order shows up. The double 1.0 has the bits
  // 0x3ff0000000000000, which puts f0 3f last in little endian order.
  const Case cases[] = {
      {ChannelValue(), {0}},
      {ChannelValue(true), {1}},
      {ChannelValue(false), {2}},
      {ChannelValue(std::int64_t{0x0102030405060708}), {3, 8, 7, 6, 5, 4, 3, 2, 1}},
      {ChannelValue(1.0), {4, 0, 0, 0, 0, 0, 0, 0xf0, 0x3f}},
      {ChannelValue("hé"), {5, 3, 'h', 0xc3, 0xa9}},
      {ChannelValue(ChannelBytes{9, 8}), {6, 2, 9, 8}},
      {ChannelValue(ChannelList{true, ChannelValue()}), {7, 2, 1, 0}},
      {ChannelValue(ChannelMap{{ChannelValue(1), ChannelValue(false)}}), {8, 1, 3, 1, 0, 0, 0, 0, 0, 0, 0, 2}},
      {ChannelValue(std::string(200, 'a')), [] {
         // 200 is 0x48 in its low seven bits plus 1 above them; with the continuation bit set on
         // the first byte that gives c8 01.
         ChannelBytes b{5, 0xc8, 0x01};
         b.insert(b.end(), 200, 'a');
         return b;
       }()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.toString());
    EXPECT_EQ(encodeValue(c.value), c.bytes);
  }
}

TEST(MethodCodec, MethodCallsAndAnswersRoundTrip) {
  const MethodCall calls[] = {
      {"image", ChannelValue()},
      {"", ChannelValue()},
      {"write", ChannelValue(ChannelMap{{ChannelValue("key"), ChannelValue("k")}, {ChannelValue("value"), ChannelValue("v")}})},
      {"nested", nested()},
  };
  for (const auto& call : calls) {
    SCOPED_TRACE(call.method);
    EXPECT_EQ(decodeMethodCall(encodeMethodCall(call)), call);
  }

  // An error without a message and one with an empty message are both listed, since they must not
  // decode to the same response.
  const MethodResponse responses[] = {
      MethodResponse::success(),
      MethodResponse::success(ChannelValue(ChannelBytes{0x89, 'P', 'N', 'G'})),
      MethodResponse::success(nested()),
      MethodResponse::error("encode_failed", std::string("png")),
      MethodResponse::error("locked"),
      MethodResponse::error("", std::string(""), ChannelValue(ChannelList{1, "detail"})),
      MethodResponse::notImplemented(),
  };
  for (const auto& response : responses) {
    SCOPED_TRACE(response.toString());
    EXPECT_EQ(decodeResponse(encodeResponse(response)), response);
  }
  // "Not implemented" is the empty answer, the one a channel without handler gives.
  EXPECT_TRUE(encodeResponse(MethodResponse::notImplemented()).empty());
  EXPECT_EQ(decodeResponse({}).kind, MethodResponse::Kind::notImplemented);
}

TEST(MethodCodec, MalformedMessagesAreDecodeErrors) {
  ChannelBytes deep;
  // Each 7, 1 opens a list of one item, giving 266 levels around a null. The message is well
  // formed apart from its depth, so only the nesting limit can refuse it.
  for (int i = 0; i < kMaxValueDepth + 10; ++i) deep.insert(deep.end(), {7, 1});
  deep.push_back(0);

  struct Case {
    const char* name;
    ChannelBytes bytes;
  };
  // Neighbouring cases fail at different checks. The 4 GiB length is a valid size and is refused
  // against the bytes left, the one ending in 1f is refused as a size, and the endless one stops
  // after five bytes. In the map, count 1 passes and the null key is read, then the value is
  // missing.
  const Case values[] = {
      {"empty", {}},
      {"unknown type byte", {9}},
      {"type byte 255", {255}},
      {"int cut short", {3, 1, 2, 3}},
      {"double cut short", {4, 0, 0}},
      {"string longer than the message", {5, 10, 'a'}},
      {"byte list with a 4 GiB length", {6, 0xff, 0xff, 0xff, 0xff, 0x0f}},
      {"size beyond 32 bits", {6, 0xff, 0xff, 0xff, 0xff, 0x1f}},
      {"size that never ends", {6, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80}},
      {"list counting more items than bytes", {7, 0xff, 0xff, 0xff, 0xff, 0x0f, 0}},
      {"map missing its value", {8, 1, 0}},
      {"string that is not UTF-8", {5, 2, 0xc3, 0x28}},
      {"bytes after the value", {0, 0}},
      {"nesting too deep", deep},
  };
  for (const auto& c : values) {
    SCOPED_TRACE(c.name);
    EXPECT_THROW(decodeValue(c.bytes), CodecError);
  }

  // The name case is an integer followed by a null argument, complete in every other respect, so
  // it reaches the type check instead of ending early.
  const Case calls[] = {
      {"empty call", {}},
      {"name is not a string", {3, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"arguments missing", {5, 1, 'a'}},
      {"bytes after the arguments", {5, 1, 'a', 0, 0}},
  };
  for (const auto& c : calls) {
    SCOPED_TRACE(c.name);
    EXPECT_THROW(decodeMethodCall(c.bytes), CodecError);
  }

  // The two wrong-type errors likewise carry all three values, which leaves the type of the code
  // or message as the sole reason to throw.
  const Case answers[] = {
      {"unknown answer kind", {2, 0}},
      {"success without value", {0}},
      {"error code not a string", {1, 0, 0, 0}},
      {"error message not a string", {1, 5, 1, 'e', 3, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"error without details", {1, 5, 1, 'e', 0}},
  };
  for (const auto& c : answers) {
    SCOPED_TRACE(c.name);
    EXPECT_THROW(decodeResponse(c.bytes), CodecError);
  }

  // Every proper prefix of a well-formed message is truncated, hence an error.
  const ChannelBytes whole = encodeMethodCall({"nested", nested()});
  // Starts with the empty prefix and stops one byte short of the whole message, which would
  // decode.
  for (std::size_t n = 0; n < whole.size(); ++n) {
    EXPECT_THROW(decodeMethodCall(ChannelBytes(whole.begin(), whole.begin() + n)), CodecError) << n;
  }
}

// Random and mutated input either decodes or fails with CodecError; nothing else.
TEST(MethodCodec, RandomBytesNeverCrashTheDecoder) {
  // The fixed seed repeats the same inputs on every run, so a failure can be reproduced.
  std::mt19937 random(20261219);
  const ChannelBytes seed = encodeMethodCall({"nested", nested()});
  // An exception other than CodecError escapes these handlers and fails the test.
  auto tryAll = [](const ChannelBytes& bytes) {
    try {
      const ChannelValue v = decodeValue(bytes);
      // Values are compared here, not bytes: accepted input may use a padded size or repeat a map
      // key, and encoding it again then gives different bytes.
      EXPECT_EQ(decodeValue(encodeValue(v)), v);
    } catch (const CodecError&) {
      // Allowed: the bytes are not a value.
    }
    try {
      decodeMethodCall(bytes);
    } catch (const CodecError&) {
      // Allowed: the bytes are not a call.
    }
    try {
      decodeResponse(bytes);
    } catch (const CodecError&) {
      // Allowed: the bytes are not a response.
    }
  };
  for (int i = 0; i < 20000; ++i) {
    ChannelBytes bytes;
    // Even rounds use up to 63 random bytes. Odd rounds overwrite one to four bytes of a valid
    // call, which gets past the first checks more often than pure noise.
    if (i % 2 == 0) {
      bytes.resize(random() % 64);
      // Mostly small bytes, so type bytes and short sizes come up often.
      for (auto& b : bytes) b = static_cast<std::uint8_t>(random() % 4 == 0 ? random() : random() % 10);
    } else {
      bytes = seed;
      for (int flips = 1 + random() % 4; flips > 0; --flips) bytes[random() % bytes.size()] = static_cast<std::uint8_t>(random());
    }
    ASSERT_NO_FATAL_FAILURE(tryAll(bytes));
  }
}

TEST(ChannelValue, MapKeysAreAnyValueAndFindReadsStringKeys) {
  ChannelMap map{{ChannelValue("url"), ChannelValue("https://example.org")},
                 {ChannelValue(1), ChannelValue("one")},
                 {ChannelValue(std::numeric_limits<double>::quiet_NaN()), ChannelValue("nan")}};
  const ChannelValue value(map);
  // Fatal on failure, because the next line dereferences the pointer.
  ASSERT_NE(value.find("url"), nullptr);
  EXPECT_EQ(value.find("url")->as<std::string>(), "https://example.org");
  EXPECT_EQ(value.find("missing"), nullptr);
  // A value that is not a map gives null as well, so callers need no type check first.
  EXPECT_EQ(ChannelValue("not a map").find("url"), nullptr);
  // A NaN key finds itself, so a decoded map keeps every entry.
  EXPECT_EQ(map.count(ChannelValue(std::numeric_limits<double>::quiet_NaN())), 1u);
  // The decoder inserts by key, so all three entries survive only if their keys remain distinct.
  EXPECT_EQ(decodeValue(encodeValue(value)).as<ChannelMap>().size(), 3u);
}

}  // namespace
}  // namespace qv::engine
