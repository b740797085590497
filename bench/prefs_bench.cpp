// How long the settings store takes to load a file of 1k, 10k and 100k keys (plus one read and
// one write after the load), so that a big or damaged settings file cannot keep the start busy.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "platform/async/main_loop.h"
#include "platform/files/files.h"
#include "platform/prefs/prefs.h"

namespace {

using namespace qv;
namespace fs = std::filesystem;

std::string fileOf(int keys) {
  std::string text = "{";
  for (int i = 0; i < keys; ++i) {
    if (i) text += ",";
    text += fmt::format("\"qv.bench.key{}\":\"value of key {}\"", i, i);
  }
  return text + "}";
}

}  // namespace

int main() {
  files::TempDir dir("qv-prefs-bench-");
  std::printf("%-8s %12s %12s %12s\n", "keys", "bytes", "load ms", "read+write ms");
  for (const int keys : {1000, 10000, 100000}) {
    const fs::path file = dir.path() / fmt::format("prefs-{}.json", keys);
    const std::string text = fileOf(keys);
    files::writeFileAtomically(file, text);
    const auto started = std::chrono::steady_clock::now();
    auto store = prefs::PrefsStore::openNow(file, "qv");
    const auto loaded = std::chrono::steady_clock::now();
    const auto value = store->getString(fmt::format("bench.key{}", keys - 1));
    const bool written = async::runUntil(store->setString("bench.added", "x"), std::chrono::seconds(60));
    const auto done = std::chrono::steady_clock::now();
    if (!value || !written || store->keys().size() != static_cast<std::size_t>(keys) + 1) {
      std::fprintf(stderr, "wrong result at %d keys\n", keys);
      return 1;
    }
    const auto ms = [](auto d) { return std::chrono::duration<double, std::milli>(d).count(); };
    std::printf("%-8d %12zu %12.1f %12.1f\n", keys, text.size(), ms(loaded - started), ms(done - loaded));
  }
  return 0;
}
