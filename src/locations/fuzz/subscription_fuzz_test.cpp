// Randomised bodies for both subscription parsers: mutations of the fixture bodies under a fixed
// seed and a fixed number of rounds. Every body must parse without throwing, every row must be
// dialable as written, and every row must survive the cache document unchanged.

#include "locations/fuzz/subscription_body_fuzz_entry.h"
#include "qv_build_paths.h"

#include "locations/model/location_list_document.h"
#include "locations/subscription_body.h"
#include "platform/crypto/crypto.h"
#include "platform/json/json.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>

namespace qv {
namespace {

// Binary mode keeps line ends and odd bytes as they are on disk. A file that cannot be opened
// gives an empty text, which `corpus` turns into a test failure.
std::string fixture(const std::string& name) {
  std::ifstream in(fmt::format("{}/src/locations/testdata/{}", QV_SOURCE_DIR, name), std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

// The order is part of the test: rounds choose their starting body by index, so adding or moving
// an entry changes the mutated bodies that follow.
std::vector<std::string> corpus() {
  std::vector<std::string> out;
  for (const char* name : {"links_plain.txt", "links_base64.txt", "links_urlsafe.txt", "links_mixed.txt",
                           "xray_array.json", "xray_single.json", "hysteria2.json"}) {
    out.emplace_back(fixture(name));
    EXPECT_FALSE(out.back().empty()) << name;
  }
  // `extra` and `finalmask` hold JSON written inside strings, so mutations of this body can also
  // damage the inner documents.
  static constexpr std::string_view kXhttpTexts = R"({"outbounds":[{"protocol":"vless","settings":{"vnext":[{"address":"a.example","port":443,
      "users":[{"id":"u"}]}]},"streamSettings":{"network":"xhttp","xhttpSettings":{"extra":"{\"path\":\"/e\"}"},
      "finalmask":"{\"tcp\":[{\"type\":\"fragment\",\"settings\":{\"packets\":\"tlshello\",\"length\":\"1-5\"}}]}"}}]})";
  out.emplace_back(kXhttpTexts);
  return out;
}

// Damages a text by a random chain of edits. All choices are drawn from the one generator, so an
// additional draw anywhere shifts every later choice.
class Mutator {
 public:
  explicit Mutator(std::uint32_t seed) : rng_(seed) {}

  // Makes one to six edits, each on the result of the one before, so a body can be nested, encoded
  // and then cut. Any edit may therefore meet an empty text. `others` must hold at least one text,
  // because an element of it is read even when `pick` gets a bound of 0.
  std::string mutate(std::string text, const std::vector<std::string>& others) {
    const int steps = 1 + pick(6);
    for (int s = 0; s < steps; ++s) {
      switch (pick(9)) {
        case 0: flipByte(text); break;
        case 1: insertToken(text); break;
        case 2: eraseRange(text); break;
        case 3: duplicateRange(text); break;
        case 4: text = splice(text, others[pick(static_cast<int>(others.size()))]); break;
        case 5: text.resize(text.empty() ? 0 : pick(static_cast<int>(text.size()))); break;
        // The new length is at most size - 1, so a non-empty text loses at least one byte.
        case 6: text = nest(text); break;
        case 7: repeatLine(text); break;
        default: text = encode(text); break;
      }
    }
    return text;
  }

 private:
  // Gives 0..bound - 1. A bound of 0 would ask the distribution for the invalid range 0..-1, so it
  // gives 0 without drawing.
  int pick(int bound) { return bound <= 0 ? 0 : std::uniform_int_distribution<int>(0, bound - 1)(rng_); }

