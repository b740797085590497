/*
 * Asks the helper one question at a time and keeps the first answer showing a tracked core that no
 * longer runs; from then on poll returns at once.
 */
#include "core/runner/helper_slot_poller.h"

#include <chrono>

namespace qv {

HelperSlotPoller::HelperSlotPoller(std::shared_ptr<HelperClient> client, async::Clock& clock)
    : client_(std::move(client)), clock_(&clock), watch_(clock.monotonicNow()) {}

async::Future<void> HelperSlotPoller::poll(bool force) {
  if (exitReport_ || polling_ || !client_) co_return;
  if (!force) {
    if (failures_ >= 3) co_return;
    if (clock_->monotonicNow() - watch_ <= std::chrono::microseconds(999'999)) co_return;
  }
  // The poller can be destroyed while the answer is awaited, so this token must be checked before
  // any member is touched again.
  std::weak_ptr<bool> alive = alive_;
  watch_ = clock_->monotonicNow();
  polling_ = true;
  std::optional<HelperSlotStatus> answer;
  try {
    auto answerPending = client_->slotStatus("xray");
    answer = co_await answerPending;
  } catch (...) {
    answer.reset();
  }
  if (alive.expired()) co_return;
  polling_ = false;
  if (!answer) {
    ++failures_;
    co_return;
  }
  failures_ = 0;
  if (answer->tracked && !answer->running) exitReport_ = answer;
}

}  // namespace qv
