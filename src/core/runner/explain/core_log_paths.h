#pragma once
// Where a core configuration's output lands.

#include <filesystem>

namespace qv {

// "…/configs/<id>.xray-tun.json" → "…/logs/<id>.xray-tun.log": the core's own log file.
std::filesystem::path coreLogPathFor(const std::filesystem::path& configPath);
// "…/configs/<id>.xray-tun.json" → "…/configs/<id>.xray-tun.stdout.log": its standard output.
std::filesystem::path coreStdoutLogPath(const std::filesystem::path& configPath);

}  // namespace qv
