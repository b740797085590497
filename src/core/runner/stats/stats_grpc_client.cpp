/*
 * Sends a QueryStats call over one kept HTTP/2 connection and decodes the reply into counters. A
 * call first gets the kept connection or opens one, then sends the request, checks the gRPC status
 * and only then parses the body. The retrying path puts a time limit around each attempt and drops
 * the connection after a failure. The coroutines share the client's state by shared_ptr, so a
 * running call keeps that state alive even after the client is destroyed.
 */
#include "core/runner/stats/stats_grpc_client.h"

#include <chrono>
#include <exception>
#include <optional>
#include <utility>

#include "core/runner/stats/stats_wire.h"
#include "platform/async/timer.h"
#include "platform/h2/h2.h"
#include "platform/text/text.h"
#include "shell/log/best_effort.h"

namespace qv {

using namespace std::chrono_literals;

namespace {
constexpr auto kAttemptLimit = 2s;
// With no old connection to close, a connect that uses nearly all of this still leaves about 1.2 s
// of the attempt for the call.
constexpr auto kConnectTimeout = 800ms;
constexpr auto kCloseWait = 2s;
}  // namespace

struct StatsGrpcClient::State {
  CoreApiAddress address;
  std::string methodPath;
  async::Clock* clock = nullptr;
  // Null when none is held; a held one may already be closed, so connectionFor checks isOpen
  // before reuse.
  std::shared_ptr<h2::Connection> connection;
};

namespace {

std::string authorityOf(const CoreApiAddress& address) {
  if (const auto* tcp = std::get_if<CoreApiTcpAddress>(&address)) return tcp->host + ":" + std::to_string(tcp->port);
  return "localhost";
}

async::Future<void> closeState(std::shared_ptr<StatsGrpcClient::State> state) {
  // Detached before the wait, so a call starting meanwhile opens a new connection.
  auto connection = std::move(state->connection);
  state->connection.reset();
  if (!connection) co_return;
  try {
    auto closing = connection->close(kCloseWait);
    co_await closing;
  } catch (...) {
    // The failure is noted and swallowed, so a failed close cannot replace the query error that
    // queryWithRetry is about to pass on.
    noteDropped("core-xray", "close the stats connection", std::current_exception());
  }
}

async::Future<std::shared_ptr<h2::Connection>> connectionFor(std::shared_ptr<StatsGrpcClient::State> state) {
  if (state->connection && state->connection->isOpen()) co_return state->connection;
  // Clears out a connection that is held but no longer open. Other calls can run during this wait
  // and the connect below, which is why the state is looked at again afterwards.
  auto closing = closeState(state);
  co_await closing;
  const auto* tcp = std::get_if<CoreApiTcpAddress>(&state->address);
  if (!tcp) {
    throw StatsStateError("the statistics client reaches the core over TCP only, not " +
                          std::get<CoreApiUnixAddress>(state->address).path);
  }
  // Checked before the cast to 16 bits, which would otherwise turn 65537 into port 1.
  if (tcp->port <= 0 || tcp->port > 65535) throw StatsStateError("no API port: " + std::to_string(tcp->port));
  // Always the loopback address: the API listener is bound there and nowhere else.
  h2::ConnectOptions options{.host = "127.0.0.1",
                             .port = static_cast<std::uint16_t>(tcp->port),
                             .connectTimeout = kConnectTimeout};
  auto connecting = h2::Connection::connect(options, *state->clock);
  auto connection = co_await connecting;
  if (state->connection && state->connection->isOpen()) {
    // Another call connected while this one waited: share its connection.
    auto spare = connection->close(kCloseWait);
    spare.detach();
    co_return state->connection;
  }
  state->connection = connection;
  co_return connection;
}

std::vector<StatsCounter> readReply(const h2::Response& response) {
  std::optional<std::string> status;
  std::optional<std::string> message;
  // A trailers-only reply carries its status in the headers, so both blocks are scanned; trailers
  // come second and win when both have the field.
  for (const auto* block : {&response.headers, &response.trailers}) {
    for (const auto& field : *block) {
      if (field.name == "grpc-status") status = text::decodeUtf8Lossy(field.value);
      if (field.name == "grpc-message") message = text::decodeUtf8Lossy(field.value);
    }
  }
  // An absent status differs from "0" too, so a reply without one is a failure even if it has a
  // body.
  if (status != "0") {
    std::string text = "QueryStats failed: grpc-status=" + status.value_or("(absent)");
    if (message) text += " — " + *message;
    throw QueryStatsFailure(text);
  }
  return parseQueryStatsResponse(unframeGrpcMessage(response.body));
}

async::Future<std::vector<StatsCounter>> queryOnce(std::shared_ptr<StatsGrpcClient::State> state,
                                                   async::CancelToken token) {
  auto connecting = connectionFor(state);
  auto connection = co_await connecting;
  // The attempt may have run out of time during the connect; stopping here keeps its request from
  // being sent.
  token.throwIfCancelled();
  h2::Request request;
  request.method = "POST";
  request.scheme = "http";
  request.authority = authorityOf(state->address);
  request.path = state->methodPath;
  request.headers = {{"content-type", "application/grpc"}, {"te", "trailers"}};
  request.body = encodeQueryStatsRequest("outbound");
  auto sending = connection->send(std::move(request), token);
  auto response = co_await sending;
  co_return readReply(response);
}

// The limit covers connect and call together. The timeout alone only ends the waiting, so the
// token is needed to stop the attempt itself.
async::Future<std::vector<StatsCounter>> limitedAttempt(std::shared_ptr<StatsGrpcClient::State> state) {
  async::CancelToken token;
  auto attempt = queryOnce(state, token);
  auto limited = async::timeout(attempt, kAttemptLimit, *state->clock);
  try {
    auto counters = co_await limited;
    co_return counters;
  } catch (const async::TimeoutError&) {
    // The stream is reset rather than left to answer into nothing.
    token.cancel("QueryStats attempt ran out of time");
    throw;
  }
}

async::Future<std::vector<StatsCounter>> queryWithRetry(std::shared_ptr<StatsGrpcClient::State> state) {
  std::exception_ptr failure;
  try {
    auto first = limitedAttempt(state);
    auto counters = co_await first;
    co_return counters;
  } catch (...) {
    // co_await is not allowed inside a handler, so the error is kept and the close is awaited
    // after the block.
    failure = std::current_exception();
  }
  auto closing = closeState(state);
  co_await closing;
  try {
    auto second = limitedAttempt(state);
    auto counters = co_await second;
    co_return counters;
  } catch (...) {
    // Replaces the first attempt's error, which is not reported.
    failure = std::current_exception();
  }
  // Leaves no connection behind after the second failure, so the next query begins with a new one.
  auto closingAgain = closeState(state);
  co_await closingAgain;
  std::rethrow_exception(failure);
}

}  // namespace

StatsGrpcClient::StatsGrpcClient(CoreApiAddress address, std::string methodPath, async::Clock& clock)
    : state_(std::make_shared<State>()) {
  state_->address = std::move(address);
  state_->methodPath = std::move(methodPath);
  // Only the address is kept: the clock must outlive the client and its running calls.
  state_->clock = &clock;
}

StatsGrpcClient::~StatsGrpcClient() {
  // A destructor cannot wait, so the close is started and left to finish by itself.
  if (state_->connection) {
    auto closing = state_->connection->close(kCloseWait);
    closing.detach();
    state_->connection.reset();
  }
}

const CoreApiAddress& StatsGrpcClient::address() const { return state_->address; }
bool StatsGrpcClient::hasConnection() const { return state_->connection != nullptr; }

async::Future<std::vector<StatsCounter>> StatsGrpcClient::queryStatsWithRetry() { return queryWithRetry(state_); }

// Unlike the retrying call, a failed request here does not drop the connection; the next call
// reuses it if it is still open.
async::Future<std::vector<StatsCounter>> StatsGrpcClient::queryStats(async::CancelToken token) {
  return queryOnce(state_, std::move(token));
}

async::Future<void> StatsGrpcClient::close() { return closeState(state_); }

}  // namespace qv
