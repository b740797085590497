/*
 * Makes the decisions of TV pairing as functions that keep no state, so results depend on the
 * arguments and the text tables. Typed or scanned text is first tried as a URI and otherwise
 * checked as a bare code. Failures are first sorted into a small set of problems and then put into
 * words, which keeps the status rules apart from the language. The subscription choice returns
 * what to send together with whether to offer a picker, so the two cannot disagree.
 */
#include "auth/tv/pairing/tv_pairing_rules.h"

#include <glib.h>

#include <algorithm>
#include <cctype>
#include <memory>

#include "auth/tv/pairing/tv_pairing_texts.h"
#include "features/subscriptions/state/subscription_state.h"
#include "platform/text/text.h"
#include "service/errors/api_error.h"
#include "service/models/common/api_time.h"
#include "shell/l10n/app_l.h"
#include "shell/l10n/formatters.h"

namespace qv {

namespace {

// unique_ptr skips the deleter for null, so a failed parse needs no special care.
struct UriDeleter {
  void operator()(GUri* uri) const { g_uri_unref(uri); }
};
using UriPtr = std::unique_ptr<GUri, UriDeleter>;

// The query stays percent-encoded so that it is decoded once, after splitting: decoded here,
// "code=A%26B" would break apart at the "&". Text without a scheme, such as "ABCD-EFGH", yields
// null.
UriPtr parseUri(const std::string& text) {
  return UriPtr(g_uri_parse(text.c_str(), G_URI_FLAGS_ENCODED_QUERY, nullptr));
}

// The unsigned char parameter matters: tolower is undefined for negative values, which bytes above
// 127 can be as plain char.
std::string lowered(const char* text) {
  std::string out = text ? text : "";
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

int portOf(GUri* uri) {
  const int port = g_uri_get_port(uri);
  return port > 0 ? port : 443;
}

// A text that parses as an absolute URI: the scanned link's code, when it is one.
std::optional<std::string> codeOfLink(GUri* link, std::string_view site) {
  const auto siteUri = parseUri(std::string(site));
  if (!siteUri) return std::nullopt;
  if (lowered(g_uri_get_scheme(link)) != "https" || g_uri_get_userinfo(link) != nullptr) return std::nullopt;
  if (lowered(g_uri_get_host(link)) != lowered(g_uri_get_host(siteUri.get()))) return std::nullopt;
  if (portOf(link) != portOf(siteUri.get())) return std::nullopt;
  const std::string path = g_uri_get_path(link) ? g_uri_get_path(link) : "";
  if (path != "/device" && path != "/device/") return std::nullopt;
  const char* query = g_uri_get_query(link);
  if (!query) return std::nullopt;
  // Splits at "&" and decodes the values, with "+" read as a blank. A malformed query gives null,
  // and of a repeated "code" the last one counts.
  GHashTable* params = g_uri_parse_params(query, -1, "&", G_URI_PARAMS_WWW_FORM, nullptr);
  if (!params) return std::nullopt;
  std::optional<std::string> code;
  if (const auto* value = static_cast<const char*>(g_hash_table_lookup(params, "code"))) {
    // The table owns the value, so it is copied before the unref below.
    std::string trimmed(text::trim(value));
    if (!trimmed.empty()) code = std::move(trimmed);
  }
  g_hash_table_unref(params);
  return code;
}

}  // namespace

std::optional<std::string> parseTvCode(std::string_view text, std::string_view accountSiteUrl) {
  const std::string trimmed(text::trim(text));
  if (trimmed.empty()) return std::nullopt;
  // Once the text parses as a URI, the link rules decide alone: a refused link is not tried again
  // as a typed code.
  if (const auto link = parseUri(trimmed)) return codeOfLink(link.get(), accountSiteUrl);
  std::string bare;
  for (const char c : trimmed)
    if (c != '-' && c != ' ') bare.push_back(c);
  // Only the check drops separators; the result keeps them. "ABCD-EFGH" leaves 8 characters and is
  // returned with its dash, "ABCD-EFG" leaves 7 and gives none.
  if (bare.size() != 8) return std::nullopt;
  const bool plain = std::all_of(bare.begin(), bare.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  });
  if (!plain) return std::nullopt;
  return trimmed;
}

LinkTvCodeProblem classifyLinkTvError(const std::exception_ptr& error) {
  try {
    // Rethrowing is how the stored exception's type is found. A null pointer throws nothing and
    // ends as failed, as does an ApiException without a status.
    if (error) std::rethrow_exception(error);
  } catch (const ApiNetworkException&) {
    return LinkTvCodeProblem::noConnection;
  } catch (const ApiException& e) {
    const int status = e.status().value_or(0);
    if (status == 404) return LinkTvCodeProblem::expired;
    // A 409 means used unless its code is "contended", which withDeviceErrorCode may have taken
    // from the header. A 409 without a code is therefore used.
    if (status == 409) return e.code() == "contended" ? LinkTvCodeProblem::failed : LinkTvCodeProblem::used;
    if (status == 400) return LinkTvCodeProblem::invalid;
  } catch (...) {
    // Any other failure is a failed link.
  }
  return LinkTvCodeProblem::failed;
}

std::string_view linkTvProblemText(const AppL& texts, LinkTvCodeProblem problem) {
  const TvPairingTexts& t = tvPairingTexts.pick(texts);
  switch (problem) {
    case LinkTvCodeProblem::noConnection:
      return t.noConnection;
    case LinkTvCodeProblem::expired:
      return t.expired;
    case LinkTvCodeProblem::used:
      return t.used;
    case LinkTvCodeProblem::invalid:
      return t.invalid;
    case LinkTvCodeProblem::failed:
      // Leaves the switch for the shared return, which also catches a value outside the
      // enumerators.
      break;
  }
  return t.failed;
}

std::optional<std::string> tvLinkRequestAgeText(const AppL& texts, async::WallTime requestedAt, async::WallTime now) {
  // The cast cuts fractions: 59.9 seconds still reads as 59, and 60 goes to the relative text. A
  // request 30 seconds in the future gives -30, raised to 0 below.
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now - requestedAt).count();
  if (seconds > 59) return relativeTimeText(texts, requestedAt, kRelativeTimeWindow, now);
  return texts.linkRequestedSecondsAgo(std::max<std::int64_t>(seconds, 0));
}

