/*
 * Builds the two texts the client sends about itself: a short product text and a longer identity
 * with an optional bracketed list. The identity path cleans its inputs first, drops the optional
 * ones that come out empty, joins the rest, and measures the finished text last, so the limit
 * covers the brackets too. Lengths are counted in UTF-16 units, not bytes.
 */
#include "service/api/client_identity.h"

#include <vector>

#include "platform/text/text.h"

namespace qv {

namespace {

// inBreak stays set until another character arrives, so "a\r\n\nb" becomes "a b". Without this
// step a line break would end up inside a header value.
std::string clean(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  bool inBreak = false;
  for (char c : input) {
    if (c == '\r' || c == '\n') {
      if (!inBreak) out += ' ';
      inBreak = true;
      continue;
    }
    inBreak = false;
    out += c;
  }
  return std::string(text::trim(out));
}

std::string cut(std::string_view text, std::size_t units) { return std::string(text::cutToUtf16(text, units)); }

}  // namespace

std::string userAgentText(std::string_view version, std::string_view buildNumber) {
  return "Quorvane/" + std::string(version) + "+" + std::string(buildNumber) + " (Linux)";
}

std::string clientIdentity(std::string_view buildNumber, const std::optional<std::string>& hwid,
                           const std::optional<std::string>& model, const std::optional<std::string>& osVersion,
                           std::string_view osName, std::string_view version) {
  const std::string osWord = clean(osName);
  const std::string cleanModel = clean(model.value_or(""));
  const std::string cleanOsVersion = clean(osVersion.value_or(""));
  const std::string cleanHwid = clean(hwid.value_or(""));

  std::vector<std::string> parts;
  if (!cleanModel.empty()) parts.push_back(cut(cleanModel, 80));
  if (!cleanOsVersion.empty()) parts.push_back(osWord + " " + cleanOsVersion);
  if (!cleanHwid.empty()) parts.push_back("install:" + cleanHwid);

  std::string identity = "Quorvane-" + osWord + "/" + clean(version) + "+" + clean(buildNumber);
  if (!parts.empty()) {
    identity += " (";
    for (std::size_t i = 0; i < parts.size(); ++i) {
      if (i > 0) identity += "; ";
      identity += parts[i];
    }
    identity += ")";
  }
  // 255 units pass unchanged. At 256 the last unit goes, which is the closing bracket when a list
  // is present.
  if (text::utf16Length(identity) >= 256) identity = cut(identity, 255);
  return identity;
}

}  // namespace qv
