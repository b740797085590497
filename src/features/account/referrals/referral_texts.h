#pragma once
// The referral screen's texts in the two interface languages.

#include <cstdint>
#include <string>
#include <string_view>

#include "shell/l10n/bilingual.h"

namespace qv {

struct ReferralTexts {
  std::string_view title;
  // The headline and the third step are written around the percentage.
  std::string_view headlineBefore, headlineAfter, heroLine;
  std::string_view yourLink, copy, linkCopied, yourCode, codeCopied, share;
  std::string_view available, invited, earned, withdrawOrMove;
  std::string_view howItWorks, step1, step2, step3Before, step3After;
  std::string_view invitedUsers, inviteesFailed, noInvitees, noInviteesText, joined;
};

extern const Bilingual<ReferralTexts> referralTexts;

std::string referralHeadline(const ReferralTexts& t, std::int64_t percentage);
std::string referralThirdStep(const ReferralTexts& t, std::int64_t percentage);

}  // namespace qv
