#pragma once
// The texts of the offers made to an account without a subscription: what a subscription gives
// and the free trial's card.

#include <string_view>

#include "shell/l10n/bilingual.h"

namespace qv {

struct OfferTexts {
  // what a subscription gives, in the grid's order
  std::string_view passBlocksTitle, passBlocksText, devicesTitle, devicesText;
  std::string_view autoPickTitle, autoPickText, rulesTitle, rulesText;
  // the trial
  std::string_view trialTitle, dayLong, oneDevice, defaultDevices;
  std::string_view noSpeedLimit, allLocations, noCard, activateTrial, trialFootnote;
  std::string_view trialActivated, trialFailed;
};

extern const Bilingual<OfferTexts> offerTexts;

}  // namespace qv
