// The rules of a report's way out: byte cuts, the fitting into one message, the service's
// refusals, the removal of subscription links and the saved report's text within its size.

#include "features/diagnostics/report/delivery_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/text/text.h"
#include "service/errors/api_error.h"

namespace qv {
namespace {

TEST(DeliveryRulesTest, AByteCutNeverSplitsACharacter) {
  struct Case {
    std::string text;
    std::size_t limit;
    std::string cut;
  };
  for (const Case& c : std::vector<Case>{{"abcdef", 4, "abcd"},
                                         {"abc", 10, "abc"},
                                         {"abc", 0, ""},
                                         {"яблоко", 5, "яб"},     // two bytes each
                                         {"a😀b", 4, "a"},        // the emoji takes four
                                         {"a😀b", 5, "a😀"},
                                         {"€uro", 2, ""}}) {      // three bytes
    EXPECT_EQ(cutToUtf8Bytes(c.text, c.limit), c.cut) << c.text << " " << c.limit;
  }
}

// `count` units of "x" around what the case puts at the cut.
std::string xs(std::size_t count) { return std::string(count, 'x'); }

TEST(DeliveryRulesTest, AMessageKeepsItsHeadAndTailAroundTheMarkerWithoutSplittingAPair) {
  EXPECT_EQ(text::utf16Length(kMessageTrimMarker), 62u);
  const std::string whole = xs(4500);
  EXPECT_EQ(trimDiagnosticsForMessage(whole), whole);

  const std::string head = std::string(700, 'h');
  const std::string tail = std::string(3738, 't');
  const std::string over = head + std::string(63, 'm') + tail;  // 4501 units
  EXPECT_TRUE(trimDiagnosticsForMessage(over) == head + std::string(kMessageTrimMarker) + tail);
  EXPECT_EQ(text::utf16Length(trimDiagnosticsForMessage(over)), 4500u);

  // The 700th unit is the first half of an emoji: the head keeps 699 units.
  const std::string emojiAtHead = std::string(699, 'h') + "😀" + xs(5000);
  const std::string cutHead = trimDiagnosticsForMessage(emojiAtHead);
  EXPECT_TRUE(cutHead.starts_with(std::string(699, 'h') + std::string(kMessageTrimMarker))) << cutHead.substr(0, 720);
  // The tail's first unit would be the second half of an emoji: it is dropped.
  const std::string emojiAtTail = xs(5000) + "😀" + std::string(3737, 't');
  const std::string cutTail = trimDiagnosticsForMessage(emojiAtTail);
  EXPECT_TRUE(cutTail.ends_with(std::string(kMessageTrimMarker) + std::string(3737, 't')));
  EXPECT_TRUE(text::isValidUtf8(cutHead) && text::isValidUtf8(cutTail));
  // A pair wholly inside the tail stays.
  const std::string pairInTail = xs(5000) + "😀" + std::string(3736, 't');
  EXPECT_TRUE(trimDiagnosticsForMessage(pairInTail).ends_with("😀" + std::string(3736, 't')));
}

std::exception_ptr refusal(int status, const std::string& message) {
  return std::make_exception_ptr(ApiException(message, status, status >= 500 ? ApiErrorKind::server : ApiErrorKind::client));
}

TEST(DeliveryRulesTest, RefusalsOfTheFileByStatusAndTrimmedCode) {
  struct Case {
    std::exception_ptr error;
    bool tooLarge;
    bool rejected;
  };
  const std::vector<Case> cases{
      {refusal(413, ""), true, true},
      {refusal(413, "anything"), true, true},
      {refusal(400, " file_too_large\n"), true, true},
      {refusal(400, "invalid_file_type"), false, true},
      {refusal(400, "invalid_file_content"), false, true},
      {refusal(400, " no_file "), false, true},
      {refusal(400, "Invalid_file_type"), false, false},
      {refusal(400, "other"), false, false},
      {refusal(422, "invalid_file_type"), false, false},
      {refusal(500, "file_too_large"), false, false},
      {refusal(403, "support_banned"), false, false},
      {std::make_exception_ptr(std::runtime_error("file_too_large")), false, false},
      {nullptr, false, false},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(isFileTooLarge(cases[i].error), cases[i].tooLarge) << i;
    EXPECT_EQ(isAttachmentRejected(cases[i].error), cases[i].rejected) << i;
  }
}

TEST(DeliveryRulesTest, AGuestLinkIsGoneInEveryFormAndItsLongPartsButShortPartsStay) {
  const std::string link = "https://sub.example.net/api/v1/client/subscribe?token=8f3a9c2d7e&flag=1&name=abc";
  const auto variants = guestLinkVariants(link);
  EXPECT_EQ(variants, (std::vector<std::string>{link, "https://sub.example.net/api/v1/client/subscribe",
                                                "sub.example.net/api/v1/client/subscribe", "api", "v1", "client",
                                                "subscribe", "8f3a9c2d7e", "1", "abc"}));
  struct Case {
    std::string text;
    std::string redacted;
  };
  const std::vector<Case> cases{
      {"link " + link + " end", "link <guest-link> end"},
      {"GET https://sub.example.net/api/v1/client/subscribe?x=2", "GET <guest-link>?x=2"},
      {"host sub.example.net/api/v1/client/subscribe failed", "host <guest-link> failed"},
      {"token=8f3a9c2d7e seen", "token=<guest-link> seen"},
      {"segment subscribe and client stay", "segment <guest-link> and client stay"},  // 9 and 6 characters
      {"abc 1 v1 api", "abc 1 v1 api"},
      {"nothing here", "nothing here"},
  };
  for (const Case& c : cases) EXPECT_EQ(redactGuestLinks(c.text, variants), c.redacted) << c.text;
  // Not a URI with a host: the link alone.
  EXPECT_EQ(guestLinkVariants("not a link at all"), (std::vector<std::string>{"not a link at all"}));
  // Variants are trimmed, and the longest goes first, so a part never splits a whole link.
  EXPECT_EQ(redactGuestLinks("a abcdefgh-abcdefghij b", {" abcdefgh ", "abcdefgh-abcdefghij"}), "a <guest-link> b");
}

TEST(DeliveryRulesTest, TheSavedReportFitsWithItsPreambleAndShrinksItsBudget) {
  const std::vector<std::string> variants{"https://sub.example.net/s/secret-token"};
  std::vector<std::size_t> budgets;
  // A rendering that overshoots its budget by 10,000 bytes until it is given 900,000 or less.
  const auto render = [&](std::size_t budget) {
    budgets.push_back(budget);
    return std::string(budget > 900'000 ? budget + 10'000 : budget, 'r');
  };
  const std::string text = renderSavedReport("Self-test: healthy\nlink=https://sub.example.net/s/secret-token\n", render, variants);
  const std::string preamble = "Self-test: healthy\nlink=<guest-link>\n\n\n";
  ASSERT_TRUE(text.starts_with(preamble)) << text.substr(0, 80);
  EXPECT_LE(text.size(), kSavedReportLimit);
  ASSERT_GE(budgets.size(), 2u);
  EXPECT_EQ(budgets[0], kSavedReportLimit - preamble.size());
  EXPECT_EQ(budgets[1], budgets[0] - (budgets[0] + 10'000 + preamble.size() - kSavedReportLimit) - 4096);

  // Without a summary the report alone; a report that never fits is cut after four passes.
  budgets.clear();
  const std::string cut = renderSavedReport(std::nullopt, [&](std::size_t budget) {
    budgets.push_back(budget);
    return std::string(2'000'000, 'z');
  }, {});
  EXPECT_EQ(budgets.size(), 4u);
  EXPECT_EQ(budgets.back(), kSavedReportLeastBudget);
  EXPECT_EQ(cut, std::string(kSavedReportLimit, 'z'));

  // A summary above 256,000 bytes is cut and marked before the report.
  std::string lines;
  while (lines.size() < 300'000) lines += "row ok\n";
  const std::string big = renderSavedReport(lines, [](std::size_t) { return std::string("REPORT"); }, {});
  EXPECT_TRUE(big == lines.substr(0, kPreambleCutTo) + "\n[... preamble cut ...]\n\nREPORT") << big.substr(big.size() - 60);
}

}  // namespace
}  // namespace qv
