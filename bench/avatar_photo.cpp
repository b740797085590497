// What a new profile photo costs from the picked file to the PNG that is sent, for a
// 6000 × 4000 camera JPEG and a 10,000 px square PNG: the decode at its target size (at most
// 2048 px), then the crop rendered and encoded (the first size that fits, zoom 1), each with
// its time and the process's peak memory, beside the bare floor of the same work (the image
// library's own decode at that size, and its PNG write of a 512 px square).
//
//   build/bench/avatar_photo        medians of 5 runs
//   build/bench/avatar_photo 9      medians of 9 runs
//
// Every run is a process of its own (forked from a parent that holds no picture), so that its
// peak is the run's and not what an earlier one left behind.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "features/account/photo/avatar_fixtures_testing.h"
#include "features/account/photo/avatar_image.h"
#include "features/account/photo/avatar_photo_flow.h"
#include "platform/files/files.h"

namespace {

namespace fs = std::filesystem;

struct Figure {
  double micros = 0;
  double peakMib = 0;
};

long peakKib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// One run of `work` in a child: `prepare` first (not timed), then `work`, timed; the child's
// peak resident memory over both.
Figure runOnce(const std::function<void()>& prepare, const std::function<void()>& work) {
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) std::exit(2);
  const pid_t child = fork();
  if (child == 0) {
    close(pipeEnds[0]);
    if (prepare) prepare();
    const auto start = std::chrono::steady_clock::now();
    work();
    Figure f;
    f.micros = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
    f.peakMib = peakKib() / 1024.0;
    if (write(pipeEnds[1], &f, sizeof f) != static_cast<ssize_t>(sizeof f)) _exit(3);
    _exit(0);
  }
  close(pipeEnds[1]);
  Figure f;
  const bool got = read(pipeEnds[0], &f, sizeof f) == static_cast<ssize_t>(sizeof f);
  close(pipeEnds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (!got || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "a run failed\n");
    std::exit(1);
  }
  return f;
}

// The median time and the highest peak of `runs` runs.
Figure measure(int runs, const std::function<void()>& prepare, const std::function<void()>& work) {
  std::vector<double> times;
  double peak = 0;
  for (int i = 0; i < runs; ++i) {
    const Figure f = runOnce(prepare, work);
    times.push_back(f.micros);
    peak = std::max(peak, f.peakMib);
  }
  std::sort(times.begin(), times.end());
  return {times[times.size() / 2], peak};
}

void row(const char* what, Figure f, const char* floorName, Figure floor) {
  std::printf("  %-24s %8.0f ms %6.0f MiB    %-26s %8.0f ms %6.0f MiB\n", what, f.micros / 1000, f.peakMib, floorName,
              floor.micros / 1000, floor.peakMib);
}

std::size_t sink = 0;

void benchFile(const char* title, const fs::path& file, int runs) {
  std::printf("%s (%.1f MiB file)\n", title, fs::file_size(file) / 1048576.0);
  // Each child reads the file itself: its peak holds its own bytes and pixels only.
  const std::string path = file.string();
  const Figure decode = measure(runs, nullptr, [&] {
    const qv::AvatarImage image = qv::decodeAvatarImage(qv::readAvatarFile(path));
    sink += image.width();
  });
  const Figure bareDecode = measure(runs, nullptr, [&] {
    GdkPixbuf* p = gdk_pixbuf_new_from_file_at_scale(path.c_str(), qv::kAvatarDecodeLongest, qv::kAvatarDecodeLongest,
                                                     TRUE, nullptr);
    sink += p ? gdk_pixbuf_get_width(p) : 0;
    if (p) g_object_unref(p);
  });
  row("decode at 2048", decode, "bare decode at 2048", bareDecode);

  auto decoded = std::make_shared<qv::AvatarImage>();
  const auto decodeFirst = [&, decoded] { *decoded = qv::decodeAvatarImage(qv::readAvatarFile(path)); };
  const Figure crop = measure(runs, decodeFirst, [decoded] {
    const qv::CropTransform t = qv::initialCropTransform(decoded->width(), decoded->height());
    sink += qv::encodeAvatarPng(*decoded, qv::avatarCropRect(t, decoded->width(), decoded->height())).size();
  });
  const Figure bareWrite = measure(runs, decodeFirst, [decoded] {
    GdkPixbuf* square = gdk_pixbuf_scale_simple(decoded->pixbuf(), 512, 512, GDK_INTERP_BILINEAR);
    gchar* buffer = nullptr;
    gsize size = 0;
    gdk_pixbuf_save_to_buffer(square, &buffer, &size, "png", nullptr, nullptr);
    sink += size;
    g_free(buffer);
    g_object_unref(square);
  });
  row("crop and encode", crop, "bare 512 px PNG write", bareWrite);
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  qv::files::TempDir folder{"qv-bench-photo-"};
  const fs::path jpeg = folder.path() / "camera.jpg";
  const fs::path png = folder.path() / "square.png";
  // The pictures are made in a child too, so the parent never holds their pixels.
  runOnce(nullptr, [&] {
    qv::files::writeFileAtomically(jpeg, qv::test::quadrantJpeg(6000, 4000));
    qv::files::writeFileAtomically(png, qv::test::quadrantPng(10'000, 10'000));
  });
  std::printf("profile photo, medians of %d runs; peak = the run's process peak (resident)\n", runs);
  std::printf("  %-24s %11s %10s    %-26s %11s %10s\n", "", "time", "peak", "floor", "time", "peak");
  benchFile("6000 x 4000 JPEG", jpeg, runs);
  benchFile("10,000 x 10,000 PNG", png, runs);
  return sink == 0;
}
