/*
 * Runs the scan against a real Linux system instead of hand-made data. The first test starts
 * renamed copies of sleep and checks the rows found through /proc. The second writes flatpak, snap
 * and pixmap fixtures, mounts them over the system folders in a private mount namespace and starts
 * this same test program inside it. There the disabled child test does the checking, and its
 * verdict comes back through the exit code and the printed output.
 */
#include "features/routing/scan/app_scan.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "features/routing/scan/scan_files.h"
#include "features/routing/scan/scan_test_tree.h"
#include "platform/files/files.h"
#include "support/gtk_test.h"
#include "support/prerequisites.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The match is exact, including case. The pointer refers into the vector, so the scan result must
// outlive it and stay unchanged; a missing row gives null.
const ScannedApp* rowNamed(const std::vector<ScannedApp>& rows, const std::string& processName) {
  const auto at =
      std::find_if(rows.begin(), rows.end(), [&](const ScannedApp& r) { return r.processName == processName; });
  return at == rows.end() ? nullptr : &*at;
}

TEST(RunningApps, ProgramsOnProcByNameWithEveryPathTheyRunFrom) {
  test::ScanTree tree;
  const std::string sleep = "/usr/bin/sleep";
  // /proc lists the processes of the whole machine, so the process id in the names keeps these
  // programs apart from those of another run.
  const std::string tag = std::to_string(::getpid());
  // The same program from the user's folder and from /opt: one row with both paths.
  const std::string name = "qvscan-" + tag;
  files::TempDir opt("qvscan-", "/opt");
  const auto inHome = test::copyOfSleep(tree.at("home/bin/" + name));
  const auto inOpt = test::copyOfSleep((opt.path() / name).string());
  // Named by its desktop entry; from an AppImage mount; the client's and the core's names.
  const auto named = test::copyOfSleep(tree.at("elsewhere/qvnamed-" + tag));
  const auto appImage = test::copyOfSleep(tree.at(".mount_qv" + tag + "/usr/bin/qvimage-" + tag));
  const auto core = test::copyOfSleep(tree.at("home/bin/xray"));
  const auto launcher = test::copyOfSleep(tree.at("home/bin/quorvane"));
  // Exec gives a bare name without a folder; the PATH handed to the scan below points at the
  // folder holding that program.
  tree.file("home/.local/share/applications/named.desktop",
            "[Desktop Entry]\nName=Named program\nExec=qvnamed-" + tag + "\nIcon=qvnamed\n");
  tree.file("home/.local/share/icons/hicolor/48x48/apps/qvnamed.png", "png");

  test::StartedProgram a(inHome), b(inOpt), c(named), d(appImage), e(core), f(launcher), g(sleep);
  // A program that failed to start would make a missing row look like a scan error, so the test
  // stops here. The handles stay in scope until the end, past the scan.
  ASSERT_TRUE(a.running() && b.running() && c.running() && d.running() && e.running() && f.running() && g.running());

  // XDG_DATA_DIRS names a folder the test never creates. Being set, it replaces the
  // /usr/local/share and /usr/share defaults, which keeps the machine's own entries there out of
  // the installed list.
  const std::map<std::string, std::string> vars{{"HOME", tree.at("home")},
                                                {"XDG_DATA_DIRS", tree.at("no-system-data")},
                                                {"PATH", tree.at("elsewhere")}};
  // Every variable outside the map reads as unset, so the machine's locale cannot choose another
  // title for the entry.
  const auto result = scanLinuxAppsIn(ScanEnvironment::read([&](std::string_view key) -> std::optional<std::string> {
    const auto at = vars.find(std::string(key));
    return at == vars.end() ? std::nullopt : std::optional<std::string>(at->second);
  }));

  const auto* both = rowNamed(result.running, name);
  ASSERT_NE(both, nullptr);
  // The name is already lower case, so comparing lower-cased rows would also catch a second row
  // that differs only in case.
  EXPECT_EQ(std::count_if(result.running.begin(), result.running.end(),
                          [&](const ScannedApp& r) { return lowerCased(r.processName) == name; }),
            1);
  // The paths are expected in sorted order, whichever of the two programs started first.
  std::vector<std::string> expectedPaths{inHome, inOpt};
  std::sort(expectedPaths.begin(), expectedPaths.end());
  EXPECT_EQ(both->executablePaths, expectedPaths);
  EXPECT_EQ(both->displayName, name);
  EXPECT_FALSE(both->system);
  EXPECT_EQ(both->interpreter, std::nullopt);
  EXPECT_FALSE(both->viaScript);

  const auto* withEntry = rowNamed(result.running, "qvnamed-" + tag);
  ASSERT_NE(withEntry, nullptr);
  EXPECT_EQ(withEntry->displayName, "Named program");
  EXPECT_EQ(withEntry->iconPath, tree.at("home/.local/share/icons/hicolor/48x48/apps/qvnamed.png"));
  EXPECT_FALSE(withEntry->system);

  ASSERT_NE(rowNamed(result.running, "qvimage-" + tag), nullptr);
  // This path has usr/bin inside it, but below the AppImage mount folder, so it must not count as
  // a system program.
  EXPECT_FALSE(rowNamed(result.running, "qvimage-" + tag)->system);

  // A program of /usr/bin without an entry is a system one.
  const auto* system = rowNamed(result.running, "sleep");
  ASSERT_NE(system, nullptr);
  // Other sleep processes on the machine may add paths to this row, so the test asks only that
  // this one is among them.
  EXPECT_NE(std::find(system->executablePaths.begin(), system->executablePaths.end(), sleep),
            system->executablePaths.end());
  EXPECT_TRUE(system->system);

  // Never the client (this program, whatever its name), its launcher's name or the core.
  const std::string self(lastComponent(files::tryReadLink("/proc/self/exe").value_or("")));
  for (const auto& hidden : {std::string("xray"), std::string("quorvane"), self}) {
    EXPECT_EQ(rowNamed(result.running, hidden), nullptr) << hidden;
  }
  EXPECT_TRUE(std::is_sorted(result.running.begin(), result.running.end(),
                             [](const ScannedApp& x, const ScannedApp& y) { return compareByDisplayName(x, y); }));
  // The installed list has the entry's row; /proc adds nothing to it.
  ASSERT_EQ(result.installed.size(), 1u);
  EXPECT_EQ(result.installed[0].displayName, "Named program");
}

