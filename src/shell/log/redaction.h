#pragma once
// Masks secrets, links, credentials and personal data before a text is stored, reported or
// exported. Three levels, each with its own replacement texts.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/files/files.h"
#include "platform/regex/regex.h"

namespace qv {

enum class RedactionLevel { atRest, export_, crash };
// "RedactionLevel.atRest", "RedactionLevel.export", "RedactionLevel.crash".
std::string toString(RedactionLevel level);

// Runs the ordered rule list at the level. Never fails.
std::string applyRedaction(std::string_view text, RedactionLevel level);
// applyRedaction at export, then redactUserPaths.
std::string redactForExport(std::string_view text);
// The home folder becomes "~", the user's name "<user>" (see UserPathMatcher).
std::string redactUserPaths(std::string_view text);
std::string stripNulChars(std::string_view text);

// The service's own host names (lowercased, trimmed, empties dropped) from the build setting.
const std::vector<std::string>& serviceHostNames();

// Built from HOME and USER/LOGNAME; redactUserPaths uses one built from the process
// environment on first use.
class UserPathMatcher {
 public:
  explicit UserPathMatcher(const files::EnvLookup& env);
  std::string apply(std::string_view text) const;

 private:
  std::optional<regex::Regex> homePattern_;
  std::optional<regex::Regex> userPattern_;
  std::optional<regex::Regex> userKeyPattern_;
};

// Replaces destination hosts in core log lines with tags that stay stable within one report
// and cannot be linked across reports (a fresh random key per redactor).
class HostRedactor {
 public:
  explicit HostRedactor(bool passThrough = false);
  std::string redactHosts(std::string_view text);
  bool passesThrough() const { return passThrough_; }

  // The tag of a host: "<host#" + eight hex digits + ">".
  std::string tag(std::string_view host);

 private:
  std::string hostOnly(std::string_view text);
  std::string hostPort(std::string_view text);

  bool passThrough_;
  std::array<std::uint8_t, 32> key_{};
  std::map<std::string, std::string> tags_;
};

// True for localhost and loopback, private, link-local, shared, benchmark and multicast
// addresses (enclosing square brackets ignored). Domain names are never local.
bool isLocalOrPrivateHost(std::string_view host);

}  // namespace qv
