/*
 * Collects applications from .desktop files. The folders are walked in priority order, and each
 * file gets an id from its path below the folder; the first file with an id claims it. The claimed
 * file is then read into a small set of keys, filtered, and its launch command resolved to a
 * process name or an interpreter. Entries that resolve to neither are dropped, while the less
 * interesting ones are kept and marked as system.
 */
#include "features/routing/scan/desktop_entries.h"

#include <unordered_set>

#include "features/routing/scan/exec_resolution.h"
#include "features/routing/scan/scan_files.h"
#include "platform/text/text.h"

namespace qv {

namespace {

constexpr std::string_view kEntryGroup = "[Desktop Entry]";
// Written in lower case because readEntryKeys stores Categories lower-cased.
constexpr std::string_view kSystemCategories[] = {"system", "settings", "screensaver"};

bool isTrue(std::string_view value) { return text::equalsIgnoreAsciiCase(value, "true"); }

// The keys of the "[Desktop Entry]" group that the scan reads; a key given twice keeps its last
// value.
struct EntryKeys {
  std::optional<std::string> type, name, localizedName, icon, exec, tryExec, categories;
  bool noDisplay = false, hidden = false, terminal = false;
};

std::optional<EntryKeys> readEntryKeys(const std::string& path, const std::optional<std::string>& language) {
  const auto lines = readUtf8Lines(path);
  if (!lines) return std::nullopt;
  const std::string localizedKey = language ? "Name[" + *language + "]" : std::string();
  EntryKeys keys;
  bool inGroup = false;
  for (const auto& raw : *lines) {
    const std::string_view line = text::trim(raw);
    if (line.empty() || line.starts_with("#")) continue;
    if (line.starts_with("[")) {
      inGroup = line == kEntryGroup;
      // Until a Name has been read the loop goes on, as the entry's group may still follow. Keys
      // under other headings, such as a desktop action's own Name and Exec, are skipped by
      // inGroup.
      if (!inGroup && keys.name) break;  // the entry's group is behind us
      continue;
    }
    if (!inGroup) continue;
    // Only the first equals sign splits the line, so "Exec=env A=b prog" keeps "env A=b prog" as
    // its value.
    const auto equals = line.find('=');
    if (equals == std::string_view::npos || equals == 0) continue;
    const std::string_view key = text::trim(line.substr(0, equals));
    const std::string value(text::trim(line.substr(equals + 1)));
    if (key == "Type") keys.type = value;
    else if (key == "Name") keys.name = value;
    else if (language && key == localizedKey) {
      // An empty translation is ignored, which leaves the plain Name as the title.
      if (!value.empty()) keys.localizedName = value;
    } else if (key == "Icon") keys.icon = value;
    else if (key == "Exec") keys.exec = value;
    else if (key == "TryExec") keys.tryExec = value;
    else if (key == "NoDisplay") keys.noDisplay = isTrue(value);
    else if (key == "Hidden") keys.hidden = isTrue(value);
    else if (key == "Terminal") keys.terminal = isTrue(value);
    else if (key == "Categories") keys.categories = lowerCased(value);
  }
  return keys;
}

bool hasSystemCategory(const std::optional<std::string>& categories) {
  if (!categories) return false;
  // This is a substring search, so a category such as "HardwareSettings" counts through "settings"
  // too.
  for (const auto word : kSystemCategories)
    if (categories->find(word) != std::string::npos) return true;
  return false;
}

// The file "kde/foo.desktop" below a folder becomes "kde-foo.desktop", and so shares its id with a
// file of that name directly in another folder.
std::string desktopIdOf(std::string_view relative) {
  std::string id(relative);
  for (auto& c : id)
    if (c == '/') c = '-';
  return id;
}

}  // namespace

std::vector<std::string> desktopEntryDirs(const ScanEnvironment& env) {
  // The order decides which file wins an id: the user's folder comes first, then the data folders,
  // and the flatpak and snapd exports last.
  std::vector<std::string> dirs;
  if (env.dataHome) {
    dirs.push_back(joinPath(*env.dataHome, "applications"));
  } else if (!env.home.empty()) {
    dirs.push_back(joinPath(env.home, ".local/share/applications"));
  }
  if (env.dataDirs) {
    for (const auto part : text::split(*env.dataDirs, ':'))
      if (!part.empty()) dirs.push_back(joinPath(part, "applications"));
  } else {
    dirs.emplace_back("/usr/local/share/applications");
    dirs.emplace_back("/usr/share/applications");
  }
  if (!env.home.empty()) dirs.push_back(joinPath(env.home, ".local/share/flatpak/exports/share/applications"));
  dirs.emplace_back("/var/lib/flatpak/exports/share/applications");
  dirs.emplace_back("/var/lib/snapd/desktop/applications");
  return dirs;
}

std::vector<DesktopEntryApp> scanDesktopEntries(const ScanEnvironment& env, const IconIndex& icons) {
  const auto language = desktopNameLanguage(env);
  std::unordered_set<std::string> taken;
  std::vector<DesktopEntryApp> out;
  for (const auto& dir : desktopEntryDirs(env)) {
    if (!directoryExistsForScan(dir)) continue;
    const auto entries = listFolderTree(dir);
    if (!entries) continue;
    // The length of the folder plus its separator: for "/usr/share/applications" the joined path
    // has 25 characters, so 24 are cut and the id starts at the relative path.
    const std::size_t prefix = joinPath(dir, "x").size() - 1;
    for (const auto& entry : *entries) {
      if (entry.kind != ListedKind::file || !entry.path.ends_with(".desktop")) continue;
      std::string id = desktopIdOf(std::string_view(entry.path).substr(prefix));
      // The id is claimed before the file is parsed, so a user's entry with Hidden=true still
      // suppresses the system entry of the same id.
      if (!taken.insert(id).second) continue;
      if (auto app = parseDesktopEntry(entry.path, id, env, icons)) out.push_back(std::move(*app));
    }
  }
  return out;
}

std::optional<DesktopEntryApp> parseDesktopEntry(const std::string& path, const std::string& desktopId,
                                                 const ScanEnvironment& env, const IconIndex& icons) {
  const auto keys = readEntryKeys(path, desktopNameLanguage(env));
  if (!keys || keys->hidden) return std::nullopt;
  // A missing Type is accepted; only a different one rules the file out.
  if (keys->type && *keys->type != "Application") return std::nullopt;
  const ExecResolution resolution = processFromExec(keys->exec, keys->tryExec, env.path);
  if (resolution.process.empty() && !resolution.interpreter) return std::nullopt;
  DesktopEntryApp app;
  app.desktopId = desktopId;
  app.processName = resolution.process;
  // The title may end up empty here; installedRowOf then falls back to the process name or the id.
  app.displayName = std::string(text::trim(keys->localizedName.value_or(keys->name.value_or(""))));
  if (keys->icon) app.iconPath = resolveIconPath(icons, *keys->icon);
  // NoDisplay and Terminal entries stay in the list, but being marked as system they give way to a
  // non-system entry of the same process in the merge.
  app.system = keys->noDisplay || keys->terminal || hasSystemCategory(keys->categories);
  app.interpreter = resolution.interpreter;
  app.viaScript = resolution.viaScript;
  return app;
}

std::optional<std::string> desktopNameLanguage(const ScanEnvironment& env) {
  std::string locale;
  // The first value that is not blank decides, even if it is C: with lcAll at "C" and lang at
  // "ru_RU.UTF-8" no language is returned.
  for (const auto* value : {&env.lcAll, &env.lcMessages, &env.lang}) {
    // The trimmed view must look into a string that outlives it.
    const std::string raw = value->value_or("");
    const auto trimmed = text::trim(raw);
    if (!trimmed.empty()) {
      locale = std::string(trimmed);
      break;
    }
  }
  if (locale.empty() || locale == "C" || locale == "POSIX") return std::nullopt;
  // Cuts at the territory, encoding or modifier: "ru_RU.UTF-8" gives "ru" and "de@euro" gives
  // "de". With none of them the whole string is kept, and a value starting with one, like
  // ".UTF-8", leaves nothing.
  const auto cut = locale.find_first_of("._@");
  std::string language = locale.substr(0, cut);
  if (language.empty()) return std::nullopt;
  return language;
}

}  // namespace qv
