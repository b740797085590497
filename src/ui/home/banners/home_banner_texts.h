#pragma once
// The texts of the home's banners and of the toasts its notice listeners show, in the two
// interface languages. They live here until the application's text tables carry them.

#include <string>
#include <string_view>

#include "shell/l10n/bilingual.h"

namespace qv {

struct HomeBannerTexts {
  // Tunnel health.
  std::string_view noInternetTitle;
  std::string_view dialFaultMessage;
  std::string_view suspectedBlockMessage;
  std::string_view nothingLoadsMessage;
  std::string_view bypassTitle;
  std::string_view bypassMessage;
  std::string_view chooseAnotherLocation;
  std::string_view openAdvanced;
  // Kill switch.
  std::string_view internetBlockedTitle;
  std::string_view internetBlockedMessage;
  std::string_view unblockInternet;
  std::string_view killSwitchBrokenTitle;
  std::string_view killSwitchBrokenMessage;
  // Group access.
  std::string_view groupAccessTitle;
  std::string_view groupAccessMessage;
  std::string_view groupAccessCommand;
  std::string_view copy;
  std::string_view copied;
  // DNS outside the tunnel.
  std::string_view dnsForeignResolvConf;
  std::string_view dnsResolvedUnavailable;
  std::string_view dnsResolvedDidNotApply;
  std::string_view dnsResolvedRefused;
  // The error line.
  std::string_view recoveryUsedUp;
  // Failover toasts: the text runs prefix, first name, middle, second name, suffix.
  std::string_view switchedMiddle;      // "<from> isn't responding — switched to <to>"
  std::string_view switchBack;
  std::string_view twoDead;
  std::string_view onBackupMiddle;      // "<main> isn't responding — traffic goes through <backup> for now"
  std::string_view onBackupSuffix;
  std::string_view mainBackSuffix;      // "<location> is back — traffic returned to it"
  std::string_view bothDownPrefix;      // "Neither <main> nor the backup <backup> passes traffic — …"
  std::string_view bothDownMiddle;
  std::string_view bothDownSuffix;
  // The other notices.
  std::string_view networkChangedPrefix;  // then the title in quotes
  std::string_view networkChangedSuffix;
  std::string_view forwardingOn;
  std::string_view connectionCheck;
};

extern const Bilingual<HomeBannerTexts> homeBannerTexts;

}  // namespace qv