  void flipByte(std::string& text) {
    if (text.empty()) return;
    text[pick(static_cast<int>(text.size()))] = static_cast<char>(pick(256));
  }
  void insertToken(std::string& text) {
    // The tokens aim at separators, escapes, number limits and depth: `1e400` is beyond a double,
    // and the twenty nines are beyond 64 bits. The zero byte needs the count constructor, since a
    // literal would end at it and give an empty token.
    static const std::vector<std::string> tokens = {
        "%",  "%E0%A4", "%FF", std::string(1, '\0'), "\x7F", "\xC3", "\xED\xA0\x80", "[",   "{",     "}",     "]", "\"", ",",
        ":",  "\\",     "@",   "#",    "?",    "&",    "=",            "://", "vless", "1e400", "-0", "99999999999999999999",
        "\n", "\r",     "\t",  " ",    "[::",  "]:",   "null",         "true", std::string(300, '['), std::string(5000, 'a')};
    const auto& token = tokens[pick(static_cast<int>(tokens.size()))];
    // The added 1 lets the token land after the last byte as well.
    text.insert(text.empty() ? 0 : pick(static_cast<int>(text.size()) + 1), token);
  }
  void eraseRange(std::string& text) {
    if (text.empty()) return;
    const auto at = pick(static_cast<int>(text.size()));
    text.erase(at, 1 + pick(64));
  }
  // The piece is a copy, so inserting it cannot disturb its own source. `substr` shortens it when
  // fewer bytes are left than were drawn.
  void duplicateRange(std::string& text) {
    if (text.empty()) return;
    const auto at = pick(static_cast<int>(text.size()));
    const auto piece = text.substr(at, 1 + pick(200));
    text.insert(pick(static_cast<int>(text.size()) + 1), piece);
  }
  // Joins a head of `a` to a tail of `b`. The head stops before the last byte of `a`, and the tail
  // of a non-empty `b` keeps at least one byte.
  std::string splice(const std::string& a, const std::string& b) {
    return a.substr(0, a.empty() ? 0 : pick(static_cast<int>(a.size()))) +
           b.substr(b.empty() ? 0 : pick(static_cast<int>(b.size())));
  }
  // Valid JSON stays valid inside the brackets, so this edit leads to deeper and repeated
  // structures and not just to syntax errors.
  std::string nest(const std::string& text) { return pick(2) ? "[" + text + "]" : "[" + text + "," + text + "]"; }
  // Puts 1 to 40 copies of the first line in front. A text without a line break counts as one
  // line, so it can grow to 41 times its size.
  void repeatLine(std::string& text) {
    const auto end = text.find('\n');
    const auto line = text.substr(0, end == std::string::npos ? text.size() : end + 1);
    const int times = 1 + pick(40);
    std::string many;
    for (int i = 0; i < times; ++i) many += line;
    text = many + text;
  }
  // Encodes the whole text, so later edits in the same chain damage the base64 form instead of the
  // body inside it.
  std::string encode(const std::string& text) {
    const auto bytes = crypto::ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    return crypto::base64Encode(bytes, pick(2) ? crypto::Base64Alphabet::url : crypto::Base64Alphabet::standard,
                                pick(2) == 0);
  }

  // A seed repeats its bodies within one build. The mapping done by `uniform_int_distribution` is
  // left to the standard library, so another library can give other bodies and other totals.
  std::mt19937 rng_;
};

TEST(SubscriptionFuzz, MutatedBodiesNeverBreakTheParsers) {
  const auto seeds = corpus();
  Mutator mutator(20261219);
  std::size_t rows = 0;
  std::size_t issues = 0;
  constexpr int kRounds = 3000;
  // The eight seeds take turns, 375 rounds each. The generator runs on from round to round, so
  // repeating a failed round means running all the rounds before it, or using the printed body if
  // it fits in 400 bytes.
  for (int round = 0; round < kRounds; ++round) {
    const auto body = mutator.mutate(seeds[round % seeds.size()], seeds);
    const auto outcome = checkSubscriptionBody(body);
    ASSERT_TRUE(outcome.problem.empty()) << "round " << round << ": " << outcome.problem << "\nbody: "
                                         << body.substr(0, 400);
    rows += outcome.rows;
    issues += outcome.issues;
  }
  // The mutations must still reach the readers, or the test proves nothing.
  EXPECT_GT(rows, 1000u);
  EXPECT_GT(issues, 100u);
}

TEST(SubscriptionFuzz, DamagedCacheDocumentsFailOnlyWithReadErrors) {
  std::vector<std::string> documents;
  for (const auto& body : corpus()) {
    const auto rows = parseSubscriptionBody(body).entries;
    // Only bodies with rows become documents, so each starting document is a full one before it is
    // damaged.
    if (!rows.empty()) documents.push_back(encodeLocationListDocument(uniqueLocationNames(rows), 1767225600000));
  }
  ASSERT_FALSE(documents.empty());
  Mutator mutator(7);
  int decodedCount = 0;
  for (int round = 0; round < 2000; ++round) {
    const auto text = mutator.mutate(documents[round % documents.size()], documents);
    const auto value = json::tryParseOrdered(text);
    // Text that is no longer JSON never reaches the decoder and says nothing about it. The count
    // at the end makes sure that enough rounds get past this point.
    if (!value) continue;
    // Handlers are tried in order, so the two permitted errors must stay above the general one,
    // which fails the test.
    try {
      if (const auto pulled = decodeLocationListDocument(*value)) {
        ++decodedCount;
        // A document without rows has to decode to nothing, not to an empty list.
        ASSERT_FALSE(pulled->entries.empty());
        EXPECT_TRUE(pulled->fromCache);
      }
    } catch (const json::JsonTypeError&) {
      // A refusal of the document's shape: allowed.
    } catch (const json::JsonRangeError&) {
      // A number out of range: allowed.
    } catch (const std::exception& error) {
      FAIL() << "round " << round << ": " << error.what() << "\n" << text.substr(0, 400);
    }
  }
  EXPECT_GT(decodedCount, 30);
}

}  // namespace
}  // namespace qv
