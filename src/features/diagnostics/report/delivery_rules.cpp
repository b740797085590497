/*
 * Cuts, classifies and redacts text with functions that keep no state between calls. Most of them
 * meet in renderSavedReport, which redacts and cuts the summary, has the caller render the report
 * into the remaining bytes, redacts the whole and tries again with a smaller budget while it is
 * too long. Sizes are UTF-8 bytes for a saved report but UTF-16 units for a message. Both refusal
 * checks read the error through refusalOf.
 */
#include "features/diagnostics/report/delivery_rules.h"

#include <glib.h>

#include <algorithm>
#include <memory>
#include <utility>

#include "platform/text/text.h"
#include "service/errors/api_error.h"
#include "shell/log/redaction.h"

namespace qv {

namespace {

// Code points from U+10000 up need a surrogate pair, so an emoji such as U+1F600 counts as two.
std::size_t utf16Size(char32_t c) { return c < 0x10000 ? 1 : 2; }

// The refusal's status and trimmed code, when the error is one of the service's.
std::optional<std::pair<int, std::string>> refusalOf(const std::exception_ptr& error) {
  // Rethrowing a null exception_ptr is undefined, so null is answered first.
  if (!error) return std::nullopt;
  try {
    std::rethrow_exception(error);
  } catch (const ApiException& e) {
    if (!e.status()) return std::nullopt;
    return std::pair{*e.status(), std::string(text::trim(e.message()))};
  } catch (...) {
    return std::nullopt;
  }
}

struct GFree {
  void operator()(void* p) const { g_free(p); }
};
std::string unescaped(const char* part) {
  std::unique_ptr<char, GFree> plain(g_uri_unescape_string(part, nullptr));
  // GLib returns null for a malformed escape such as "%zz"; the raw text is then used, so the part
  // still yields a variant.
  return plain ? std::string(plain.get()) : std::string(part);
}

}  // namespace

std::string cutToUtf8Bytes(std::string_view text, std::size_t limit) {
  std::size_t end = 0;
  while (end < text.size()) {
    const auto lead = static_cast<unsigned char>(text[end]);
    // The lead byte gives the character's length. A stray continuation byte counts as one, so the
    // loop always advances. In "a😀b" with limit 4, the emoji would end at byte 5, so "a" is
    // returned.
    std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    length = std::min(length, text.size() - end);
    if (end + length > limit) break;
    end += length;
  }
  return std::string(text.substr(0, end));
}

std::string trimDiagnosticsForMessage(std::string_view text) {
  if (text::utf16Length(text) <= kMessageUnits) return std::string(text);
  const std::u32string points = text::toCodePoints(text);
  // A pair that would straddle either cut is left out whole: the head ends one unit early,
  // the tail starts one unit late.
  std::size_t head = 0;
  for (std::size_t units = 0; head < points.size() && units + utf16Size(points[head]) <= kMessageHeadUnits; ++head)
    units += utf16Size(points[head]);
  std::size_t tail = points.size();
  // Stopping at `head` keeps a code point from appearing in both halves.
  for (std::size_t units = 0; tail > head && units + utf16Size(points[tail - 1]) <= kMessageTailUnits; --tail)
    units += utf16Size(points[tail - 1]);
  std::string out = text::fromCodePoints(std::u32string_view(points).substr(0, head));
  out += kMessageTrimMarker;
  out += text::fromCodePoints(std::u32string_view(points).substr(tail));
  return out;
}

bool isFileTooLarge(const std::exception_ptr& error) {
  const auto refusal = refusalOf(error);
  return refusal && (refusal->first == 413 || (refusal->first == 400 && refusal->second == "file_too_large"));
}

bool isAttachmentRejected(const std::exception_ptr& error) {
  // A file that is too large also counts as rejected, so a caller that treats size differently
  // must ask isFileTooLarge first.
  if (isFileTooLarge(error)) return true;
  const auto refusal = refusalOf(error);
  return refusal && refusal->first == 400 &&
         text::isOneOf(refusal->second, {"invalid_file_type", "invalid_file_content", "no_file"});
}

std::vector<std::string> guestLinkVariants(std::string_view link) {
  std::vector<std::string> variants{std::string(link)};
  const std::string trimmed(text::trim(link));
  // The ENCODED flag keeps percent escapes as the link has them, so the address and path variants
  // match its written form; path segments and query values are decoded one by one below.
  GUri* uri = g_uri_parse(trimmed.c_str(), static_cast<GUriFlags>(G_URI_FLAGS_ENCODED | G_URI_FLAGS_PARSE_RELAXED), nullptr);
  if (!uri) return variants;
  const char* host = g_uri_get_host(uri);
  if (host && *host) {
    const std::string path = g_uri_get_path(uri);
    variants.push_back(std::string(g_uri_get_scheme(uri)) + "://" + host + path);
    variants.push_back(host + path);
    for (std::string_view segment : text::split(path, '/'))
      if (!segment.empty()) variants.push_back(unescaped(std::string(segment).c_str()));
    if (const char* query = g_uri_get_query(uri)) {
      for (std::string_view pair : text::split(query, '&')) {
        const auto equals = pair.find('=');
        if (equals == std::string_view::npos) continue;
        std::string value(pair.substr(equals + 1));
        // Plus signs become spaces before unescaping, so an escaped plus survives: "a+b%2Bc" gives
        // "a b+c".
        std::replace(value.begin(), value.end(), '+', ' ');
        variants.push_back(unescaped(value.c_str()));
      }
    }
  }
  g_uri_unref(uri);
  return variants;
}

std::string redactGuestLinks(std::string_view text, const std::vector<std::string>& variants) {
  std::vector<std::string> kept;
  for (const std::string& variant : variants) {
    std::string trimmed(text::trim(variant));
    // Short parts such as "api" or "v1" would blot out ordinary words, so a variant needs at least
    // 8 bytes after trimming.
    if (trimmed.size() > 7 && std::find(kept.begin(), kept.end(), trimmed) == kept.end()) kept.push_back(std::move(trimmed));
  }
  // Were a token replaced before the whole link, the link would no longer match and its host would
  // stay readable.
  std::stable_sort(kept.begin(), kept.end(), [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  std::string out(text);
  for (const std::string& variant : kept) {
    std::string next;
    std::size_t from = 0;
    // The search resumes after each match, so a tag just written is not searched again in this
    // pass.
    for (std::size_t at = out.find(variant); at != std::string::npos; at = out.find(variant, from)) {
      next.append(out, from, at - from);
      next += kGuestLinkTag;
      from = at + variant.size();
    }
    next.append(out, from, std::string::npos);
    out = std::move(next);
  }
  return out;
}

std::string renderSavedReport(const std::optional<std::string>& summary,
                              const std::function<std::string(std::size_t budget)>& render,
                              const std::vector<std::string>& variants) {
  std::string preamble;
  if (summary) {
    std::string joined;
    bool first = true;
    for (std::string_view line : text::split(*summary, '\n')) {
      if (!first) joined += '\n';
      first = false;
      joined += redactForExport(line);
    }
    preamble = redactGuestLinks(joined, variants);
    // The cut follows the redaction, since half a link left at the edge would no longer match a
    // variant. The lower cut size leaves room for the marker within the limit.
    if (preamble.size() > kPreambleLimit) preamble = cutToUtf8Bytes(preamble, kPreambleCutTo) + std::string(kPreambleCutMarker);
    preamble += "\n\n";
  }
  std::size_t budget = kSavedReportLimit > preamble.size() ? kSavedReportLimit - preamble.size() : 0;
  std::string text;
  for (int pass = 0; pass < kSavedReportPasses; ++pass) {
    // The size is measured after redaction, because a 12-byte tag can replace an 8-byte variant
    // and lengthen the text.
    text = redactGuestLinks(preamble + render(budget), variants);
    if (text.size() <= kSavedReportLimit) return text;
    const std::size_t overshoot = text.size() - kSavedReportLimit;
    // The comparison comes first because the unsigned subtraction could wrap. A budget of
    // 1,000,000 with an overshoot of 10,000 becomes 985,904, the extra 4096 being slack.
    budget = budget > overshoot + 4096 ? std::max(budget - overshoot - 4096, kSavedReportLeastBudget) : kSavedReportLeastBudget;
  }
  // Reached when no pass fitted; the last text is already redacted, so only its end is lost.
  return cutToUtf8Bytes(text, kSavedReportLimit);
}

}  // namespace qv
