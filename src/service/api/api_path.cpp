#include "service/api/api_path.h"

#include <glib.h>

namespace qv {

std::optional<std::string> apiPathSegment(std::string_view id) {
  if (id.empty() || id == "." || id == "..") return std::nullopt;
  const std::string text(id);
  // The sub-delimiters a segment may hold stay as they are; "/", "?", "#", "%" and the rest
  // are escaped.
  gchar* escaped = g_uri_escape_string(text.c_str(), "!$&'()*+,;=:@", FALSE);
  std::string segment = escaped;
  g_free(escaped);
  return segment;
}

std::optional<std::string> apiItemPath(std::string_view base, std::string_view id, std::string_view tail) {
  auto segment = apiPathSegment(id);
  if (!segment) return std::nullopt;
  return std::string(base) + "/" + *segment + std::string(tail);
}

}  // namespace qv
