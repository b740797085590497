/*
 * Maps an exception to a short class by rethrowing it and letting the handlers pick by type.
 * Handlers are tried from top to bottom, so a type must stand above its own base classes. Where
 * the type alone is too coarse, the error code or the message text decides.
 */
#include "core/runner/stats/stats_failure.h"

#include <nlohmann/json.hpp>

#include "core/runner/stats/stats_types.h"
#include "platform/async/errors.h"
#include "platform/h2/h2.h"
#include "platform/process/process.h"
#include "platform/regex/regex.h"
#include "platform/text/text.h"

namespace qv {

bool isRefusedErrno(int code) { return code == 111 || code == 61 || code == 10061 || code == 1225; }
bool isTimeoutErrno(int code) { return code == 110 || code == 60 || code == 10060; }

std::string classifyStatsFailure(const std::exception_ptr& error) {
  static const regex::Regex kGrpcStatus(R"(grpc-status=(\S+))");
  static const regex::Regex kStatsqueryExit(R"(statsquery exited (-?\d+))");
  if (!error) return "other";
  try {
    std::rethrow_exception(error);
  } catch (const async::TimeoutError&) {
    return "timeout";
  } catch (const h2::SocketError& e) {
    if (isRefusedErrno(e.code())) return "refused";
    if (isTimeoutErrno(e.code())) return "timeout";
    // Errno 2 is ENOENT: nothing exists at that path.
    if (e.code() == 2) return "no socket";
    // Codes outside the known lists are still sorted by their wording, in lower case so that
    // capitals do not matter.
    const auto text = text::toLowerAscii(e.message() + " " + e.osMessage());
    if (text.find("refused") != std::string::npos) return "refused";
    if (text.find("timed out") != std::string::npos) return "timeout";
    return "socket error";
  } catch (const QueryStatsFailure& e) {
    // The status is read back out of the message, so this pattern and the text built in readReply
    // must change together; "grpc-status=14" gives "grpc status 14".
    const std::string message = e.what();
    if (const auto m = kGrpcStatus.search(message)) return "grpc status " + std::string((*m)[1]);
    return "grpc status ?";
  } catch (const h2::H2Error&) {
    return "h2 transport";
  } catch (const StatsStateError& e) {
    // "xray api statsquery exited 1" becomes "statsquery exit 1".
    const std::string message = e.what();
    if (const auto m = kStatsqueryExit.search(message)) return "statsquery exit " + std::string((*m)[1]);
    return "other";
  } catch (const process::SpawnError&) {
    return "statsquery spawn";
  } catch (const StatsFormatError&) {
    return "malformed reply";
  } catch (const nlohmann::json::exception&) {
    return "malformed reply";
  } catch (const std::invalid_argument&) {
    return "malformed reply";
  } catch (const std::out_of_range&) {
    return "malformed reply";
  } catch (...) {
    return "other";
  }
}

}  // namespace qv
