/*
 * Decides by name and type how an attachment is treated: as a picture or a file, under which name
 * it is stored and how it is opened. The functions keep no state between calls and do no file
 * access. A downloaded file's name passes through sanitizeAttachmentFileName first, and
 * attachmentOpenRouteFor later judges the stored path by its extension.
 */
#include "features/support/views/attachment_rules.h"

#include <glib.h>

#include <array>
#include <memory>

#include "platform/regex/regex.h"
#include "platform/text/text.h"
#include "service/api/api_origin.h"

namespace qv {

namespace {

// The last segment of the URL's path, percent-decoded; empty when it does not parse or ends in
// a slash.
std::string lastPathSegment(std::string_view url) {
  const std::string text(url);
  // The path stays encoded until it is split, so an escaped slash does not count as a separator:
  // "/a/b%2Fc.txt" gives "b/c.txt", which sanitizeAttachmentFileName then cuts to "c.txt".
  GUri* uri = g_uri_parse(text.c_str(), G_URI_FLAGS_ENCODED, nullptr);
  std::string path;
  if (uri) {
    path = g_uri_get_path(uri);
    g_uri_unref(uri);
  } else if (text.starts_with('/')) {
    // A bare path is no absolute URI and does not parse, so its query and fragment are cut by
    // hand: "/up/a.png?v=1" becomes "/up/a.png".
    path = text.substr(0, text.find_first_of("?#"));
  } else {
    return {};
  }
  const auto slash = path.rfind('/');
  const std::string segment = slash == std::string::npos ? path : path.substr(slash + 1);
  if (segment.empty()) return {};
  std::unique_ptr<char, decltype(&g_free)> decoded(g_uri_unescape_string(segment.c_str(), nullptr), g_free);
  // Unescaping gives null for a malformed escape; the segment is then kept as it stands.
  return decoded ? std::string(decoded.get()) : segment;
}

std::string withoutTrailingDotsAndBlanks(std::string text) {
  while (!text.empty() && (text.back() == '.' || text.back() == ' ')) text.pop_back();
  return text;
}

}  // namespace

bool isImageAttachment(const SupportAttachment& attachment) {
  if (attachment.type.starts_with("image")) return true;
  static const regex::Regex pictureName(R"(\.(png|jpe?g|gif|webp|heic)$)", {.caseInsensitive = true});
  // The pattern is tied to the end of the text, so a URL with a query after ".png" does not match.
  const std::string& name = attachment.filename ? *attachment.filename : attachment.url;
  return pictureName.contains(name);
}

std::string attachmentUrl(const std::optional<std::string>& urlOrThumbnail, std::string_view apiBaseUrl) {
  if (!urlOrThumbnail) return {};
  return resolveUploadsUrl(*urlOrThumbnail, apiBaseUrl).value_or(std::string());
}

std::string sanitizeAttachmentFileName(const std::optional<std::string>& fileName, std::string_view url) {
  std::string name = fileName ? std::string(text::trim(*fileName)) : std::string();
  if (name.empty()) name = lastPathSegment(url);
  if (const auto slash = name.find_last_of("/\\"); slash != std::string::npos) name = name.substr(slash + 1);
  for (char& c : name) {
    // Bytes of non-ASCII letters are negative where char is signed and would pass for control
    // characters without the cast.
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || c == '<' || c == '>' || c == ':' || c == '"' || c == '|' || c == '?' || c == '*') c = '_';
  }
  name = withoutTrailingDotsAndBlanks(std::move(name));
  if (name.empty()) return "attachment";
  static const regex::Regex reserved(R"(^(CON|PRN|AUX|NUL|COM[0-9¹²³]|LPT[0-9¹²³]|CONIN\$|CONOUT\$)$)");
  // The stem ends at the first dot, so "con.tar.gz" is tested as "CON" and becomes "_con.tar.gz".
  std::string stem = name.substr(0, name.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.pop_back();
  if (reserved.matchesFully(text::toUpperAscii(stem))) name = "_" + name;
  return name;
}

std::string_view toString(AttachmentOpenRoute route) {
  switch (route) {
    case AttachmentOpenRoute::systemOpener: return "AttachmentOpenRoute.systemOpener";
    case AttachmentOpenRoute::revealInFolder: return "AttachmentOpenRoute.revealInFolder";
    case AttachmentOpenRoute::shareSheet: return "AttachmentOpenRoute.shareSheet";
  }
  return "AttachmentOpenRoute.unknown";
}

std::string openableExtensionOf(std::string_view baseName) {
  const std::string name = withoutTrailingDotsAndBlanks(std::string(baseName));
  const auto dot = name.rfind('.');
  // ".profile" has no extension here, while "report.pdf. " gives "pdf" and "a.tar.gz" gives "gz".
  if (dot == std::string::npos || dot == 0) return {};
  return text::toLowerAscii(name.substr(dot + 1));
}

AttachmentOpenRoute attachmentOpenRouteFor(const std::filesystem::path& file) {
  static constexpr std::array<std::string_view, 19> kOpenable{
      "pdf", "txt", "log", "json", "csv", "png", "jpg", "jpeg", "gif", "webp",
      "bmp", "heic", "mp4", "webm", "mov", "mp3", "ogg", "wav", "m4a"};
  const std::string extension = openableExtensionOf(file.filename().string());
  for (const auto candidate : kOpenable) {
    if (candidate == extension) return AttachmentOpenRoute::systemOpener;
  }
  // An unlisted or absent extension falls through to the folder, so a new kind must be listed to
  // be opened.
  return AttachmentOpenRoute::revealInFolder;
}

}  // namespace qv
