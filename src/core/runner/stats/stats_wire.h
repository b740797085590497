#pragma once
// The bytes of a QueryStats call: the request message in its gRPC frame, the unframing of the
// reply and a protobuf reader for just the fields the reply has.

#include <string>
#include <string_view>
#include <vector>

#include "core/runner/stats/stats_types.h"

namespace qv {

// The gRPC frame (uncompressed flag, big-endian length) around a QueryStatsRequest that holds
// only `pattern`. `reset` is never written, so a reading never clears the core's counters.
std::string encodeQueryStatsRequest(std::string_view pattern);

// The one message in a reply body; an empty body is an empty message. Bytes behind the
// declared length are ignored. Throws StatsFormatError.
std::string_view unframeGrpcMessage(std::string_view body);

// The counters of a QueryStatsResponse, in order; unknown fields are skipped. Throws
// StatsFormatError.
std::vector<StatsCounter> parseQueryStatsResponse(std::string_view message);

}  // namespace qv
