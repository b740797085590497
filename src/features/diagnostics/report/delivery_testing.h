#pragma once
// Tests only: what a report needs of the host, set for a folder of the test's own: a fixed
// system, no competing software, a machine snapshot that answers at once, the logs folder and
// report files under the folder, the desktop's own xdg-user-dir run over a home folder of the
// test's (its user-dirs.dirs names Downloads there, which the test makes or leaves out), and a
// stand-in for xdg-open that records the folder it was asked to open.

#include <fmt/format.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/config/plan/core_config_builder.h"
#include "features/diagnostics/adapters/competing_software.h"
#include "features/diagnostics/core_version/core_version.h"
#include "features/diagnostics/report/diagnostics_report.h"
#include "features/diagnostics/report/report_files.h"
#include "features/diagnostics/report/report_lines.h"
#include "platform/async/future.h"
#include "platform/files/files.h"
#include "platform/state/state.h"
#include "shell/settings/package_info.h"

namespace qv::test {

inline void writeProgram(const std::filesystem::path& path, const std::string& body) {
  files::writeFileAtomically(path, "#!/bin/sh\n" + body, {.mode = 0755});
}

struct ReportHostRig {
  std::filesystem::path folder;
  std::filesystem::path home = folder / "home";
  std::filesystem::path downloads = home / "Downloads";
  std::filesystem::path opened = folder / "opened.txt";
  std::filesystem::path reports = folder / "tmp";

  // The folder's own host; `finderDelay` holds xdg-user-dir's answer back a little, for a
  // second click to land while the first runs.
  explicit ReportHostRig(std::filesystem::path root, const std::string& finderDelay = "0")
      : folder(std::move(root)) {
    std::filesystem::create_directories(reports);
    std::filesystem::create_directories(folder / "logs");
    std::filesystem::create_directories(folder / "proc");
    std::filesystem::create_directories(folder / "configs");
    std::filesystem::create_directories(home / ".config");
    files::writeFileAtomically(home / ".config" / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n", {});
    writeProgram(folder / "user-dir",
                 fmt::format("sleep {}\nHOME='{}' XDG_CONFIG_HOME='{}' exec xdg-user-dir \"$@\"\n", finderDelay,
                             home.string(), (home / ".config").string()));
    writeProgram(folder / "opener", fmt::format("echo \"$1\" >> '{}'\n", opened.string()));
  }

  BugReportPrograms programs() const {
    return {.userDirectory = (folder / "user-dir").string(), .opener = (folder / "opener").string(), .tempRoot = reports};
  }

  std::vector<state::Override> overrides(const std::string& coreExecutable) const {
    auto host = defaultReportHostFacts();
    host.osVersion = [] { return std::string("Linux 6.1.0-test #1 SMP"); };
    host.localeName = [] { return std::string("en_US.UTF-8"); };
    CompetingSoftwareScanner quiet;
    quiet.listInterfaces = [] { return std::vector<net::NetworkInterface>{}; };
    quiet.procRoot = folder / "proc";
    const auto logs = folder / "logs";
    auto exporter = std::make_shared<const DiagnosticsExporter>(
        MachineSnapshot([](std::string, std::vector<std::string>, async::Duration) -> async::Future<RawProcessResult> {
          return async::makeReady(RawProcessResult{0, "1: lo    UNKNOWN    127.0.0.1/8", ""});
        }),
        [logs] { return logs; });
    const auto configs = folder / "configs";
    return {
        isTvProvider.overrideWithValue(false),
        reportHostFactsProvider.overrideWithValue(host),
        coreVersionExecutableProvider.overrideWithValue(coreExecutable),
        conflictScannerProvider.overrideWithValue(std::make_shared<const CompetingSoftwareScanner>(quiet)),
        diagnosticsExporterProvider.overrideWithValue(exporter),
        bugReportProgramsProvider.overrideWithValue(programs()),
        coreConfigBuilderProvider.overrideWith([configs](state::Ref&) {
          return std::make_shared<const CoreConfigBuilder>(CoreConfigFiles{[configs] { return configs; }},
                                                           defaultCoreBuildHooks());
        }),
    };
  }

  // The report folders left under the temporary root.
  std::vector<std::string> reportFolders() const {
    std::vector<std::string> left;
    for (const std::string& name : files::tryListNames(reports).value_or(std::vector<std::string>{}))
      if (name.starts_with(kDiagnosticsFilePrefix)) left.push_back(name);
    return left;
  }
};

}  // namespace qv::test
