#pragma once
// The Telegram link endpoints on the fake service, over one account's link as the bot would
// move it: a request makes a pending bot link, the bot sees it (its Telegram id appears), and
// the user confirms (linked) or declines (nothing pending); the DELETE withdraws a pending
// request and answers 404 when there is none. A password can be required (then a request
// without one gets the "link_password_required" code and a wrong one "password_invalid"), and
// answers can be put before the model's own: refusals of the request, or status bodies.
//
//   test::FakeAccountImport link(service);
//   link.requirePassword("secret", true);                  // "needs_password": true
//   ... the client requests a link ...
//   link.botOpened(777);                                    // the pending request's "tg_id"
//   link.confirm(777, "ivan");                              // the next status read is linked
//   link.refuseNextRequests({test::Reply::json(429, "{}")});

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/fake_service/fake_service.h"

namespace qv::test {

class FakeAccountImport {
 public:
  static constexpr std::string_view kStatusPath = "/api/account-import/link/status";
  static constexpr std::string_view kRequestPath = "/api/account-import/link/request";
  static constexpr std::string_view kBotLinkBase = "https://t.me/QuorvaneBot?start=link-";

  explicit FakeAccountImport(FakeService& service);

  // A request without it is refused with the code; `announce`: the status says so beforehand.
  void requirePassword(std::string password, bool announce);
  // The "expires_at" text of the requests made from now on; none leaves the field out.
  void setRequestExpiry(std::optional<std::string> expiresAt);
  // The bot links of later requests start with this instead of kBotLinkBase.
  void setBotLinkBase(std::string base);
  // Put a pending request in place as if one had been made.
  void setPending(std::string botLink, std::optional<std::string> expiresAt, std::optional<std::int64_t> tgId = {});
  void botOpened(std::int64_t tgId);
  void confirm(std::int64_t tgId, std::optional<std::string> username, std::optional<std::string> linkedAt = {});
  void decline();
  // Back to an account without Telegram and without a pending request.
  void unlink();
  // These answer the next link requests, one each, before the model answers again.
  void refuseNextRequests(std::vector<Reply> replies);
  // These answer the next status reads, one each.
  void answerNextStatusReads(std::vector<Reply> replies);

  // The status the model answers with now.
  nlohmann::json status() const;
  // The "password" of every link request (none: the body had none), in order.
  std::vector<std::optional<std::string>> passwordsReceived() const;
  std::size_t statusReads() const;
  std::size_t cancels() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace qv::test
