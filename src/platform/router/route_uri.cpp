/*
 * Splits a location string into path, query and fragment, and writes it back in one canonical
 * form. parseRouteUri cuts at the raw delimiters first and decodes query and fragment pieces
 * afterwards, while the path stays encoded. text encodes the decoded pieces again, so its result
 * can be parsed to an equal RouteUri. The hash covers the same three fields as equality, which
 * lets a RouteUri be a key in unordered containers.
 */
#include "platform/router/route_uri.h"

#include <fmt/format.h>

#include <functional>

namespace qv::router {
namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool isUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

// Works byte by byte, so a UTF-8 character becomes one escape per byte: "é" gives "%C3%A9".
// alsoKeep lists further characters that the target part of a location may hold unescaped.
std::string encode(std::string_view text, bool spaceAsPlus, std::string_view alsoKeep) {
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (isUnreserved(c) || alsoKeep.find(ch) != std::string_view::npos) {
      out.push_back(ch);
    } else if (c == ' ' && spaceAsPlus) {
      out.push_back('+');
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

std::string normalizePath(std::string_view raw) {
  // Starting from "/" roots a relative path and swallows leading slashes through the same test:
  // "//news///5//" becomes "/news/5/", and the loop below drops the last slash.
  std::string path = "/";
  for (const char c : raw) {
    if (c == '/' && path.back() == '/') continue;
    path.push_back(c);
  }
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace

std::string percentDecode(std::string_view text, bool plusIsSpace) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // An escape needs two hex digits after the "%". In "%zz%4" neither qualifies, so each "%" is
    // copied as an ordinary character.
    if (c == '%' && i + 2 < text.size()) {
      const int hi = hexValue(text[i + 1]);
      const int lo = hexValue(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(plusIsSpace && c == '+' ? ' ' : c);
  }
  return out;
}

std::string encodeQueryComponent(std::string_view text) { return encode(text, true, ""); }
std::string encodePathSegment(std::string_view text) { return encode(text, false, "!$&'()*+,;=:@"); }

RouteUri parseRouteUri(std::string_view location) {
  RouteUri uri;
  // The fragment is cut off before the query is looked for, so a "?" after the "#" belongs to the
  // fragment.
  const auto hash = location.find('#');
  if (hash != std::string_view::npos) {
    uri.fragment = percentDecode(location.substr(hash + 1), false);
    location = location.substr(0, hash);
  }
  const auto question = location.find('?');
  if (question != std::string_view::npos) {
    std::string_view rest = location.substr(question + 1);
    location = location.substr(0, question);
    while (!rest.empty()) {
      const auto amp = rest.find('&');
      const auto pair = rest.substr(0, amp);
      rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
      if (pair.empty()) continue;
      const auto eq = pair.find('=');
      if (eq == std::string_view::npos) {
        uri.query.emplace_back(percentDecode(pair, true), "");
      } else {
        // Splitting comes before decoding, so an encoded "&" or "=" stays inside its value:
        // "q=a%26b" gives q = "a&b". Only the first "=" separates.
        uri.query.emplace_back(percentDecode(pair.substr(0, eq), true), percentDecode(pair.substr(eq + 1), true));
      }
    }
  }
  uri.path = normalizePath(location);
  return uri;
}

std::optional<std::string> RouteUri::queryParameter(std::string_view name) const {
  for (const auto& [key, value] : query) {
    if (key == name) return value;
  }
  return std::nullopt;
}

std::string RouteUri::text() const {
  std::string out = path.empty() ? std::string("/") : path;
  for (std::size_t i = 0; i < query.size(); ++i) {
    out += i == 0 ? '?' : '&';
    out += encodeQueryComponent(query[i].first);
    // The "=" is written even for an empty value, so "?flag" comes back as "?flag=".
    out += '=';
    out += encodeQueryComponent(query[i].second);
  }
  if (!fragment.empty()) out += "#" + encode(fragment, false, "!$&'()*+,;=:@/?");
  return out;
}

std::string RouteUri::toString() const {
  std::string q = "[";
  for (std::size_t i = 0; i < query.size(); ++i) {
    if (i > 0) q += ", ";
    q += fmt::format("{}: {}", query[i].first, query[i].second);
  }
  q += "]";
  return fmt::format("RouteUri(path: {}, query: {}, fragment: {})", path, q, fragment);
}

}  // namespace qv::router

std::size_t std::hash<qv::router::RouteUri>::operator()(const qv::router::RouteUri& uri) const noexcept {
  std::size_t h = std::hash<std::string_view>()("RouteUri");
  // The running hash feeds into each step, so the order of the query parameters counts, as it does
  // in operator==.
  const auto mix = [&h](const std::string& s) { h ^= std::hash<std::string>()(s) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
  mix(uri.path);
  for (const auto& [k, v] : uri.query) {
    mix(k);
    mix(v);
  }
  mix(uri.fragment);
  return h;
}
