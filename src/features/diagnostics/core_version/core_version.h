#pragma once
// The proxy core's own version: the first line the core prints for "version" (the diagnostics
// report and the self-test show it whole), and that line shortened to its dotted number for
// the settings' about row.
//
//   auto reading = coreVersionText();
//   const std::optional<std::string> line = co_await reading;       // "Xray 1.8.24 (Xray, ...) ..."
//   watch = container.listen(coreVersionProvider, [](const state::AsyncValue<CoreVersionInfo>& v) {...});

#include <optional>
#include <string>
#include <string_view>

#include "platform/async/future.h"
#include "platform/json/data_class.h"
#include "platform/state/state.h"

namespace qv {

// The core executable beside the running program.
std::string installedCorePath();

// Runs the core with the single argument "version" under a 3 s limit; the first non-empty
// trimmed line of its standard output, then of its standard error; none when the program is
// missing, was killed, or printed nothing.
async::Future<std::optional<std::string>> readCoreVersionLine(std::string corePath);

// The installed core's version line: none when there is no core file at `corePath`, or as
// readCoreVersionLine.
async::Future<std::optional<std::string>> coreVersionText(std::string corePath = installedCorePath());

// The first "1.2", "1.2.3" or "1.2.3-suffix" / "+suffix" in the text; the whole text trimmed
// when there is none.
std::string shortVersionText(std::string_view text);

// Where the core lies: the installation's own core unless a test points elsewhere.
extern const state::Provider<std::string> coreVersionExecutableProvider;

struct CoreVersionInfo {
  std::optional<std::string> version;  // the short version text; none without a core or a line
  bool operator==(const CoreVersionInfo&) const = default;
  std::size_t hash() const { return hashFields<CoreVersionInfo>(version); }
  std::string toString() const { return DataString("CoreVersionInfo").field("version", version).str(); }
};

// The core's short version, read once when first watched.
class CoreVersionNotifier : public state::AsyncNotifier<CoreVersionInfo> {
 public:
  async::Future<CoreVersionInfo> build() override;
};
extern const state::AsyncNotifierProvider<CoreVersionNotifier> coreVersionProvider;

}  // namespace qv

QV_DATA_CLASS_HASH(qv::CoreVersionInfo);
