#pragma once
// How the client names itself to the service: the User-Agent and the identity header
// X-Forwarded-User-Agent, which carries the device model, the system and the installation's
// hardware id.
//
//   clientIdentity("45", "HW1234567890", "Ubuntu", "24.04", "Linux", "1.2.3")
//     -> "Quorvane-Linux/1.2.3+45 (Ubuntu; Linux 24.04; install:HW1234567890)"

#include <optional>
#include <string>
#include <string_view>

namespace qv {

// "Quorvane/<version>+<build> (Linux)".
std::string userAgentText(std::string_view version, std::string_view buildNumber);

// Each input is cleaned (runs of CR and LF become one blank, then trimmed); the model is cut to
// 80 characters and the whole identity to 255.
std::string clientIdentity(std::string_view buildNumber, const std::optional<std::string>& hwid,
                           const std::optional<std::string>& model, const std::optional<std::string>& osVersion,
                           std::string_view osName, std::string_view version);

}  // namespace qv
