#pragma once
// Something that tells its listeners "I changed", without saying how.

#include <functional>
#include <memory>
#include <vector>

#include "platform/async/subscription.h"

namespace qv::router {

class Listenable {
 public:
  virtual ~Listenable() = default;
  // `listener` runs on every notification until the subscription is dropped or cancelled.
  virtual async::Subscription addListener(std::function<void()> listener) = 0;
};

class ChangeNotifier : public Listenable {
 public:
  ChangeNotifier() = default;
  ChangeNotifier(const ChangeNotifier&) = delete;
  ChangeNotifier& operator=(const ChangeNotifier&) = delete;
  ~ChangeNotifier() override;

  async::Subscription addListener(std::function<void()> listener) override;
  // Calls every listener present when the notification starts; one that was removed meanwhile
  // is skipped, one that throws goes to the uncaught-error handler and the others still run.
  void notifyListeners();
  bool hasListeners() const;

 private:
  struct Slot {
    std::function<void()> fn;
    bool active = true;
  };
  std::shared_ptr<std::vector<std::shared_ptr<Slot>>> slots_ = std::make_shared<std::vector<std::shared_ptr<Slot>>>();
};

}  // namespace qv::router
