/*
 * Turns typed or pasted text, or an incoming link, into an invitation code. parseInviteInput trims
 * the text, picks the word that reads as a link, turns subscription links away and only then looks
 * for a code; a single word that is no link is taken as the code itself. shareCodeFromLink reads
 * links that are already parsed and returns the code percent-decoded, while shareRouteOf encodes a
 * code again for the router. The functions share no state but the patterns, which are compiled on
 * first use.
 */
#include "features/subscriptions/joining/invite_input.h"

#include <glib.h>

#include "platform/regex/regex.h"

namespace qv {
namespace {

const regex::Regex& blanks() {
  // With Unicode classes \s also covers no-break and em spaces, which pasted messages contain.
  static const regex::Regex pattern(R"(\s+)", {.unicodeClasses = true});
  return pattern;
}

const regex::Regex& edgeBlanks() {
  static const regex::Regex pattern(R"(^\s+|\s+$)", {.unicodeClasses = true});
  return pattern;
}

// Punctuation a sentence puts after a link.
const regex::Regex& trailingPunctuation() {
  static const regex::Regex pattern(R"([).,;:!?»"]+$)");
  return pattern;
}

std::string trimmed(std::string_view text) { return edgeBlanks().replaceAll(text, ""); }

bool hasBlank(std::string_view text) { return blanks().contains(text); }

// The views point into `path`, which must outlive them. Empty segments are dropped:
// "/en//share/X/" gives "en", "share", "X".
std::vector<std::string_view> pathSegments(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t at = 0;
  while (at <= path.size()) {
    const auto slash = path.find('/', at);
    const auto end = slash == std::string_view::npos ? path.size() : slash;
    if (end > at) out.push_back(path.substr(at, end - at));
    if (slash == std::string_view::npos) break;
    at = slash + 1;
  }
  return out;
}

// A relative reference, checked by resolving it against a placeholder origin.
std::optional<AppLink> relativeLink(const std::string& text) {
  GError* error = nullptr;
  GUri* base = g_uri_parse("https://origin.invalid/", G_URI_FLAGS_NONE, nullptr);
  // The encoded flag keeps "%2F" as it is, so it cannot become a separator. Only path and query
  // are copied below; the placeholder host never reaches the link.
  GUri* uri = g_uri_parse_relative(base, text.c_str(), G_URI_FLAGS_ENCODED, &error);
  g_uri_unref(base);
  if (uri == nullptr) {
    g_clear_error(&error);
    return std::nullopt;
  }
  AppLink link;
  link.text = text;
  link.path = g_uri_get_path(uri) ? g_uri_get_path(uri) : "";
  if (const char* q = g_uri_get_query(uri)) link.query = std::string(q);
  g_uri_unref(uri);
  return link;
}

// The link as the parser writes it back.
std::string writtenBack(const std::string& text) {
  GUri* uri = g_uri_parse(text.c_str(), G_URI_FLAGS_ENCODED, nullptr);
  if (uri == nullptr) return text;
  gchar* out = g_uri_to_string(uri);
  std::string written(out ? out : text.c_str());
  g_free(out);
  g_uri_unref(uri);
  return written;
}

}  // namespace

std::string toString(ShareJoinRejection rejection) {
  switch (rejection) {
    case ShareJoinRejection::empty: return "ShareJoinRejection.empty";
    case ShareJoinRejection::notInvite: return "ShareJoinRejection.notInvite";
    case ShareJoinRejection::subscriptionLink: return "ShareJoinRejection.subscriptionLink";
  }
  return "ShareJoinRejection.notInvite";
}

std::string InviteParseResult::toString() const {
  if (const auto* c = code()) return "InviteParseResult(code: " + *c + ")";
  // Without a code the variant holds a rejection, so the optional has a value here.
  return "InviteParseResult(rejection: " + qv::toString(*rejection()) + ")";
}

