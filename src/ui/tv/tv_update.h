#pragma once
// The television's parts of the updater: the "App version" row of the settings list.

#include <functional>
#include <optional>
#include <string>

#include "shell/settings/package_info.h"
#include "ui/kit/tv/tv_controls.h"

namespace qv {

// "Quorvane 1.4.2 (57)", without the build when it is empty; none without a version.
std::optional<std::string> tvAppVersionText(const PackageInfo& package);

class TvAppVersionRow : public TvNavTile {
 public:
  TvAppVersionRow(const PackageInfo& package, std::function<void()> onTap);
};

}  // namespace qv
