#include "ui/tv/tv_update.h"

#include "shell/l10n/app_l.h"
#include "ui/kit/kit_texts.h"
#include "ui/tv/tv_texts.h"

namespace qv {

std::optional<std::string> tvAppVersionText(const PackageInfo& package) {
  if (package.version.empty()) return std::nullopt;
  std::string text = "Quorvane " + package.version;
  if (!package.buildNumber.empty()) text += " (" + package.buildNumber + ")";
  return text;
}

namespace {

// The row's title follows the table of the window it lands in; English until then.
std::string versionTitle() { return std::string(tvTextsEn().appVersion); }

}  // namespace

TvAppVersionRow::TvAppVersionRow(const PackageInfo& package, std::function<void()> onTap)
    : TvNavTile(versionTitle(), tvAppVersionText(package), std::move(onTap)) {
  set_name("TvAppVersionRow");
  signal_hierarchy_changed().connect([this](Gtk::Widget*) {
    auto* top = get_toplevel();
    if (top != nullptr && top->get_is_toplevel()) content().titleLabel().setText(std::string(tvTextsFor(kitAppL(*this)).appVersion));
  });
}

}  // namespace qv
