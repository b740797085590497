#pragma once
// Checking a pasted subscription link before anything is fetched, and the reasons a link was
// not added, with their user texts in English and Russian.

#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace qv {

class AppL;

enum class GuestLinkRejection { empty, malformed, insecure, foreignHost };

// The normalised link, or why it was turned down.
using GuestLinkCheck = std::variant<std::string, GuestLinkRejection>;

// Trimmed; "https://" put in front when there is no "://"; then it must parse with a host,
// use https, and its host must be one of `allowedHosts` or a sub-domain of one.
GuestLinkCheck checkGuestLink(std::string_view pasted, const std::vector<std::string>& allowedHosts);

// Why a checked link was not added. `notSaved`: the link worked but the keyring refused to
// keep it, so it would be gone after a restart; the session stays as it was.
enum class GuestEntryError { unreachable, rejected, empty, duplicate, storageUnavailable, dataRootFailed, notSaved };

const char* toString(GuestLinkRejection rejection);
const char* toString(GuestEntryError error);

// The user texts, in the table's language.
std::string_view guestLinkRejectionText(const AppL& texts, GuestLinkRejection rejection);
std::string_view guestEntryErrorText(const AppL& texts, GuestEntryError error);

}  // namespace qv
