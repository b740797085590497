#pragma once
// Icons of the desktop entries: the "apps" folders of up to three icon themes at ten sizes and
// the pixmaps folder, listed once per scan. Each name keeps its best file: a nearer theme
// beats any size, a better size beats a later base folder, an SVG beats a PNG of the same theme
// and size, and pixmaps serve only names no theme has. Icon files themselves are never opened.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "features/routing/scan/scan_environment.h"

namespace qv {

class IconIndex {
 public:
  // Offers a file for the name (already lower-cased); a lower score wins, an equal one keeps
  // the first.
  void offer(const std::string& name, const std::string& path, std::int64_t score);
  std::optional<std::string> find(const std::string& lowerName) const;
  std::size_t size() const { return paths_.size(); }

 private:
  std::unordered_map<std::string, std::string> paths_;
  std::unordered_map<std::string, std::int64_t> scores_;
};

inline constexpr std::string_view kIconSizes[] = {"64x64",   "48x48", "scalable", "96x96",   "128x128",
                                                  "32x32",   "256x256", "24x24",  "512x512", "16x16"};
inline constexpr std::int64_t kPixmapsRank = 9'000'000;
inline constexpr std::string_view kPixmapsFolder = "/usr/share/pixmaps";

// The GTK icon theme of the user's gtk-4.0, then gtk-3.0 settings.ini; none when unset.
std::optional<std::string> gtkIconThemeName(const ScanEnvironment& env);
// The icon base folders in the order they are searched.
std::vector<std::string> iconBaseDirs(const ScanEnvironment& env);
// Indexes the .png and .svg files of one folder (not descending) with the folder's rank.
void indexIconDir(IconIndex& index, const std::string& folder, std::int64_t rank);
// Throws ScanCheckError when a folder's existence cannot be checked.
IconIndex buildIconIndex(const ScanEnvironment& env);
// The file for an entry's Icon value: an existing absolute .png or .svg, else the index's.
std::optional<std::string> resolveIconPath(const IconIndex& index, std::string_view value);

}  // namespace qv
