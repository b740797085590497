#pragma once
// The texts that say why the chosen location cannot be used, in English and Russian. They
// stay here until the application's text tables take them over.

#include <string>
#include <string_view>

namespace qv {

enum class TextLanguage { en, ru };

std::string locationGoneText(TextLanguage language, std::string_view name);
std::string panelNoticePickText(TextLanguage language, std::string_view name);
// "Server "<name>" <reason>. Choose another location."
std::string unsupportedServerText(TextLanguage language, std::string_view name, std::string_view reason);

// The entry lacks a host, a dialable port or (hysteria2) its password.
std::string missingEndpointReason(TextLanguage language);
std::string plainVlessToPublicReason(TextLanguage language);
std::string faultyParameterReason(TextLanguage language, std::string_view parameter);
std::string unsupportedConnectionReason(TextLanguage language, std::string_view label);
std::string unsupportedProtocolReason(TextLanguage language, std::string_view protocol);

}  // namespace qv
