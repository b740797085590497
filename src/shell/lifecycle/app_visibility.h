#pragma once
// Whether the application is in front, whether its main window is shown, and the rules that
// follow from those: the animation scale's clamp and the guard of the refresh on resume.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/async/clock.h"
#include "platform/async/subscription.h"

namespace qv {

enum class LifecycleState { resumed, inactive, hidden, paused, detached };

// A process-wide bool that tells its listeners of each change (and only of changes).
class BoolValueNotifier {
 public:
  explicit BoolValueNotifier(bool initial) : initial_(initial), value_(initial) {}
  bool value() const { return value_; }
  void set(bool value);
  // The listener is removed when the returned subscription ends.
  async::Subscription listen(std::function<void(bool)> onChange);
  void resetForTests() { value_ = initial_; }

 private:
  bool initial_;
  bool value_;
  std::shared_ptr<std::vector<std::shared_ptr<std::function<void(bool)>>>> listeners_ =
      std::make_shared<std::vector<std::shared_ptr<std::function<void(bool)>>>>();
};

class AppVisibility {
 public:
  BoolValueNotifier isForeground{true};
  // Registers once per process; a lifecycle state the UI already knows is applied at once.
  void registerOnce(std::optional<LifecycleState> current);
  bool registered() const { return registered_; }
  void onLifecycle(LifecycleState state);
  void resetForTests();

 private:
  bool registered_ = false;
};

AppVisibility& appVisibility();
// False while the main window is hidden to the tray.
BoolValueNotifier& windowVisibleNotifier();
void resetVisibilityForTests();

// The UI's time dilation for a reported device animation scale: clamped to 0.1 .. 20, and
// 1.0 for zero, negative or not-a-number values.
double timeDilationFor(double scale);

// Whether an account refresh may run when the window comes back.
class ResumeRefreshGuard {
 public:
  static constexpr auto kMinInterval = std::chrono::seconds(30);
  explicit ResumeRefreshGuard(bool onlyAfterHide = false, async::Clock& clock = async::currentClock())
      : onlyAfterHide_(onlyAfterHide), clock_(clock) {}
  void windowHidden() { pending_ = true; }
  bool allows() const;
  void refreshed();

 private:
  bool onlyAfterHide_;
  async::Clock& clock_;
  std::optional<async::MonoTime> last_;
  bool pending_ = false;
};

}  // namespace qv