// ---- the system folders, in a mount namespace of their own ----

constexpr const char* kNamespaceChild = "QV_SCAN_NAMESPACE_CHILD";

// Runs inside the namespace (started by the test below): the flatpak, snapd, /snap and pixmaps
// folders there are the fixtures, read through the scan's own paths.
TEST(AppScanNamespaceChild, DISABLED_ReadsTheSystemFolders) {
  // The DISABLED_ prefix keeps this test out of ordinary runs. The variable also stops it when
  // disabled tests are switched on outside the namespace, where the scan would read the machine's
  // real folders.
  if (std::getenv(kNamespaceChild) == nullptr) GTEST_SKIP() << "only inside the namespace";
  const auto result = scanLinuxApps();
  std::vector<std::string> titles;
  for (const auto& row : result.installed) titles.push_back(row.displayName + "=" + row.processName);
  // The names come from three places: gnome-calculator from the --command option, hello-bin from
  // the command in snap.yaml, and notes from the launcher itself, as that snap has no snap.yaml.
  EXPECT_EQ(titles, (std::vector<std::string>{"Calculator=gnome-calculator", "Hello=hello-bin", "Notes=notes"}));
  const auto* hello = rowNamed(result.installed, "hello-bin");
  ASSERT_NE(hello, nullptr);
  // The entry's Icon is an absolute path to a file the fixtures do not contain; the pixmap with
  // the same base name is expected in its place.
  EXPECT_EQ(hello->iconPath, "/usr/share/pixmaps/hello.png");
  const auto* notes = rowNamed(result.installed, "notes");
  ASSERT_NE(notes, nullptr);
  EXPECT_EQ(notes->iconPath, "/usr/share/pixmaps/notes.svg");
}

