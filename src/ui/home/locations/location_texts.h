#pragma once
// The texts of the home's location bar and list in the two interface languages, chosen by
// the widget's text table.

#include <string>
#include <string_view>

#include "shell/l10n/bilingual.h"

namespace qv {

struct LocationTexts {
  std::string_view locations;             // the section's title
  std::string_view measurePing;
  std::string_view refreshSubscription;
  std::string_view noLocations;
  std::string_view fastestLocation;
  std::string_view pingWhileOff;          // the fastest card's place while connected, no readings
  std::string_view chooseAnother;         // the pill's tooltip
  std::string_view measuring;             // "Measuring ping…"
  std::string_view notMeasuredTip;
  std::string_view tunnelFailedTip;
  std::string_view unavailableTip;
  std::string_view noEncryptionLine;
  std::string_view settingsNotAcceptedLine;
  // With the transport put in.
  std::string_view typeNotSupportedLineBefore, typeNotSupportedLineAfter;
  // "via <backup> · temporary".
  std::string_view viaBefore, viaAfter;
  std::string_view autoWifi, autoMobile;
  // "Entry latency: <ms> ms · measured <age>".
  std::string_view latencyBefore, latencyMiddle;
  std::string_view ms;  // the unit after a figure
  // The toast and tooltip of an unusable location, around its name (and transport).
  std::string_view noEncryptionBefore, noEncryptionAfter;
  std::string_view typeBefore, typeMiddle, typeAfter;
  std::string_view rejectedBefore, rejectedAfter;
};

extern const Bilingual<LocationTexts> locationTexts;

}  // namespace qv
