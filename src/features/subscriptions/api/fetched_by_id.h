#pragma once
// An asynchronous value per id, read from the service: the providers of the devices and the
// sharing data are families of it. `Fetch` watches the service handle it needs before its first
// suspension (a coroutine runs synchronously up to there), so a new handle reads again.
//
//   async::Future<ShareInfo> readShareInfo(state::Ref& ref, std::int64_t id);
//   const state::Family<state::AsyncNotifierProvider<FetchedById<ShareInfo, readShareInfo>>, std::int64_t>
//       shareInfoProvider = state::asyncNotifierFamily<FetchedById<ShareInfo, readShareInfo>, std::int64_t>();

#include <cstdint>

#include "platform/async/future.h"
#include "platform/state/state.h"

namespace qv {

template <class T, async::Future<T> (*Fetch)(state::Ref&, std::int64_t)>
class FetchedById : public state::AsyncNotifier<T> {
 public:
  explicit FetchedById(std::int64_t id) : id_(id) {}
  async::Future<T> build() override { return Fetch(this->ref(), id_); }
  std::int64_t id() const { return id_; }

 private:
  std::int64_t id_;
};

template <class T, async::Future<T> (*Fetch)(state::Ref&, std::int64_t)>
using FetchedByIdFamily = state::Family<state::AsyncNotifierProvider<FetchedById<T, Fetch>>, std::int64_t>;

}  // namespace qv
