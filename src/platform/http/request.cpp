/*
 * Builds form parts and assembles the URL a request is sent to. The path is first joined to the
 * base URL, then the escaped query is inserted, ahead of any fragment.
 */
#include "platform/http/request.h"

#include <glib.h>

namespace qv::http {

FormPart FormPart::field(std::string name, std::string value) {
  return FormPart{std::move(name), std::move(value), std::nullopt, {}};
}

FormPart FormPart::file(std::string name, std::string filename, std::string bytes, std::string contentType) {
  return FormPart{std::move(name), std::move(bytes), std::move(filename), std::move(contentType)};
}

FormPart FormPart::streamedFile(std::string name, std::string filename, std::shared_ptr<const files::ReadOnlyFile> source,
                                std::string contentType) {
  // `value` stays empty here; the shared pointer keeps the file object alive for every copy of the
  // part.
  FormPart part{std::move(name), {}, std::move(filename), std::move(contentType), std::move(source)};
  return part;
}

bool Request::flag(std::string_view key) const {
  if (!extra.is_object()) return false;
  auto it = extra.find(key);
  // The type is checked first because get<bool>() throws on other types; a stored 1 or "true"
  // gives false.
  return it != extra.end() && it->is_boolean() && it->get<bool>();
}

std::string Request::url() const { return appendQuery(joinUrl(baseUrl, path), query); }

std::string joinUrl(std::string_view baseUrl, std::string_view path) {
  const std::string pathText(path);
  if (g_uri_peek_scheme(pathText.c_str())) return pathText;
  if (baseUrl.empty()) return pathText;
  if (path.empty()) return std::string(baseUrl);
  std::string base(baseUrl);
  while (!base.empty() && base.back() == '/') base.pop_back();
  std::string_view rest = path;
  while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
  return base + "/" + std::string(rest);
}

std::string appendQuery(std::string url, const std::vector<std::pair<std::string, std::string>>& query) {
  if (query.empty()) return url;
  const auto fragment = url.find('#');
  std::string tail;
  // The fragment is cut off and put back last: "/a?x=1#top" with y=2 becomes "/a?x=1&y=2#top".
  if (fragment != std::string::npos) {
    tail = url.substr(fragment);
    url.resize(fragment);
  }
  char separator = url.find('?') == std::string::npos ? '?' : '&';
  for (const auto& [key, value] : query) {
    // With no extra characters allowed, reserved ones are escaped too, so "a&b" becomes "a%26b"
    // and cannot split the pair. GLib allocates both results, hence g_free.
    char* k = g_uri_escape_string(key.c_str(), nullptr, FALSE);
    char* v = g_uri_escape_string(value.c_str(), nullptr, FALSE);
    url += separator;
    url += k;
    url += '=';
    url += v;
    g_free(k);
    g_free(v);
    separator = '&';
  }
  return url + tail;
}

}  // namespace qv::http
