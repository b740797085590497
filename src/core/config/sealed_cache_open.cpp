/*
 * Runs the caller's unseal function either at once or as a worker job, and answers with a future
 * in both cases.
 */
#include "core/config/sealed_cache_open.h"

#include "platform/async/worker.h"

#include <memory>

namespace qv {

async::Future<std::string> openSealedServerCache(std::string bytes, std::vector<std::uint8_t> key,
                                                 std::int64_t subscriptionId, UnsealLocationCache unseal) {
  if (bytes.size() <= kInlineSealedCacheBytes) {
    try {
      return async::makeReady(unseal(bytes, key, subscriptionId));
    } catch (...) {
      // A throw becomes a failed future, so callers meet one failure path at every size; 65536
      // bytes still takes this branch.
      return async::makeFailed<std::string>(std::current_exception());
    }
  }
  struct Job {
    std::string bytes;
    std::vector<std::uint8_t> key;
    std::int64_t subscriptionId;
    UnsealLocationCache unseal;
  };
  // Shared ownership keeps the inputs alive after this function returns.
  auto job = std::make_shared<Job>();
  job->bytes.swap(bytes);  // a swap, not a move: GCC 12 misreads the moved buffer's bounds
  job->key = std::move(key);
  job->subscriptionId = subscriptionId;
  job->unseal = std::move(unseal);
  return async::runInWorker([job] { return job->unseal(job->bytes, job->key, job->subscriptionId); });
}

}  // namespace qv
