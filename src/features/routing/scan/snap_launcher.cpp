/*
 * Works out which process name a snap launcher will run under. snapLauncherLink follows a path
 * link by link until it finds the one that leads to the snap program, and snapAppBinary splits
 * that link's name into snap and app. snapYamlCommand then scans the snap's manifest for the app's
 * command, with unquoteScalar cleaning keys and values. A manifest that gives no usable command
 * leaves the app's own name as the answer.
 */
#include "features/routing/scan/snap_launcher.h"

#include <sys/stat.h>

#include "features/routing/scan/scan_files.h"
#include "platform/files/files.h"
#include "platform/text/text.h"

namespace qv {

namespace {

constexpr int kMaxLinkHops = 16;

bool isSymlink(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

std::size_t indentOf(std::string_view line) {
  return line.size() - text::trimLeft(line).size();
}

}  // namespace

// Returns the last link before "snap", not the path asked about: an alias pointing to
// /snap/bin/foo, itself a link to /usr/bin/snap, gives /snap/bin/foo.
std::optional<std::string> snapLauncherLink(const std::string& path) {
  std::string current = path;
  for (int hop = 0; hop < kMaxLinkHops; ++hop) {
    if (!isSymlink(current)) break;
    const auto stored = files::tryReadLink(current);
    if (!stored) break;
    // normalizePath works on text alone, so the folder's own links are resolved first; otherwise a
    // ".." in a relative target would climb from the wrong folder.
    std::string target = stored->starts_with("/") ? *stored : joinPath(resolveLinksOrSelf(parentPath(current)), *stored);
    target = normalizePath(target);
    if (lastComponent(target) == "snap" && lastComponent(current) != "snap") return current;
    current = std::move(target);
  }
  const auto pathName = lastComponent(path);
  // A chain that ends at snapd without passing "snap" counts as a launcher too, unless the path is
  // itself named snap or snapd.
  if (current != path && lastComponent(current) == "snapd" && pathName != "snap" && pathName != "snapd") return path;
  return std::nullopt;
}

std::string snapAppBinary(const std::string& launcher) {
  const std::string name(lastComponent(launcher));
  // "foo.bar" is app bar of snap foo; a plain "foo" names both.
  const auto dot = name.find('.');
  const std::string snap = dot == std::string::npos ? name : name.substr(0, dot);
  const std::string app = dot == std::string::npos ? name : name.substr(dot + 1);
  if (snap.empty() || app.empty()) return name;
  const std::string root = parentPath(resolveLinksOrSelf(parentPath(launcher)));
  const std::string current = joinPath(root, snap, "current");
  const auto command = snapYamlCommand(joinPath(current, "meta", "snap.yaml"), app);
  if (!command) return app;
  const std::string target = resolveLinksOrSelf(joinPath(current, *command));
  if (isRegularFile(target) && isNonScriptFile(target)) return std::string(lastComponent(target));
  return app;
}

std::optional<std::string> snapYamlCommand(const std::string& manifest, std::string_view app) {
  const auto lines = readUtf8Lines(manifest);
  if (!lines) return std::nullopt;
  bool inApps = false;
  bool inApp = false;
  std::optional<std::size_t> appIndent;
  for (const auto& line : *lines) {
    const std::string_view trimmed = text::trim(line);
    if (trimmed.empty() || trimmed.starts_with("#")) continue;
    const std::size_t indent = indentOf(line);
    if (indent == 0) {
      if (inApps) return std::nullopt;  // the apps block ended without the app's command
      inApps = trimmed == "apps:";
      continue;
    }
    if (!inApps) continue;
    // The first indented line fixes the depth of app names; deeper lines belong to the app above
    // them.
    if (!appIndent) appIndent = indent;
    if (indent == *appIndent) {
      inApp = trimmed.ends_with(":") && unquoteScalar(trimmed.substr(0, trimmed.size() - 1)) == app;
      continue;
    }
    if (!inApp || !trimmed.starts_with("command:")) continue;
    const std::string value = unquoteScalar(text::trim(trimmed.substr(std::string_view("command:").size())));
    std::string_view word = firstWord(value);
    if (word.starts_with("$SNAP/")) word.remove_prefix(std::string_view("$SNAP/").size());
    // "$SNAP/bin/foo --flag" has become "bin/foo" by now.
    if (word.empty() || word.starts_with("/")) return std::nullopt;
    return std::string(word);
  }
  return std::nullopt;
}

std::string unquoteScalar(std::string_view text) {
  const std::string_view trimmed = text::trim(text);
  if (trimmed.size() < 2) return std::string(trimmed);
  const char first = trimmed.front();
  if ((first == '"' || first == '\'') && trimmed.back() == first) return std::string(trimmed.substr(1, trimmed.size() - 2));
  return std::string(trimmed);
}

}  // namespace qv
