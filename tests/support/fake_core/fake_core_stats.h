#pragma once
// The fake core's statistics: a QueryStats server over h2c on the configuration's API inbound,
// and the "api statsquery" command line, both answering with scripted counters.

#include <nlohmann/json.hpp>

#include <string>

namespace qv::fake_core {

// The port of the API inbound of a configuration document: the inbound whose tag is the
// "api" section's tag ("api" when it names none). 0 when there is none.
int apiPortOf(const nlohmann::json& config);

// Serves QueryStats on 127.0.0.1:`port` as `script` says, until a signal ends the process.
// With "listen" false nothing listens, so every connect is refused. Returns only when the
// port cannot be bound.
void serveStats(int port, const nlohmann::json& script);

// "<core> api statsquery ...": prints what the QV_FAKE_STATSQUERY script says and returns the
// exit status.
int runStatsqueryCommand(int argc, char** argv);

}  // namespace qv::fake_core