std::optional<async::WallTime> tvLinkRequestTime(const std::optional<std::string>& requestedAt) {
  if (!requestedAt) return std::nullopt;
  const auto time = parseIso8601(*requestedAt);
  if (!time) return std::nullopt;
  return std::chrono::time_point_cast<async::WallTime::duration>(*time);
}

LinkTvSubscriptionChoice chooseLinkTvSubscription(const std::vector<Subscription>& list,
                                                  std::optional<std::int64_t> givenId,
                                                  std::optional<std::int64_t> pickedId,
                                                  const std::optional<Subscription>& current) {
  LinkTvSubscriptionChoice out;
  for (const auto& s : list)
    if (canLinkTv(s)) out.linkable.push_back(s);
  // The pointer refers into out.linkable, which must not change while it is in use; given is
  // stored as a copy.
  const auto linkableId = [&](std::optional<std::int64_t> id) -> const Subscription* {
    if (!id) return nullptr;
    for (const auto& s : out.linkable)
      if (s.id == *id) return &s;
    return nullptr;
  };
  if (const auto* given = linkableId(givenId)) out.given = *given;
  // Order of preference: given, picked, current, first in the list, where an id that is not
  // linkable is passed over. With linkable 4, 7 and 9, none given, 5 picked and 7 current, 7 is
  // sent and the picker shows. With nothing linkable, sentId stays empty.
  if (out.given) {
    out.sentId = out.given->id;
  } else if (linkableId(pickedId)) {
    out.sentId = pickedId;
  } else if (current && linkableId(current->id)) {
    out.sentId = current->id;
  } else if (!out.linkable.empty()) {
    out.sentId = out.linkable.front().id;
  }
  out.showPicker = !out.given && out.linkable.size() >= 2;
  return out;
}

std::string_view deviceCodeErrorText(const AppL& texts, const std::optional<std::string>& errorCode,
                                     const std::optional<std::string>& errorMessage) {
  const TvPairingTexts& t = tvPairingTexts.pick(texts);
  // This view points into the caller's errorMessage, which must outlive it. Without a message, the
  // refusal falls through to the general text, as do codes such as "unknown".
  if (errorCode == "guest_refused" && errorMessage) return *errorMessage;
  if (errorCode == "expired_token") return t.codeExpired;
  if (errorCode == "access_denied") return t.requestDenied;
  return t.codeFailed;
}

}  // namespace qv