std::optional<AppLink> inviteLinkUri(std::string_view word) {
  std::string taken;
  if (word.find("://") != std::string_view::npos || word.starts_with("/share/")) {
    taken = std::string(word);
  } else if (word.substr(0, word.find('/')).find('.') != std::string_view::npos) {
    // "AB12/x.y" does not come here, as its dot follows the slash; "AB.12" does, and is read as a
    // host name.
    taken = "https://" + std::string(word);
  } else {
    return std::nullopt;
  }
  taken = trailingPunctuation().replaceFirst(taken, "");
  if (taken.empty()) return std::nullopt;
  if (taken.starts_with("/")) return relativeLink(taken);
  auto link = parseAppLink(taken);
  if (!link) return std::nullopt;
  link->text = writtenBack(taken);
  return link;
}

std::string pickInviteToken(std::string_view text) {
  if (!hasBlank(text)) return std::string(text);
  for (const auto piece : blanks().split(text)) {
    if (piece.empty()) continue;
    if (inviteLinkUri(piece)) return std::string(piece);
  }
  return std::string(text);
}

InviteParseResult parseInviteInput(std::string_view text, const std::vector<std::string>& hosts,
                                   std::string_view siteHost) {
  const std::string token = pickInviteToken(trimmed(text));
  if (token.empty()) return InviteParseResult::ofRejection(ShareJoinRejection::empty);
  if (const auto link = inviteLinkUri(token)) {
    // Add links are recognised by scheme and form before the host check, so they are turned away
    // whatever address they carry.
    if (link->scheme == kAppLinkScheme && parseAddLink(*link)) {
      return InviteParseResult::ofRejection(ShareJoinRejection::subscriptionLink);
    }
    if (!link->host.empty() && link->host != siteHost) {
      for (const auto& host : hosts) {
        // The added dot keeps the match on whole labels: "eu.sub.x" lies under "sub.x", "notsub.x"
        // does not.
        if (link->host == host || link->host.ends_with("." + host)) {
          return InviteParseResult::ofRejection(ShareJoinRejection::subscriptionLink);
        }
      }
    }
    if (auto code = parseShareCode(link->text)) return InviteParseResult::ofCode(std::move(*code));
    return InviteParseResult::ofRejection(ShareJoinRejection::notInvite);
  }
  // "://" is still there when the word looked like a link but did not parse; it must not pass as a
  // bare code.
  if (hasBlank(token) || token.find("://") != std::string::npos) {
    return InviteParseResult::ofRejection(ShareJoinRejection::notInvite);
  }
  return InviteParseResult::ofCode(token);
}

std::optional<std::string> shareCodeFromLink(const AppLink& link, std::string_view siteHost) {
  const auto segments = pathSegments(link.path);
  std::string_view code;
  if (link.scheme == kAppLinkScheme && link.host == "share") {
    if (segments.empty()) return std::nullopt;
    code = segments.front();
  } else if (link.scheme == "https" && !siteHost.empty() && link.host == siteHost) {
    std::size_t at = 0;
    while (at < segments.size() && segments[at] != "share") ++at;
    // Covers both a path without "share" and one that ends with it.
    if (at + 1 >= segments.size()) return std::nullopt;
    code = segments[at + 1];
  } else {
    return std::nullopt;
  }
  // Decoded after splitting, so "a%2Fb" is one code, "a/b"; a malformed escape such as "%zz" gives
  // none.
  auto decoded = strictPercentDecode(code, false);
  if (!decoded || decoded->empty()) return std::nullopt;
  return decoded;
}

std::string shareRouteOf(std::string_view code) {
  const std::string owned(code);
  // FALSE escapes non-ASCII characters byte by byte in UTF-8: "é" becomes "%C3%A9".
  gchar* escaped = g_uri_escape_string(owned.c_str(), "!*'()", FALSE);
  std::string route = "/share/";
  route += escaped;
  g_free(escaped);
  return route;
}

std::string hostOfAddress(std::string_view address) {
  const auto link = parseAppLink(address);
  return link ? link->host : std::string();
}

}  // namespace qv
