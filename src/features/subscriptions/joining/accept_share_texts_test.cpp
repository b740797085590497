// The service's Russian refusals read as the user's texts, and the invitation's expiry shown.
#include <gtest/gtest.h>

#include "features/subscriptions/joining/accept_share_flow.h"
#include "features/subscriptions/joining/accept_share_screen.h"
#include "support/utc_zone.h"

namespace qv {
namespace {

// A message is matched by a fragment of its text, so the rows vary case, endings and surrounding
// words. The English text is compared for each row, the Russian one only where the row gives it.
TEST(AcceptShareTexts, RefusalsAreRecognisedByTheirFragmentsInAnyCase) {
  const struct {
    std::optional<std::string> message;
    // Without a value the message must stay unrecognised: the function returns nothing, as for
    // "Invite not found", and the screen shows its general text.
    std::optional<std::string> en;
    // Without a value the Russian text is not checked; it does not mean that none is expected.
    std::optional<std::string> ru;
  } rows[] = {
      {std::nullopt, std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {"Invite not found", std::nullopt, std::nullopt},
      {"Нельзя принять приглашение в СОБСТВЕННУЮ подписку",
       "This is your own subscription — you can't accept your own invite. Send the link to the person you want to share with.",
       "Это ваша собственная подписка — принять своё же приглашение нельзя. Отправьте ссылку тому, с кем хотите поделиться."},
      {"Срок действия истёк", "This invite has expired. Ask the owner to create a new one.", std::nullopt},
      {"Приглашение ИСТЕК", "This invite has expired. Ask the owner to create a new one.", std::nullopt},
      {"Приглашение уже Использовано", "This invite has already been used. Ask the owner to create a new one.",
       "Это приглашение уже использовано. Попросите владельца создать новое."},
      {"Код НЕДЕЙСТВИТЕЛЕН или недействительно", "This invite is invalid. Check the link or ask for a new one.",
       "Приглашение недействительно. Проверьте ссылку или запросите новую."},
      {"Свободные устройства закончились",
       "This subscription has no free devices left. Ask the owner to free up a slot.", std::nullopt},
      {"Не удалось проверить устройства", "Couldn't verify the subscription's devices. Please try again in a minute.",
       std::nullopt},
      {"Подписка НЕДОСТУПНА", "This subscription isn't available for sharing right now.",
       "Подписка сейчас недоступна для совместного использования."},
      // The first row that matches wins.
      {"собственная подписка недоступна",
       "This is your own subscription — you can't accept your own invite. Send the link to the person you want to share with.",
       std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.message.value_or("(none)"));
    // Two optionals are compared, so a text returned for an unrecognised message fails as well.
    EXPECT_EQ(inviteErrorText(row.message, AppLanguage::en), row.en);
    if (row.ru) {
      EXPECT_EQ(inviteErrorText(row.message, AppLanguage::ru), row.ru);
    }
  }
}

// The year appears only when it differs from the year of `now`, which is passed in so that the
// result does not depend on the day the test runs.
TEST(AcceptShareTexts, TheExpiryIsShownInLocalTimeOrAsItCame) {
  // Has to be in place before the first call, since the expiry is converted to the local zone.
  test::UtcZone utc;
  const async::WallTime now{std::chrono::seconds(1767225600)};  // 2026-01-01
  EXPECT_EQ(inviteExpiryText("2026-03-04T09:05:00Z", AppLanguage::en, now), "4 March, 09:05");
  // 12:05 at +03:00 is 09:05 in UTC, so the offset is applied and not just dropped.
  EXPECT_EQ(inviteExpiryText("2026-03-04T12:05:00+03:00", AppLanguage::ru, now), "4 марта, 09:05");
  // 2027 is not the year of `now`, so it is written out although the date is only about a year
  // away.
  EXPECT_EQ(inviteExpiryText("2027-01-04T23:59:00Z", AppLanguage::en, now), "4 January 2027, 23:59");
  EXPECT_EQ(inviteExpiryText("in three days", AppLanguage::en, now), "in three days");
  EXPECT_EQ(inviteExpiryText("", AppLanguage::en, now), "");
}

TEST(AcceptShareTexts, EachStateShowsOneDisplayInTheOrderTheyAreTested) {
  const InvitePreviewResult valid{.valid = true, .message = "", .invite = InvitePreview{.deviceLimit = 1, .expiresAt = "x"}};
  const InvitePreviewResult withoutInvite{.valid = true, .message = "", .invite = std::nullopt};
  // Carries an invitation and is still refused, which shows that `valid` counts and not just the
  // presence of the details.
  const InvitePreviewResult refused{.valid = false, .message = "no", .invite = valid.invite};
  // Rows set several conditions at once to fix their order: loading wins over a failed preview, a
  // failed preview over a valid one, and the preview's validity over the claim's phase, so a
  // refused preview with phase done is still unavailable. A valid preview without details, or no
  // preview at all, is unavailable too.
  const struct {
    AcceptShareState state;
    AcceptDisplay display;
  } rows[] = {
      {{.loading = true, .preview = valid, .previewFailed = true}, AcceptDisplay::loading},
      {{.loading = false, .preview = valid, .previewFailed = true}, AcceptDisplay::checkFailed},
      {{.loading = false, .preview = valid}, AcceptDisplay::invitation},
      {{.loading = false, .preview = valid, .phase = ClaimPhase::claiming}, AcceptDisplay::invitation},
      {{.loading = false, .preview = valid, .phase = ClaimPhase::provisioning}, AcceptDisplay::provisioning},
      {{.loading = false, .preview = valid, .phase = ClaimPhase::provisioningSlow}, AcceptDisplay::provisioningSlow},
      {{.loading = false, .preview = valid, .phase = ClaimPhase::done}, AcceptDisplay::done},
      {{.loading = false, .preview = withoutInvite}, AcceptDisplay::unavailable},
      {{.loading = false, .preview = refused, .phase = ClaimPhase::done}, AcceptDisplay::unavailable},
      {{.loading = false}, AcceptDisplay::unavailable},
  };
  for (const auto& row : rows) EXPECT_EQ(acceptDisplayOf(row.state), row.display) << toString(row.state.phase);
}

}  // namespace
}  // namespace qv
