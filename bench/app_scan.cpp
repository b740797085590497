// Time of one application scan over 2,000 desktop entries and 20,000 icon files, beside the
// floor: reading the same files the plain way (listing every folder the scan lists, reading every
// desktop file and the head of every program it names). The scan's own work is the rest: the
// launch-command rules, the icon index and the merge; /proc is listed by both.
//
//   build/bench/app_scan            2,000 entries, 20,000 icons, 7 runs each
//   build/bench/app_scan 500 3      another size and number of runs
//
// Goal: the scan within 3x the floor; the picker waits for it behind a spinner.

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "features/routing/scan/app_scan.h"
#include "platform/files/files.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A desktop of `entries` entries: programs on PATH (ELF heads), every fifth a launcher script,
// every tenth a flatpak and every twentieth a python program; icons spread over hicolor's sizes.
void layOut(const fs::path& root, int entries, int icons) {
  static const char* kSizes[] = {"16x16", "24x24", "32x32", "48x48", "64x64", "96x96", "128x128", "256x256", "512x512", "scalable"};
  for (int i = 0; i < entries; ++i) {
    const std::string name = fmt::format("app{}", i);
    std::string exec = name + " %U";
    if (i % 10 == 0) exec = fmt::format("/usr/bin/flatpak run --branch=stable --command={} org.example.App{}", name, i);
    if (i % 20 == 5) exec = fmt::format("python3 /usr/share/{}/main.py", name);
    if (i % 5 == 1) {
      write(root / "bin" / name, fmt::format("#!/bin/sh\nexec {}/lib/{}/{} \"$@\"\n", root.string(), name, name));
      write(root / "lib" / name / name, std::string("\x7F" "ELF\x02\x01\x01", 7));
    } else {
      write(root / "bin" / name, std::string("\x7F" "ELF\x02\x01\x01", 7));
    }
    write(root / "share/applications" / (i % 4 == 0 ? "kde4/" : "") / (name + ".desktop"),
          fmt::format("[Desktop Entry]\nType=Application\nName=Application {}\nName[ru]=Приложение {}\n"
                      "Comment=Something useful\nExec={}\nIcon={}\nCategories=Utility;{}\nTerminal=false\n"
                      "[Desktop Action New]\nName=New window\nExec={} --new\n",
                      i, i, exec, name, i % 7 == 0 ? "Settings;" : "", name));
  }
  for (int i = 0; i < icons; ++i) {
    const char* size = kSizes[i % std::size(kSizes)];
    const bool svg = std::string_view(size) == "scalable";
    write(root / "share/icons/hicolor" / size / "apps" / fmt::format("app{}.{}", i / 10, svg ? "svg" : "png"), "x");
  }
}

double millis(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

std::size_t readHead(const std::string& path, std::size_t n) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return 0;
  std::string buffer(n, '\0');
  const auto got = ::read(fd, buffer.data(), n);
  ::close(fd);
  return got > 0 ? static_cast<std::size_t>(got) : 0;
}

// The same files read without any of the scan's rules.
std::size_t readTheSameFiles(const fs::path& root) {
  std::size_t bytes = 0;
  for (const auto& entry : fs::recursive_directory_iterator(root / "share")) {
    if (!entry.is_regular_file()) continue;
    if (entry.path().extension() == ".desktop") bytes += readHead(entry.path().string(), 1 << 20);
  }
  for (const auto& entry : fs::directory_iterator(root / "bin")) bytes += readHead(entry.path().string(), 256);
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::error_code error;
    bytes += fs::read_symlink(entry.path() / "exe", error).native().size();
  }
  return bytes;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int entries = argc > 1 ? std::atoi(argv[1]) : 2000;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 7;
  const int icons = entries * 10;
  qv::files::TempDir dir("qv-app-scan-bench-");
  layOut(dir.path(), entries, icons);
  const qv::ScanEnvironment env{.home = (dir.path() / "home").string(),
                                .dataDirs = (dir.path() / "share").string(),
                                .lang = "ru_RU.UTF-8",
                                .path = (dir.path() / "bin").string()};
  std::vector<double> scan, floor;
  std::size_t rows = 0, bytes = 0;
  for (int run = 0; run < runs; ++run) {
    auto started = Clock::now();
    bytes = readTheSameFiles(dir.path());
    floor.push_back(millis(Clock::now() - started));
    started = Clock::now();
    const auto result = qv::scanLinuxAppsIn(env);
    scan.push_back(millis(Clock::now() - started));
    rows = result.installed.size();
  }
  if (rows == 0 || bytes == 0) {
    std::fprintf(stderr, "the scan found nothing\n");
    return 1;
  }
  const double s = median(scan), f = median(floor);
  std::printf("app scan: %d entries, %d icon files, %zu installed rows, %d runs\n", entries, icons, rows, runs);
  std::printf("  scan (entries, icons, /proc)     median=%8.1f ms   %.2fx floor\n", s, s / f);
  std::printf("  floor (read the same files)      median=%8.1f ms\n", f);
  return 0;
}
