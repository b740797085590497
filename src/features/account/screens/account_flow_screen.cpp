/*
 * Runs the steps of an account screen one at a time and shows the view that belongs to the current
 * one. runAccountStep takes the busy flag, fetches the API, awaits the action and hands a failure
 * to the caller's handler, while render swaps the view when its key changes and then refreshes it.
 * buildSteppedFrame has to come before render can show anything, as render returns while fade_ is
 * null. Code that resumes after a wait looks at the alive handle before it touches members,
 * because the screen may be gone by then.
 */
#include "features/account/screens/account_flow_screen.h"

#include "auth/session/auth_state.h"
#include "features/account/screens/account_screen_texts.h"
#include "features/account/security/account_security_texts.h"
#include "shell/l10n/app_l.h"

namespace qv {

AccountFlowScreen::AccountFlowScreen(state::ProviderContainer& container, AuthNavigation nav, const char* name)
    : EmailScreenBase(container, std::move(nav), name) {}

std::optional<std::string> AccountFlowScreen::errorText() const {
  if (!error_) return std::nullopt;
  return accountErrorText(texts(), error_);
}

const AppL& AccountFlowScreen::texts() const { return built() ? appL() : *appLEn(); }

std::string AccountFlowScreen::userEmail() const {
  // Held in a local so that the pointer taken from it stays valid until the address is copied out.
  const AuthState state = authState();
  const auto* in = state.as<SignedInAuthState>();
  return in ? in->user.email : std::string();
}

void AccountFlowScreen::showToastText(const std::string& text, QuToastTone tone) {
  if (auto toasts = maybeToastsOf(*this)) showToast(*toasts, text, {.tone = tone});
}

void AccountFlowScreen::buildSteppedFrame(Gtk::Box& page, std::string title) {
  std::function<void()> back;
  if (navigation().routeCanPop()) back = [this] { navigation().popRoute(); };
  frame_ = Gtk::manage(new AccountScreenFrame(std::move(title), std::move(back)));
  fade_ = Gtk::manage(new StepCrossFade(StepCrossFade::Timing{
      .duration = kCrossFade, .enter = anim::Cubic{0.05, 0.7, 0.1, 1}, .leave = anim::Cubic{0.3, 0, 0.8, 0.15}}));
  frame_->column().pack_start(*fade_, Gtk::PACK_SHRINK);
  page.pack_start(*frame_, Gtk::PACK_EXPAND_WIDGET);
  // render builds a view when the key differs from shownKey_, so -1 forces the first one, as long
  // as viewKey() doesn't return -1 itself.
  shownKey_ = -1;
  render();
}

void AccountFlowScreen::render() {
  if (!built() || !fade_) return;
  const int key = viewKey();
  if (key != shownKey_) {
    Gtk::Widget* view = buildView();
    shownKey_ = key;
    fade_->showStep(key, *view);
  }
  refresh();
}

AccountFlowScreen::StepAction AccountFlowScreen::resendCodeAction(std::string token, Resend resend) {
  const async::AliveHandle alive = this->alive();
  return [this, token = std::move(token), resend = std::move(resend),
          alive](std::shared_ptr<AccountSecurityApi> api) -> async::Future<void> {
    auto resending = resend(*api, token);
    const std::int64_t seconds = co_await resending;
    if (!alive) co_return;
    code_->set_text("");
    startResendCountdown(countdown_, static_cast<int>(seconds));
    showToastText(std::string(accountScreenTexts.pick(appL()).codeResent), QuToastTone::neutral);
  };
}

void AccountFlowScreen::keep(async::Future<void> work) {
  work_ = work;
  track(std::move(work));
}

async::Future<void> AccountFlowScreen::runAccountStep(StepAction action, std::function<void(std::exception_ptr)> failed) {
  if (busy_) co_return;
  busy_ = true;
  error_ = nullptr;
  notice_.reset();
  refresh();
  const async::AliveHandle alive = this->alive();
  state::ProviderContainer* c = &container();
  std::exception_ptr failure;
  try {
    auto building = c->read(accountSecurityApiProvider.future());
    std::shared_ptr<AccountSecurityApi> api = co_await building;
    // action is a parameter of this coroutine and lives in its frame, so what a lambda like
    // resendCodeAction's captured stays valid until its own coroutine has ended.
    auto running = action(api);
    co_await running;
  } catch (...) {
    failure = std::current_exception();
  }
  if (!alive) co_return;
  // The handler runs while busy_ is still set, so a step started from inside it would return at
  // once.
  if (failure) failed(failure);
  busy_ = false;
  refresh();
}

async::Future<void> cancelScheduledDeletion(std::shared_ptr<AccountSecurityApi> api) {
  std::exception_ptr refused;
  try {
    auto cancelling = api->cancelAccountDeletion();
    co_await cancelling;
  } catch (...) {
    refused = std::current_exception();
  }
  if (refused && accountSecurityCodeOf(refused) != "nothing_to_cancel") std::rethrow_exception(refused);
}

std::optional<std::int64_t> retryAfterOf(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const AccountSecurityError& e) {
    return e.retryAfterSeconds();
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace qv
