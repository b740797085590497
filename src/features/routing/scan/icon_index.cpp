/*
 * Builds a lookup from lower-cased icon name to file path, then resolves a desktop entry's Icon
 * value against it. buildIconIndex puts the user's GTK theme ahead of the fallback themes, walks
 * theme, base folder and size, and hands each existing folder to indexIconDir with a rank. The
 * rank becomes a score and offer keeps the lowest one per name, so the outcome rests on those
 * numbers and, for ties, on the order of the walk. resolveIconPath expects the finished index.
 */
#include "features/routing/scan/icon_index.h"

#include "features/routing/scan/scan_files.h"
#include "platform/text/text.h"

namespace qv {

namespace {

constexpr std::string_view kFallbackThemes[] = {"hicolor", "Adwaita"};

// The folders of XDG_DATA_DIRS (empty parts dropped), or the standard two.
std::vector<std::string> dataDirsOf(const ScanEnvironment& env) {
  std::vector<std::string> out;
  if (!env.dataDirs) return {"/usr/local/share", "/usr/share"};
  // A value of nothing but colons gives an empty list here, not the standard two.
  for (const auto part : text::split(*env.dataDirs, ':'))
    if (!part.empty()) out.emplace_back(part);
  return out;
}

std::optional<std::string> themeOfSettings(const std::string& file) {
  const auto lines = readUtf8Lines(file);
  if (!lines) return std::nullopt;
  for (const auto& line : *lines) {
    const std::string_view trimmed = text::trim(line);
    if (!trimmed.starts_with("gtk-icon-theme-name")) continue;
    const auto equals = trimmed.find('=');
    if (equals == std::string_view::npos) continue;
    const auto value = text::trim(trimmed.substr(equals + 1));
    // An empty value does not end the search; a later line may still name a theme.
    if (!value.empty()) return std::string(value);
  }
  return std::nullopt;
}

// The extension's dot, npos when the name has none (a leading dot starts no extension).
std::size_t extensionDot(std::string_view name) {
  const auto dot = name.rfind('.');
  return dot == 0 ? std::string_view::npos : dot;
}

}  // namespace

void IconIndex::offer(const std::string& name, const std::string& path, std::int64_t score) {
  // scores_ and paths_ change together: a path stored without its score would let a worse file
  // replace it later.
  const auto [at, fresh] = scores_.try_emplace(name, score);
  if (!fresh) {
    if (score >= at->second) return;
    at->second = score;
  }
  paths_[name] = path;
}

std::optional<std::string> IconIndex::find(const std::string& lowerName) const {
  const auto at = paths_.find(lowerName);
  if (at == paths_.end()) return std::nullopt;
  return at->second;
}

std::optional<std::string> gtkIconThemeName(const ScanEnvironment& env) {
  std::string config;
  if (env.configHome) {
    config = *env.configHome;
  } else if (!env.home.empty()) {
    config = joinPath(env.home, ".config");
  } else {
    return std::nullopt;
  }
  for (const char* toolkit : {"gtk-4.0", "gtk-3.0"}) {
    if (auto theme = themeOfSettings(joinPath(config, toolkit, "settings.ini"))) return theme;
  }
  return std::nullopt;
}

std::vector<std::string> iconBaseDirs(const ScanEnvironment& env) {
  std::vector<std::string> out;
  // The user's folders come first: at an equal score offer keeps the earlier file, so the user's
  // icon wins over a system one.
  if (!env.home.empty()) {
    out.push_back(env.dataHome ? joinPath(*env.dataHome, "icons") : joinPath(env.home, ".local/share/icons"));
    out.push_back(joinPath(env.home, ".icons"));
  }
  for (const auto& dir : dataDirsOf(env)) out.push_back(joinPath(dir, "icons"));
  return out;
}

void indexIconDir(IconIndex& index, const std::string& folder, std::int64_t rank) {
  const auto entries = listFolder(folder);
  if (!entries) return;
  for (const auto& entry : *entries) {
    // The kind is that of a link's target, so a linked icon counts and a dangling link is dropped.
    if (entry.kind != ListedKind::file) continue;
    const auto dot = extensionDot(entry.name);
    if (dot == std::string::npos) continue;
    const std::string extension = lowerCased(std::string_view(entry.name).substr(dot));
    if (extension != ".png" && extension != ".svg") continue;
    // Ten per rank leaves room for the format: at rank 1 an SVG scores 10 and a PNG 11, both below
    // the 20 of an SVG at rank 2.
    index.offer(lowerCased(std::string_view(entry.name).substr(0, dot)), entry.path,
                rank * 10 + (extension == ".png" ? 1 : 0));
  }
}

IconIndex buildIconIndex(const ScanEnvironment& env) {
  std::vector<std::string> themes;
  const auto addTheme = [&](std::string theme) {
    for (const auto& known : themes)
      if (known == theme) return;
    themes.push_back(std::move(theme));
  };
  if (auto own = gtkIconThemeName(env)) addTheme(std::move(*own));
  for (const auto theme : kFallbackThemes) addTheme(std::string(theme));

  IconIndex index;
  const auto bases = iconBaseDirs(env);
  for (std::size_t t = 0; t < themes.size(); ++t) {
    for (const auto& base : bases) {
      for (std::size_t s = 0; s < std::size(kIconSizes); ++s) {
        const std::string folder = joinPath(joinPath(base, themes[t]), joinPath(kIconSizes[s], "apps"));
        // Steps of 1000 keep themes apart: the first theme's last size has rank 9, the second
        // theme's first size 1000. The base folder is not part of the rank, so its order settles
        // only ties.
        if (directoryExistsForScan(folder)) indexIconDir(index, folder, static_cast<std::int64_t>(t * 1000 + s));
      }
    }
  }
  indexIconDir(index, std::string(kPixmapsFolder), kPixmapsRank);
  return index;
}

std::optional<std::string> resolveIconPath(const IconIndex& index, std::string_view value) {
  const std::string trimmed(text::trim(value));
  if (trimmed.empty()) return std::nullopt;
  if (trimmed.starts_with("/")) {
    // The suffix test is case-sensitive: /x/Foo.PNG goes on to the index as foo, and so does a
    // path whose file is gone.
    if ((trimmed.ends_with(".png") || trimmed.ends_with(".svg")) && isRegularFile(trimmed)) return trimmed;
    std::string_view name = lastComponent(trimmed);
    if (const auto dot = extensionDot(name); dot != std::string_view::npos) name = name.substr(0, dot);
    return index.find(lowerCased(name));
  }
  if (auto found = index.find(trimmed)) return found;
  return index.find(lowerCased(trimmed));
}

}  // namespace qv
