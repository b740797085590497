// What the bonus amount field keeps of what is typed, and how its text is judged against the
// bonus balance.
#include <gtest/gtest.h>

#include <string>

#include "features/account/bonuses/bonus_amount.h"

namespace qv {
namespace {

TEST(BonusAmount, AnEditKeepsOnlyItsLeadingAmount) {
  struct Case {
    const char* typed;
    const char* kept;
  };
  const Case cases[] = {
      {"12,5", "12,5"},      {"12.345", "12.34"},   {"12345678", "1234567"}, {"1a", "1"},   {",", ","},
      {",5", ",5"},          {"1.2.3", "1.2"},      {"1,,2", "1,"},          {"-5", ""},    {"+5", ""},
      {" 5", ""},            {"5 ", "5"},           {"1e6", "1"},            {"0x10", "0"}, {"", ""},
      {"1234567.891", "1234567.89"}, {"١٢", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(bonusAmountPrefix(c.typed), c.kept) << c.typed;
}

TEST(BonusAmount, TheBalanceTestComesFirstThenTheMinimum) {
  using V = BonusAmountVerdict;
  struct Case {
    const char* text;
    double balance;
    V verdict;
  };
  const Case cases[] = {
      {"", 5, V::none},          {",", 5, V::none},         {"6", 5, V::insufficient}, {"0.5", 5, V::belowMinimum},
      {",5", 5, V::belowMinimum}, {"1", 5, V::valid},         {"5", 5, V::valid},       {"5.01", 5, V::insufficient},
      {"0.99", 0.5, V::insufficient}, {"0.5", 0.5, V::belowMinimum},
      // Whole kopecks: what "All" puts in the field is never more than the balance.
      {"150.10", 150.1, V::valid}, {"0.29", 0.29, V::belowMinimum}, {"1.15", 1.15, V::valid},
      {"1e6", 2000000, V::none},   {"inf", 5, V::none},
  };
  for (const auto& c : cases) EXPECT_EQ(checkBonusAmount(c.text, c.balance).verdict, c.verdict) << c.text << " of " << c.balance;
  EXPECT_EQ(checkBonusAmount("12,5", 100).amount, 12.5);
}

}  // namespace
}  // namespace qv
