// Randomised release manifests: mutations of real-looking bodies under a fixed seed and a fixed
// number of rounds. A body is a release or a read error, never a crash, and its notes as shown
// stay within their limits.

#include "desktop/updater/fuzz/release_manifest_fuzz_entry.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace qv {
namespace {

// The bodies cover a full manifest, one with notes as plain text and a number for its date, one
// with nulls and oversized notes, an array in place of an object, and an empty object.
std::vector<std::string> seeds() {
  std::string longNotes;
  // The doubled backslash leaves a JSON escape in the body, so the 400 lines stay inside one valid
  // JSON string.
  for (int i = 0; i < 400; ++i) longNotes += "- Fixed issue " + std::to_string(i) + " в туннеле\\n";
  return {
      R"({"version":"1.5.0","build_number":150,"installer_url":"https://dl.quorvane.example/linux","size_bytes":48234496,
          "released_at":"2026-03-05T12:00:00Z","mandatory":false,"install_mode":"self","sha256":"ab",
          "release_notes":{"en":"- Faster start\n-\n* Fewer reconnects\nThanks!","ru":"- Быстрее\nСпасибо"}})",
      R"({"version":"2.0.0","build_number":200,"mandatory":true,"min_supported_build":190,"platform":"linux",
          "release_notes":"text","released_at":5})",
      R"({"version":null,"build_number":null,"release_notes":{"en":")" + longNotes + R"("}})",
      R"([1,2,3])",
      R"({})",
  };
}

// Works on bytes without regard for JSON or UTF-8, so its output may be broken in either way. The
// generator's state runs on from call to call, so a body depends on the mutations made before it.
class ManifestMutator {
 public:
  explicit ManifestMutator(std::uint32_t seed) : rng_(seed) {}

  std::string mutate(std::string text, const std::vector<std::string>& others) {
    // pick(4) gives 0 to 3, so a body gets one to four edits, each applied to the result of the
    // last.
    const int steps = 1 + pick(4);
    for (int s = 0; s < steps; ++s) {
      switch (pick(6)) {
        case 0:
          // The new byte is ASCII, but it may replace one byte inside a longer UTF-8 character and
          // leave the rest invalid.
          if (!text.empty()) text[pick(static_cast<int>(text.size()))] = static_cast<char>(pick(128));
          break;
        case 1: {
          static const std::vector<std::string> tokens = {
              "null", "true", "-1", "1e400", "99999999999999999999", "\"\"", "[]", "{}", "\\u0000", "\\uD800",
              "\\n", "\\n- ", "\\n* ", "•", ",", ":", "\"version\":", "\"build_number\":", std::string(3000, 'x')};
          // The extra one in the bound lets a token also land after the last byte.
          text.insert(text.empty() ? 0 : pick(static_cast<int>(text.size()) + 1), tokens[pick(static_cast<int>(tokens.size()))]);
          break;
        }
        case 2:
          // The start is always inside the text, and erase stops at its end when fewer than the
          // chosen 1 to 12 bytes remain.
          if (!text.empty()) text.erase(pick(static_cast<int>(text.size())), 1 + pick(12));
          break;
        case 3: {
          const auto& other = others[pick(static_cast<int>(others.size()))];
          // Joins the head of this body to the tail of another, which may be the same seed.
          text = text.substr(0, text.empty() ? 0 : pick(static_cast<int>(text.size()))) +
                 other.substr(other.empty() ? 0 : pick(static_cast<int>(other.size())));
          break;
        }
        case 4: {
          // A key's value swapped for another kind of value.
          const auto colon = text.find(':', text.empty() ? 0 : pick(static_cast<int>(text.size())));
          if (colon != std::string::npos) text.insert(colon + 1, pick(2) ? "[" : "{\"en\":1},");
          break;
        }
        default: {
          const auto at = text.empty() ? 0 : pick(static_cast<int>(text.size()));
          // substr makes a copy first, so inserting a piece of the text into itself is well
          // defined.
          text.insert(at, text.substr(at, 1 + pick(60)));
          break;
        }
      }
    }
    return text;
  }

 private:
  // The distribution includes both ends, hence bound - 1; a bound of zero or less gives 0 instead
  // of an invalid range.
  int pick(int bound) { return bound <= 0 ? 0 : std::uniform_int_distribution<int>(0, bound - 1)(rng_); }
  std::mt19937 rng_;
};

TEST(ReleaseManifestFuzz, MutatedManifestsAreReleasesOrReadErrorsAndShowBoundedNotes) {
  const auto corpus = seeds();
  // The untouched bodies go first, so a failure here points at the reader or the notes and not at
  // a mutation.
  for (const auto& body : corpus) EXPECT_TRUE(checkReleaseManifest(body).problem.empty()) << body;
  ManifestMutator mutator(20261228);
  int read = 0;
  constexpr int kRounds = 5000;
  for (int round = 0; round < kRounds; ++round) {
    // Each round starts from a clean seed, so damage does not pile up; over 5000 rounds each of
    // the five seeds is the base 1000 times.
    const auto body = mutator.mutate(corpus[round % corpus.size()], corpus);
    const auto outcome = checkReleaseManifest(body);
    ASSERT_TRUE(outcome.problem.empty()) << "round " << round << ": " << outcome.problem << "\nbody: " << body.substr(0, 400);
    read += outcome.read;
  }
  // The mutations must still reach the reader, or the test proves nothing.
  EXPECT_GT(read, 500);
}

}  // namespace
}  // namespace qv
