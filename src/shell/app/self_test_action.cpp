/*
 * Keeps a widget scope's self-test action in step with the connection flag, and finds the nearest
 * scope by walking up the widget's parents.
 */
#include "shell/app/self_test_action.h"

#include "shell/app/shell_inputs.h"

namespace qv {

SelfTestActionScope::SelfTestActionScope(state::ProviderContainer& container,
                                         std::function<void(const std::string&)> push)
    : push_(std::move(push)) {
  // Firing at once runs apply with the present value, so a scope built while connected has its
  // action from the start.
  subscription_ = container.listen(connectionConnectedProvider, [this](bool connected) { apply(connected); },
                                   {.fireImmediately = true});
}

SelfTestActionScope::~SelfTestActionScope() { subscription_.cancel(); }

void SelfTestActionScope::apply(bool connected) {
  // Whether an action is set serves as the remembered state, so a repeated value changes nothing.
  if (connected == action().has_value()) return;
  if (connected) {
    // The lambda holds its own copy of push_, so an action handed out by selfTestActionOf never
    // reaches back into the scope.
    setAction([push = push_] {
      if (push) push("/support/self-test");
    });
  } else {
    setAction(std::nullopt);
  }
}

SelfTestActionScope* selfTestActionScopeOf(const Gtk::Widget& widget) {
  for (auto* node = const_cast<Gtk::Widget*>(&widget); node != nullptr; node = node->get_parent()) {
    if (auto* scope = dynamic_cast<SelfTestActionScope*>(node)) return scope;
  }
  return nullptr;
}

std::optional<SelfTestAction> selfTestActionOf(const Gtk::Widget& widget) {
  if (auto* scope = selfTestActionScopeOf(widget)) return scope->action();
  return std::nullopt;
}

}  // namespace qv
