/*
 * Works out a file's content type from its name alone, without opening it. The path is cut to its
 * last element, that element's extension is lower-cased, and a fixed table is searched for it.
 */
#include "features/support/service/support_file_types.h"

#include <array>
#include <utility>

namespace qv {

std::string baseNameOf(std::string_view path) {
  const auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::optional<std::string> fileExtensionOf(std::string_view name) {
  // Cut first, so that the dot in "/home/u.v/README" is not taken for the start of an extension.
  std::string base = baseNameOf(name);
  const auto dot = base.rfind('.');
  if (dot == std::string::npos || dot + 1 == base.size()) return std::nullopt;
  std::string extension = base.substr(dot);
  // Only ASCII letters change, whatever the locale.
  for (char& c : extension)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return extension;
}

std::string contentTypeForFileName(std::string_view name) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 9> kTypes{{
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".mp4", "video/mp4"},
      {".webm", "video/webm"},
      {".log", "text/plain"},
      {".txt", "text/plain"},
  }};
  if (const auto extension = fileExtensionOf(name)) {
    for (const auto& [ext, type] : kTypes)
      if (*extension == ext) return std::string(type);
  }
  return "application/octet-stream";
}

}  // namespace qv
