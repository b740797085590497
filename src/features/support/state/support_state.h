#pragma once
// The support area's state that the tab shell and the resume refresh read. The support
// subsystem replaces the unread count's build when it lands; until then it is 0.

#include <optional>
#include <string>

#include "platform/state/state.h"

namespace qv {

// The unread support messages; 0 while it has no value, when missing or on an error.
class SupportUnreadCountNotifier : public state::AsyncNotifier<int> {
 public:
  async::Future<int> build() override {
    ++builds_;
    return async::makeReady(0);
  }
  int builds() const { return builds_; }

 private:
  int builds_ = 0;
};
extern const state::AsyncNotifierProvider<SupportUnreadCountNotifier> supportUnreadCountProvider;

// The label of a diagnostics report that the support chat attaches when it opens next.
class PendingSupportDiagnosticsNotifier : public state::Notifier<std::optional<std::string>> {
 public:
  std::optional<std::string> build() override { return std::nullopt; }
  void set(std::optional<std::string> label) { setState(std::move(label)); }
};
extern const state::NotifierProvider<PendingSupportDiagnosticsNotifier> pendingSupportDiagnosticsProvider;

}  // namespace qv
