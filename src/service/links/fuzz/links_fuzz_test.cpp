// Randomised links for their readers: mutations of links of every form under a fixed seed and a
// fixed number of rounds. No reader may throw, and what the guest link check accepts must be an
// https link of the service's hosts made of text.

#include "service/links/fuzz/links_fuzz_entry.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace qv {
namespace {

const std::vector<std::string> kSeeds{
    "quorvane://add?url=https%3A%2F%2Fsub.quorvane.com%2Fsub%2Fabc",
    "quorvane://add/https://quorvane.com/sub/road-2",
    "quorvane://add/https%3A%2F%2Fqvsub.net%2Fs%2F1",
    "quorvane://add?url=quorvane.com/s/plain&x=1",
    "quorvane://share/INVITE-7",
    "https://my.quorvane.com/share/CODE9?ref=1",
    "/share/CODE",
    "quorvane://payment-complete?status=success",
};

class LinkMutator {
 public:
  explicit LinkMutator(std::uint32_t seed) : rng_(seed) {}

  std::string mutate(std::string text) {
    const int steps = 1 + pick(4);
    for (int s = 0; s < steps; ++s) {
      switch (pick(6)) {
        case 0:
          if (!text.empty()) text[pick(static_cast<int>(text.size()))] = static_cast<char>(pick(256));
          break;
        case 1: {
          static const std::vector<std::string> tokens = {
              "%00", "%FF", "%2F", "%3A", "%", "%zz", std::string(1, '\0'), "\xff\xfe", "\xc3", "\uFFFD", "://",
              "@",   "?",   "#",   "&url=", "+",  " ",  "\t", "..", "[::1]", "quorvane.com", "evil.test", "http://"};
          text.insert(text.empty() ? 0 : pick(static_cast<int>(text.size()) + 1), tokens[pick(static_cast<int>(tokens.size()))]);
          break;
        }
        case 2:
          if (!text.empty()) text.erase(pick(static_cast<int>(text.size())), 1 + pick(8));
          break;
        case 3:
          text = kSeeds[pick(static_cast<int>(kSeeds.size()))].substr(0, 1 + pick(40)) + text.substr(text.size() / 2);
          break;
        case 4:
          if (!text.empty()) text.resize(pick(static_cast<int>(text.size())));
          break;
        default: {
          const auto at = text.empty() ? 0 : pick(static_cast<int>(text.size()));
          text.insert(at, text.substr(at, 1 + pick(16)));
          break;
        }
      }
    }
    return text;
  }

 private:
  int pick(int bound) { return bound <= 0 ? 0 : std::uniform_int_distribution<int>(0, bound - 1)(rng_); }
  std::mt19937 rng_;
};

TEST(LinksFuzz, MutatedLinksNeverBreakTheReadersOrPassTheCheckWhenTheyShouldNot) {
  LinkMutator mutator(20261228);
  int addLinks = 0;
  int accepted = 0;
  constexpr int kRounds = 20000;
  for (int round = 0; round < kRounds; ++round) {
    const auto text = mutator.mutate(kSeeds[round % kSeeds.size()]);
    const auto outcome = checkLinkText(text);
    ASSERT_TRUE(outcome.problem.empty()) << "round " << round << ": " << outcome.problem << "\nlink: " << text;
    addLinks += outcome.addLink;
    accepted += outcome.accepted;
  }
  // The mutations must still reach the check and get through it, or the test proves nothing.
  EXPECT_GT(addLinks, 2000);
  EXPECT_GT(accepted, 500);
}

}  // namespace
}  // namespace qv
