#pragma once
// The proxy core's own version, as the settings' about row shows it: the first line the core
// prints for "version", shortened to its dotted number.
//
//   watch = container.listen(coreVersionProvider, [](const state::AsyncValue<std::optional<std::string>>& v) {...});

#include <optional>
#include <string>
#include <string_view>

#include "platform/async/future.h"
#include "platform/state/state.h"

namespace qv {

// The core executable beside the running program.
std::string installedCorePath();

// Runs the core with the single argument "version" under a 3 s limit; the first non-empty
// trimmed line of its standard output, then of its standard error; none when the program is
// missing, was killed, or printed nothing.
async::Future<std::optional<std::string>> readCoreVersionLine(std::string corePath);

// The first "1.2", "1.2.3" or "1.2.3-suffix" / "+suffix" in the text; the whole text trimmed
// when there is none.
std::string shortVersionText(std::string_view text);

// Where the core lies: the installation's own core unless a test points elsewhere.
extern const state::Provider<std::string> coreVersionExecutableProvider;

// The core's short version, read once when first watched; none without a core or a line.
class CoreVersionNotifier : public state::AsyncNotifier<std::optional<std::string>> {
 public:
  async::Future<std::optional<std::string>> build() override;
};
extern const state::AsyncNotifierProvider<CoreVersionNotifier> coreVersionProvider;

}  // namespace qv
