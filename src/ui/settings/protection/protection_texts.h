#pragma once
// The texts of the connection's protection settings: the Protection group, the transport
// switch's confirmation and the advanced screen's reset with its toast.

#include <cstdint>
#include <string>
#include <string_view>

#include "shell/l10n/bilingual.h"

namespace qv {

struct ProtectionTexts {
  std::string_view caption;
  std::string_view killSwitch;
  std::string_view killSwitchUnavailable;  // no helper on this platform
  std::string_view killSwitchHelper;
  std::string_view helperMissingNote;
  std::string_view autoSwitch;
  std::string_view autoSwitchSubtitle;
  std::string_view proxyConfirmTitle;
  // Two paragraphs; {} is the local proxy's port.
  std::string_view proxyConfirmMessage;
  std::string_view proxyConfirmAction;
  std::string_view resetTitle;
  std::string_view resetMessage;
  std::string_view resetAction;
  std::string_view resetDone;
  std::string_view reconnect;
};

extern const Bilingual<ProtectionTexts> protectionTexts;

// The confirmation before the system proxy, naming the loopback address at `port`.
std::string proxyConfirmText(const ProtectionTexts& texts, std::int64_t port);

}  // namespace qv
