#pragma once
// The figures of the benches that time pieces of work in this process: the median of a number
// of runs of one piece, and its line printed beside the bare floor of the same work.
//
//   row("document encode", medianMicros(runs, [&] { encode(); }),
//       "bare JSON dump", medianMicros(runs, [&] { dump(); }));

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

namespace qv::bench {

inline double medianMicros(int runs, const std::function<void()>& work) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    work();
    times.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

// One figure, with its floor beside it when there is one.
inline void row(const char* what, double micros, const char* floorName = nullptr, double floor = 0) {
  if (floorName) {
    std::printf("  %-34s %9.0f us    %-28s %9.0f us\n", what, micros, floorName, floor);
  } else {
    std::printf("  %-34s %9.0f us\n", what, micros);
  }
}

}  // namespace qv::bench
