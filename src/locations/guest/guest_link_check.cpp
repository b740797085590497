/*
 * Turns a pasted text into a link that may be fetched, or into the first reason against it. The
 * checks run from cheap to specific: blank, unreadable, unparsable, wrong scheme, foreign host. A
 * text failing two of them reports the earlier one, so an http link to a foreign host is insecure.
 * The two toString overloads give enumerators fixed names.
 */
#include "locations/guest/guest_link_check.h"

#include "locations/fetch/subscription_fetch.h"
#include "platform/text/text.h"

namespace qv {

GuestLinkCheck checkGuestLink(std::string_view pasted, const std::vector<std::string>& allowedHosts) {
  std::string text(text::trim(pasted));
  if (text.empty()) return GuestLinkRejection::empty;
  // Not text, so not a link: bytes that are no UTF-8, or U+FFFD, which stands for such bytes
  // where a link had to become text on its way here.
  if (!text::isValidUtf8(text) || text.find("\uFFFD") != std::string::npos) return GuestLinkRejection::malformed;
  if (text.find("://") == std::string::npos) text = "https://" + text;
  const auto url = parseSubscriptionUrl(text);
  if (!url || url->host.empty()) return GuestLinkRejection::malformed;
  if (url->scheme != "https") return GuestLinkRejection::insecure;
  if (!isHostWithin(url->host, allowedHosts)) return GuestLinkRejection::foreignHost;
  return text;
}

const char* toString(GuestLinkRejection rejection) {
  switch (rejection) {
    case GuestLinkRejection::empty: return "empty";
    case GuestLinkRejection::malformed: return "malformed";
    case GuestLinkRejection::insecure: return "insecure";
    case GuestLinkRejection::foreignHost: return "foreignHost";
  }
  // Reached just for a value outside the enumerators; the switch has no default.
  return "empty";
}

const char* toString(GuestEntryError error) {
  switch (error) {
    case GuestEntryError::unreachable: return "unreachable";
    case GuestEntryError::rejected: return "rejected";
    case GuestEntryError::empty: return "empty";
    case GuestEntryError::duplicate: return "duplicate";
    case GuestEntryError::storageUnavailable: return "storageUnavailable";
    case GuestEntryError::dataRootFailed: return "dataRootFailed";
    case GuestEntryError::notSaved: return "notSaved";
  }
  return "rejected";
}

}  // namespace qv
