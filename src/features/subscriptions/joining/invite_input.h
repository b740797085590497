#pragma once
// What the user put into the invite field of the join screen: an invitation code to open, or
// why it is none. Whole messages, bare codes, the account site's share links and application
// links are told apart; an owner's subscription link is never taken for an invitation, since
// it is the owner's key.
//
//   auto read = parseInviteInput("Join me: https://my.quorvane.com/share/AB12.");
//   if (const auto* code = read.code()) router.push(shareRouteOf(*code));   // "AB12"
//
// The same reading of an incoming link (an application link or a link of the account site)
// is shareCodeFromLink.

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "service/links/app_link.h"

namespace qv {

enum class ShareJoinRejection { empty, notInvite, subscriptionLink };
std::string toString(ShareJoinRejection rejection);  // "ShareJoinRejection.notInvite"

class InviteParseResult {
 public:
  static InviteParseResult ofCode(std::string code) { return InviteParseResult(std::move(code)); }
  static InviteParseResult ofRejection(ShareJoinRejection rejection) { return InviteParseResult(rejection); }

  const std::string* code() const { return std::get_if<std::string>(&value_); }
  std::optional<ShareJoinRejection> rejection() const {
    if (const auto* r = std::get_if<ShareJoinRejection>(&value_)) return *r;
    return std::nullopt;
  }
  bool operator==(const InviteParseResult&) const = default;
  std::string toString() const;

 private:
  explicit InviteParseResult(std::variant<std::string, ShareJoinRejection> value) : value_(std::move(value)) {}
  std::variant<std::string, ShareJoinRejection> value_;
};

// One word read as a link, or none: a word with "://" or a "/share/" path as it stands, a word
// with a dot before its first slash as an https link, after trailing punctuation is cut off.
// A relative "/share/…" link has no scheme and no host; `text` is how the parser writes it back.
std::optional<AppLink> inviteLinkUri(std::string_view word);

// The first word of a trimmed text that reads as a link (with its punctuation still on),
// else the whole text.
std::string pickInviteToken(std::string_view trimmed);

// `hosts`: the service's subscription host names, lower-cased. `siteHost`, the account site's
// host, is never a subscription host, also when it lies under one of them: its share links are
// the invitations themselves.
InviteParseResult parseInviteInput(std::string_view text, const std::vector<std::string>& hosts,
                                   std::string_view siteHost = {});

// The code of an incoming share link: "quorvane://share/CODE", or an https link of the account
// site (`siteHost`, lower-cased) with the segment after its first "share" segment.
std::optional<std::string> shareCodeFromLink(const AppLink& link, std::string_view siteHost);

// "/share/" and the code percent-encoded as a URI component.
std::string shareRouteOf(std::string_view code);

// The host of an https address, lower-cased ("" when it has none).
std::string hostOfAddress(std::string_view address);

}  // namespace qv
