#pragma once
// The support area's state that the tab shell and the resume refresh read: the unread support
// messages behind the tab's badge, and the label of a diagnostics report that the chat
// attaches when it opens next.

#include <optional>
#include <string>

#include "platform/state/state.h"

namespace qv {

// The service's count of unread support messages. 0 when the answer holds no integer count or
// the request fails at the HTTP level (any status, no connection); any other failure is the
// value's error. Refreshed by invalidating it. A new account signing in counts afresh.
class SupportUnreadCountNotifier : public state::AsyncNotifier<int> {
 public:
  async::Future<int> build() override;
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
