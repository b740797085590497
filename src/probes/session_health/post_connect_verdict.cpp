/*
 * Hands one session health result to the bound hooks in a fixed order: session health, location
 * verdict, dial fault, unhealthy mark, dead-verdict handling. A result for an attempt that is no
 * longer current is dropped before the first hook. Each step runs inside guarded, so a hook that
 * throws is logged and the later ones still run.
 */
#include "probes/session_health/post_connect_verdict.h"

#include "shell/log/app_log.h"
#include "shell/settings/error_type_name.h"

namespace qv {
namespace {

// A hook that is not bound does not count against the verdict.
bool stillCurrent(const PostConnectVerdictContext& c) {
  if (c.controllerMounted && !c.controllerMounted()) return false;
  return !c.currentGeneration || c.currentGeneration() == c.generation;
}

void logUnrecorded(const std::exception_ptr& error) {
  std::string text;
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    text = errorTypeName(e) + ": " + e.what();
  } catch (...) {
    text = errorTypeName(error);
  }
  // C++ exceptions carry no stack trace; the type and text are what there is to show.
  appLogWrite("vpn", "post-connect egress verdict could not be recorded: " + text + "\n(no stack trace)",
              AppLogLevel::warning);
}

template <class F>
void guarded(F&& step) {
  try {
    step();
  } catch (...) {
    logUnrecorded(std::current_exception());
  }
}

}  // namespace

void recordPostConnectVerdict(const PostConnectVerdictContext& c, const SessionHealthResult& result) {
  try {
    if (!stillCurrent(c)) return;
  } catch (...) {
    // Whether the attempt is current could not be told, so nothing is recorded.
    logUnrecorded(std::current_exception());
    return;
  }
  guarded([&] {
    if (c.setEgressHealth) c.setEgressHealth(result.health);
  });
  guarded([&] {
    // Asked again because the hook called before may have changed the current attempt.
    if (!c.publishLocationVerdict || !stillCurrent(c)) return;
    const std::optional<std::string> name = c.currentLocationName ? c.currentLocationName() : std::nullopt;
    if (name && !name->empty()) c.publishLocationVerdict(LocationVerdict{result.blamesLocation, result.health, *name});
  });
  guarded([&] {
    // Without a getter, or without a fault, the hook receives nullopt.
    if (c.setDialFault) c.setDialFault(c.currentDialFault ? c.currentDialFault() : std::nullopt);
  });
  guarded([&] {
    if ((result.health == EgressHealth::dead || result.health == EgressHealth::degraded) && stillCurrent(c) &&
        c.markEgressUnhealthy) {
      c.markEgressUnhealthy();
    }
  });
  guarded([&] {
    // Called for every health, not only dead.
    if (c.handleDeadVerdict) c.handleDeadVerdict(result, c.generation, c.locations);
  });
}

}  // namespace qv
