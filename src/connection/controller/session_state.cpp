#include "connection/controller/session_state.h"

namespace qv {

namespace {
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;
}  // namespace

VpnStatus statusOf(const SessionState& state) {
  return std::visit(Overloaded{
                        [](const session::Idle& s) { return s.shown; },
                        [](const session::Mirroring& s) { return s.shown; },
                        [](const session::Stopping& s) { return s.from.copyWith(ConnectionStatus::stopping); },
                    },
                    state);
}

std::shared_ptr<CoreRunner> runnerOf(const SessionState& state) {
  return std::visit(Overloaded{
                        [](const session::Idle& s) { return s.keptRunner; },
                        [](const session::Mirroring& s) { return s.runner; },
                        [](const session::Stopping& s) { return s.runner; },
                    },
                    state);
}

}  // namespace qv
