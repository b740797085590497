#pragma once
// Opens a sealed location cache inline when it is small and in a background worker when it is
// not, so a large cache never stalls the UI loop.

#include "platform/async/future.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qv {

inline constexpr std::size_t kInlineSealedCacheBytes = 65536;

// The location feed's unsealer: the cache JSON text, or its failure thrown. It touches no
// shared state, so it may run on a worker thread.
using UnsealLocationCache =
    std::function<std::string(const std::string& bytes, const std::vector<std::uint8_t>& key, std::int64_t subscriptionId)>;

// The unsealer's text or failure reaches the caller unchanged.
async::Future<std::string> openSealedServerCache(std::string bytes, std::vector<std::uint8_t> key,
                                                 std::int64_t subscriptionId, UnsealLocationCache unseal);

}  // namespace qv
