/*
 * Gives the proxy settings one struct of named texts, so that code asks for a field and the
 * language is chosen in one place.
 */
#pragma once
// The texts of the local proxy screen, its dialogs and its toasts.

#include <string_view>

#include "shell/l10n/bilingual.h"

namespace qv {

struct LocalProxyTexts {
  // Each field is a view that owns no characters, so it must be filled from text that outlives the
  // struct, such as a literal. Initialisers that name the fields have to follow this order.
  std::string_view title;
  std::string_view sectionProxy;
  std::string_view enable;
  std::string_view enableSubtitle;
  std::string_view enableProxyModeNote;
  std::string_view port;
  std::string_view portNote;
  std::string_view address;
  std::string_view sectionAuth;
  std::string_view requireAuth;
  std::string_view requireAuthSubtitle;
  std::string_view authProxyModeNote;
  std::string_view username;
  std::string_view password;
  std::string_view resetCredentials;
  std::string_view sectionNetwork;
  std::string_view allowNetwork;
  std::string_view allowNetworkSubtitle;
  std::string_view addressForOthers;
  std::string_view noLanAddressNote;
  std::string_view firewallNote;
  std::string_view sectionRunning;
  std::string_view nextConnectionNote;
  std::string_view reconnect;
  std::string_view portRefused;
  std::string_view authOffMessage;
  std::string_view authOffConfirm;
  std::string_view resetMessage;
};

// Without extern, a const object in a header would be separate in each source file that includes
// it.
extern const Bilingual<LocalProxyTexts> localProxyTexts;

}  // namespace qv
