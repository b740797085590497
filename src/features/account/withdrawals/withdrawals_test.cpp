// The withdrawal rules the request sheet and the bonuses screen stand on: statuses by name,
// the typed bank names the service takes, a method's subtitle, the commission query's amount.
#include <gtest/gtest.h>

#include <string>

#include "features/account/withdrawals/withdrawals_api.h"
#include "service/errors/api_error.h"
#include "shell/l10n/formatters.h"

namespace qv {
namespace {

TEST(Withdrawals, StatusesAreReadByTheirExactNames) {
  EXPECT_EQ(parseWithdrawalStatus("pending"), WithdrawalStatus::pending);
  EXPECT_EQ(parseWithdrawalStatus("processing"), WithdrawalStatus::processing);
  EXPECT_EQ(parseWithdrawalStatus("completed"), WithdrawalStatus::completed);
  EXPECT_EQ(parseWithdrawalStatus("rejected"), WithdrawalStatus::rejected);
  EXPECT_EQ(parseWithdrawalStatus("cancelled"), WithdrawalStatus::cancelled);
  // Neither case nor surrounding space is forgiven, and the one-l spelling "canceled" is a
  // different name.
  for (const char* other : {"on_hold", "Pending", " pending", "canceled", ""}) {
    EXPECT_EQ(parseWithdrawalStatus(other), WithdrawalStatus::unknown) << other;
  }
}

TEST(Withdrawals, BankNames) {
  // The name is a std::string so that the table can hold the generated names of 50 and 51 letters,
  // the two sides of the upper limit.
  struct Case {
    std::string name;
    bool valid;
  };
  // The names with a tab, U+00A0, U+2028 and U+200B are long enough and have letters, so only the
  // space and hidden-character patterns can reject them. "--" is the reverse: long enough with
  // nothing forbidden, but without a letter or digit.
  const Case cases[] = {
      {"Ак Барс", true},
      {"42", true},
      {"  Точка  ", true},
      {"Б", false},
      {"Банк (новый)", false},
      {"Банк)", false},
      {"Ак\tБарс", false},
      {"Ак\u00A0Барс", false},
      {"Ак\u2028Барс", false},
      {"Ак\u200BБарс", false},
      {std::string(51, 'a'), false},
      {std::string(50, 'a'), true},
      {"--", false},
      {"   ", false},
      {"", false},
      // Counted in UTF-16 units: an emoji is two of them.
      {"\U0001F3E6", false},
      {"a\U0001F3E6", true},
  };
  for (const auto& c : cases) EXPECT_EQ(isValidBankName(c.name), c.valid) << c.name;
}

TEST(Withdrawals, AMethodsSubtitleNamesItsMinimumAndFee) {
  WithdrawalMethod m;
  m.minAmount = 500;
  m.commissionPercentage = 2.5;
  m.commissionFixed = 50;
  // The number format is process-wide state, so it is switched together with the language argument
  // before each change of language. That is what turns 2.50 into 2,50.
  setUiIsEnglish(true);
  EXPECT_EQ(methodSubtitle(m, AppLanguage::en), "from 500 ₽ · fee 2.50% + 50 ₽");
  setUiIsEnglish(false);
  EXPECT_EQ(methodSubtitle(m, AppLanguage::ru), "от 500 ₽ · комиссия 2,50% + 50 ₽");
  // With the percentage at zero its part goes, and the plus sign with it.
  m.commissionPercentage = 0;
  EXPECT_EQ(methodSubtitle(m, AppLanguage::ru), "от 500 ₽ · комиссия 50 ₽");
  setUiIsEnglish(true);
  m.commissionFixed = 0;
  EXPECT_EQ(methodSubtitle(m, AppLanguage::en), "from 500 ₽ · no fee");
  // A whole percentage is written without decimals, unlike 2.5, which gets two.
  m.commissionPercentage = 3;
  EXPECT_EQ(methodSubtitle(m, AppLanguage::en), "from 500 ₽ · fee 3%");
}

TEST(Withdrawals, TheCommissionQueryWritesWholeAmountsWithATenth) {
  EXPECT_EQ(commissionAmountText(100), "100.0");
  EXPECT_EQ(commissionAmountText(12.5), "12.5");
  // A fixed single decimal would round this amount to 0.1 or 0.0, so fractions must take the other
  // branch.
  EXPECT_EQ(commissionAmountText(0.05), "0.05");
}

// Type and text both have to match: the same words in a server error or a plain runtime_error are
// not this refusal, and neither is a client error in other letter case.
TEST(Withdrawals, AnOpenRequestIsTheServicesRefusalOfThatName) {
  EXPECT_TRUE(isActiveRequestExistsError(ApiClientException("Active request exists", 400)));
  EXPECT_TRUE(isActiveRequestExistsError(ApiClientException("Error: Active request exists for user", 409)));
  EXPECT_FALSE(isActiveRequestExistsError(ApiServerException("Active request exists", 500)));
  EXPECT_FALSE(isActiveRequestExistsError(ApiClientException("active request exists", 400)));
  EXPECT_FALSE(isActiveRequestExistsError(std::runtime_error("Active request exists")));
}

}  // namespace
}  // namespace qv
