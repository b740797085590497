#pragma once
// The connection check screen's texts in English and Russian: the page, the run button, the
// card that asks to connect first, each verdict's title and text, the advice for a route past
// the VPN, the steps of a machine that blocks the VPN, and the actions.

#include <string_view>

#include "shell/l10n/bilingual.h"

namespace qv {

struct VerdictTexts {
  std::string_view title, text;
};

struct ConnectionCheckTexts {
  std::string_view pageTitle, lead;
  std::string_view checking, checkConnection, checkAgain;
  std::string_view connectFirstTitle, connectFirstText, goToConnecting;
  std::string_view whatWasChecked;
  VerdictTexts caveat, healthy, machineBlocksEgress, interferenceSuspected, adapterForwarding, entryUnreachable,
      coreCannotDial, tunnelDead, routeBypassed, notConnected, inconclusive;
  // The route advice around the device's name.
  std::string_view otherVpnBefore, otherVpnAfter, ipv6Before, ipv6After, metricBefore, metricAfter;
  std::string_view blockedStep1, blockedStep2, blockedStep3;
  std::string_view reconnect, proxyMode, pickLocation, sendToSupport;
};

extern const Bilingual<ConnectionCheckTexts> connectionCheckTexts;

}  // namespace qv
