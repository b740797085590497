#pragma once
// The texts that say why the chosen location cannot be used, in English and Russian. They
// stay here until the application's text tables take them over.

#include <string>
#include <string_view>

#include "shell/l10n/bilingual.h"

namespace qv {

std::string locationGoneText(AppLanguage language, std::string_view name);
std::string panelNoticePickText(AppLanguage language, std::string_view name);
// "Server "<name>" <reason>. Choose another location."
std::string unsupportedServerText(AppLanguage language, std::string_view name, std::string_view reason);

// The entry lacks a host, a dialable port or (hysteria2) its password.
std::string missingEndpointReason(AppLanguage language);
std::string plainVlessToPublicReason(AppLanguage language);
std::string faultyParameterReason(AppLanguage language, std::string_view parameter);
std::string unsupportedConnectionReason(AppLanguage language, std::string_view label);
std::string unsupportedProtocolReason(AppLanguage language, std::string_view protocol);

}  // namespace qv
