#pragma once
// The texts of the join and accept screens, in every interface language. The texts built from
// outside values (the account site's host, the first subscription host) are the functions below.

#include <string>
#include <string_view>
#include <vector>

#include "shell/l10n/bilingual.h"

namespace qv {

struct JoiningTexts {
  // The join screen.
  std::string_view joinTitle, joinIntro, pasteLine, fieldLabel, pasteTooltip, continueLabel;
  std::string_view emptyError, notInviteBefore, notInviteAfter;
  std::string_view warningTitle, warningBefore, warningMiddle, warningAfter;
  std::string_view howToTitle, howToLead, howToStep1, howToStep2, howToStep3, howToCaption;
  std::string_view howToCrossBefore, howToCrossAfter;
  std::string_view singleUseInfo, devicesInfo;
  // The accept screen.
  std::string_view acceptAppBar, checkFailed, retry, goToSubscriptions;
  std::string_view acceptTitle, acceptLine, planLabel, devicesLabel, validUntilLabel;
  std::string_view term1, term2, term3;
  std::string_view provisioning, provisioningSlow, checkAgain;
  std::string_view doneTitle, doneLine, connect;
  std::string_view unavailableTitle, unavailableDefault, enterAnother;
};
extern const Bilingual<JoiningTexts> kJoiningTexts;

// The account site's host followed by "/share/…".
std::string inviteLinkExample(std::string_view siteHost);
// The first subscription host, or "" for none.
std::string firstServiceHost(const std::vector<std::string>& hosts);

}  // namespace qv
