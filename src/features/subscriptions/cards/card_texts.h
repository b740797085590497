#pragma once
// The texts of the subscription cards' actions and tiles, in both languages.

#include <string_view>

#include "shell/l10n/bilingual.h"
#include "shell/l10n/plural.h"

namespace qv {

struct CardTexts {
  std::string_view renew, topUpTraffic;
  std::string_view participants, participantsCount;  // "{n}"
  std::string_view androidTv;
  std::string_view manage;
  std::string_view left, ended, ofGigabytes, until;  // "{limit}", "{date}"
  PluralForms days;
  std::string_view used, gigabytes;
  std::string_view devices, ofDevices;  // "{n}"
  std::string_view shared, sharedTooltip, pending, pendingTooltip;  // "{n}"
  std::string_view connecting, activeDevices, linkTv;
  std::string_view unlimitedDevices, devicesCount;  // "{n}"
  std::string_view subscriptionsTitle, join, buy, vpn, bypass;
  std::string_view gigabytesUsed, untilMoment;  // "{used}", "{date}"
  PluralForms heroDays, ofTotalDays;
  std::string_view copyLink, linkCopied, shareTitle, shareWithParticipants, shareWithoutParticipants, linkName;
};
extern const Bilingual<CardTexts> kCardTexts;

}  // namespace qv