TEST(AppScanNamespace, FlatpakAndSnapEntriesWithPixmapIconsFromTheSystemFolders) {
  QV_REQUIRE_OR_SKIP(::geteuid() == 0, "root (a mount namespace)");
  for (const char* program : {"unshare", "mount", "chroot"}) {
    // command is a shell builtin, so the lookup has to go through sh.
    QV_REQUIRE_OR_SKIP(test::runProgram({"sh", "-c", std::string("command -v ") + program}) == 0, program);
  }
  test::ScanTree tree;
  const std::string fixtures = tree.folder("fixtures");
  tree.file("fixtures/flatpak/exports/share/applications/org.gnome.Calculator.desktop",
            "[Desktop Entry]\nName=Calculator\nExec=/usr/bin/flatpak run --branch=stable --arch=x86_64 "
            "--command=gnome-calculator org.gnome.Calculator\nIcon=org.gnome.Calculator\n");
  tree.file("fixtures/snapd/desktop/applications/hello_hello.desktop",
            "[Desktop Entry]\nName=Hello\nExec=env BAMF_DESKTOP_FILE_HINT=/var/lib/snapd/desktop/applications/"
            "hello_hello.desktop /snap/bin/hello %U\nIcon=/snap/hello/current/meta/gui/hello.png\n");
  tree.file("fixtures/snapd/desktop/applications/notes_notes.desktop",
            "[Desktop Entry]\nName=Notes\nExec=/snap/bin/notes\nIcon=notes\n");
  // Only the links matter here, and creating them does not need snap installed. The script's cp -a
  // copies them as links.
  tree.link("fixtures/snap/bin/hello", "/usr/bin/snap");
  tree.link("fixtures/snap/bin/notes", "/usr/bin/snap");
  // The target is relative, so after the copy /snap/hello/current leads to /snap/hello/x12 inside
  // the namespace.
  tree.link("fixtures/snap/hello/current", "x12");
  tree.file("fixtures/snap/hello/x12/meta/snap.yaml", "name: hello\napps:\n  hello:\n    command: bin/hello-bin\n");
  tree.elf("fixtures/snap/hello/x12/bin/hello-bin");
  tree.file("fixtures/pixmaps/hello.png", "png");
  tree.file("fixtures/pixmaps/notes.svg", "svg");
  const std::string root = tree.folder("root");
  ::chmod(tree.root().c_str(), 0755);

  const std::string self = files::tryReadLink("/proc/self/exe").value_or("");
  ASSERT_FALSE(self.empty());
  // The folder at the root that holds this program is bound into the namespace's root too.
  const std::string top = "/" + fs::path(self).relative_path().begin()->string();
  // Builds a root from bind mounts of the real system, then lays empty tmpfs mounts over the
  // fixture folders so that the machine's own flatpak, snap and pixmap files are hidden. Where
  // /bin or /lib is a link into /usr the link is copied, otherwise the folder is bound. With set
  // -e a failed step ends the script with an error. The final exec replaces the shell, so the exit
  // code seen by the test is that of the program in the chroot.
  const std::string script = R"(set -e
root="$1"; fixtures="$2"; top="$3"; shift 3
mount -t tmpfs qv-scan-root "$root"
for d in usr etc proc sys dev; do mkdir "$root/$d"; mount --rbind "/$d" "$root/$d"; done
for l in bin sbin lib lib32 lib64; do
  if [ -L "/$l" ]; then cp -P "/$l" "$root/$l"; elif [ -d "/$l" ]; then mkdir "$root/$l"; mount --rbind "/$l" "$root/$l"; fi
done
if [ ! -e "$root$top" ]; then mkdir -p "$root$top"; mount --rbind "$top" "$root$top"; fi
mkdir -p "$root/tmp" "$root/var/lib/flatpak" "$root/var/lib/snapd" "$root/snap" "$root/home/user/empty"
for m in var/lib/flatpak var/lib/snapd snap usr/share/pixmaps; do mount -t tmpfs qv-scan-fixture "$root/$m"; done
cp -a "$fixtures/flatpak/." "$root/var/lib/flatpak/"
cp -a "$fixtures/snapd/." "$root/var/lib/snapd/"
cp -a "$fixtures/snap/." "$root/snap/"
cp -a "$fixtures/pixmaps/." "$root/usr/share/pixmaps/"
exec chroot "$root" "$@"
)";
  // Private propagation keeps the mounts off this side. The second sh is the script's $0, followed
  // by its three arguments; after shift 3 the rest is the command for chroot. env -i starts from
  // an empty environment, and with HOME and XDG_DATA_DIRS leading to no entries, the flatpak and
  // snapd folders supply all of them.
  std::vector<std::string> command{"unshare", "--mount", "--propagation", "private", "sh", "-c", script, "sh", root,
                                   fixtures, top, "/usr/bin/env", "-i", "HOME=/home/user",
                                   "XDG_DATA_DIRS=/home/user/empty", "PATH=/usr/bin:/bin", "LANG=C"};
  // The child's environment is its own, but a sanitized build's options go with it (the run's
  // leak check is off for a reason the child shares).
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    // env reads NAME=value words until the first other word, so these must be added before the
    // program's path.
    if (const char* value = std::getenv(name)) command.push_back(std::string(name) + "=" + value);
  }
  // The marker variable is still an argument of env; self is the program it starts, and the
  // remaining words are gtest flags.
  for (std::string arg : {std::string(kNamespaceChild) + "=1", self, std::string("--gtest_also_run_disabled_tests"),
                          std::string("--gtest_filter=AppScanNamespaceChild.*")}) {
    command.push_back(std::move(arg));
  }
  std::string output;
  const int code = test::runProgram(command, {}, &output);
  EXPECT_EQ(code, 0) << output;
  // A zero exit code is not enough, since gtest also returns it when the test was skipped or the
  // filter matched nothing.
  EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
  // Nothing of the namespace is left on this side.
  EXPECT_TRUE(fs::is_empty(root));
}

}  // namespace
}  // namespace qv
