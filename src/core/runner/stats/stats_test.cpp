/*
 * Checks the statistics path by building wire bytes, process outcomes and exceptions by hand and
 * comparing what comes out. The small byte builders at the top assemble protobuf messages that the
 * reply tests frame, unframe and parse. Further tests take counters or command output to totals,
 * and match exceptions to the short class strings of classifyStatsFailure. The last test runs
 * runStatsquery against FakeRunner, so no process is started; it changes one runner's outcome
 * between calls, which makes the order of its steps matter.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <string>
#include <vector>

#include "core/runner/stats/outbound_totals.h"
#include "core/runner/stats/stats_failure.h"
#include "core/runner/stats/stats_wire.h"
#include "core/runner/stats/statsquery.h"
#include "platform/async/async.h"
#include "platform/h2/h2.h"
#include "platform/process/process.h"

namespace qv {
namespace {

// Takes ints so that values such as 0xFF can be listed without a narrowing error, and appends byte
// by byte so that embedded zeros survive, which a C string literal turned into a string would cut
// off.
std::string bytes(std::initializer_list<int> list) {
  std::string out;
  for (int b : list) out.push_back(static_cast<char>(b));
  return out;
}

// Writes seven bits at a time, lowest group first, with the top bit set on each byte but the last.
// For 300 that gives 0xAC 0x02: the low seven bits are 0x2C, and 2 is left over. Zero still yields
// one byte.
std::string varint(std::uint64_t v) {
  std::string out;
  while (v >= 0x80) {
    out.push_back(static_cast<char>((v & 0x7F) | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<char>(v));
  return out;
}

// The key is the field number shifted left by three with wire type 2 in the low bits, so field 1
// gives 0x0A. The payload's size follows as a varint, then the payload itself.
std::string lengthField(int field, const std::string& payload) {
  return varint(static_cast<std::uint64_t>(field) << 3 | 2) + varint(payload.size()) + payload;
}

// Nests a name (field 1) and a varint value (field 2, key 0x10) inside an outer field 1. stat("a",
// 1) is 0A 05 0A 01 61 10 01. A negative value is cast to unsigned first, so it takes the full ten
// bytes.
std::string stat(const std::string& name, std::int64_t value) {
  return lengthField(1, lengthField(1, name) + varint(2 << 3) + varint(static_cast<std::uint64_t>(value)));
}

TEST(QueryStatsRequest, IsTheFifteenBytesWithPatternOutbound) {
  EXPECT_EQ(encodeQueryStatsRequest("outbound"),
            bytes({0x00, 0x00, 0x00, 0x00, 0x0A, 0x0A, 0x08, 0x6F, 0x75, 0x74, 0x62, 0x6F, 0x75, 0x6E, 0x64}));
  // A long pattern needs a two-byte length varint.
  const std::string longPattern(200, 'a');
  // The 200-byte pattern needs a one-byte key and a two-byte length (0xC8 0x01), so the message is
  // 203 bytes, and that is the number the frame prefix must declare.
  EXPECT_EQ(encodeQueryStatsRequest(longPattern).substr(0, 8), bytes({0, 0, 0, 0, 203, 0x0A, 0xC8, 0x01}));
}

// One reply body and its expected result. The counters are compared only when error is null;
// otherwise the exact message text is what counts.
struct ReplyCase {
  const char* what;
  std::string body;
  std::vector<StatsCounter> counters;
  const char* error;  // nullptr: parses
};

TEST(QueryStatsReply, UnframesAndReadsATableOfReplies) {
  // Puts a zero flag byte and the size as four big-endian bytes in front of the message, as
  // unframeGrpcMessage expects.
  auto frame = [](const std::string& message) {
    const auto n = message.size();
    return bytes({0, int(n >> 24 & 0xFF), int(n >> 16 & 0xFF), int(n >> 8 & 0xFF), int(n & 0xFF)}) + message;
  };
  const std::string twoStats = stat("outbound>>>srv-001>>>traffic>>>downlink", 5000) + stat("a", 1);
  // Rows up to "declared 10 of 30" must parse, the rest must throw. In that row stat("abcd", 1) is
  // exactly ten bytes, so the 0xFF filler behind it would break the parse if the declared length
  // were not honoured. Several error rows put a valid key such as varint(16) first, so that the
  // failure comes from the value and not from the key. "stat runs past buffer" announces 50 bytes
  // with three left. The wire type 6 row shows that an error inside a nested stat also reaches the
  // caller.
  const std::vector<ReplyCase> cases = {
      {"empty body", "", {}, nullptr},
      {"empty message", frame(""), {}, nullptr},
      {"two counters", frame(twoStats), {{"outbound>>>srv-001>>>traffic>>>downlink", 5000}, {"a", 1}}, nullptr},
      {"negative int64", frame(stat("n", -5)), {{"n", -5}}, nullptr},
      {"int64 minimum", frame(stat("n", INT64_MIN)), {{"n", INT64_MIN}}, nullptr},
      {"stat without value", frame(lengthField(1, lengthField(1, "x"))), {{"x", 0}}, nullptr},
      {"stat without name", frame(lengthField(1, varint(16) + varint(7))), {{"", 7}}, nullptr},
      {"later field overwrites", frame(lengthField(1, lengthField(1, "a") + lengthField(1, "b") + varint(16) + varint(1) +
                                                          varint(16) + varint(2))),
       {{"b", 2}}, nullptr},
      {"unknown fields of every wire type",
       frame(varint(2 << 3 | 0) + varint(300) + varint(3 << 3 | 1) + std::string(8, 'x') + lengthField(4, "skip") +
             varint(5 << 3 | 5) + std::string(4, 'y') +
             lengthField(1, varint(9 << 3 | 1) + std::string(8, 'z') + lengthField(1, "k") + varint(16) + varint(3))),
       {{"k", 3}}, nullptr},
      {"stat field with wrong wire type is skipped", frame(varint(1 << 3 | 0) + varint(5) + stat("s", 1)), {{"s", 1}},
       nullptr},
      {"second frame ignored", frame(stat("a", 1)) + frame(stat("b", 2)), {{"a", 1}}, nullptr},
      {"declared 10 of 30", bytes({0, 0, 0, 0, 10}) + stat("abcd", 1) + std::string(30 - stat("abcd", 1).size(), '\xFF'),
       {{"abcd", 1}}, nullptr},
      {"4 bytes", bytes({0, 0, 0, 0}), {}, "gRPC frame shorter than its 5-byte prefix"},
      {"compressed", bytes({1, 0, 0, 0, 0}), {}, "compressed gRPC frame unsupported"},
      {"truncated", bytes({0, 0, 0, 0, 20}) + std::string(12, '\0'), {}, "truncated gRPC frame: declared 20, got 12"},
      {"huge declared length", bytes({0, 0xFF, 0xFF, 0xFF, 0xFF}) + "ab", {}, "truncated gRPC frame: declared 4294967295, got 2"},
      {"stat runs past buffer", frame(varint(10) + varint(50) + "abc"), {}, "length-delimited field runs past buffer"},
      {"fixed64 past end", frame(varint(3 << 3 | 1) + "abc"), {}, "length-delimited field runs past buffer"},
      {"fixed32 past end", frame(varint(3 << 3 | 5) + "ab"), {}, "length-delimited field runs past buffer"},
      {"varint at end", frame(varint(16) + bytes({0x80})), {}, "varint runs past end of buffer"},
      {"key varint at end", frame(bytes({0x80})), {}, "varint runs past end of buffer"},
      {"11-byte varint", frame(varint(16) + std::string(10, '\x80') + bytes({0x01})), {}, "varint longer than 64 bits"},
      {"group", frame(varint(7 << 3 | 3)), {}, "unsupported protobuf wire type 3"},
      {"end group", frame(varint(7 << 3 | 4)), {}, "unsupported protobuf wire type 4"},
      {"wire type 6 inside a stat", frame(lengthField(1, varint(3 << 3 | 6))), {}, "unsupported protobuf wire type 6"},
      {"wire type 7", frame(varint(1 << 3 | 7)), {}, "unsupported protobuf wire type 7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.error) {
      try {
        // Both steps sit in one try because some rows fail while unframing and others while
        // parsing; the caller sees StatsFormatError either way.
        parseQueryStatsResponse(unframeGrpcMessage(c.body));
        ADD_FAILURE() << "no error";
      } catch (const StatsFormatError& e) {
        // Wrapping what() in a string makes this compare the text; two char pointers would be
        // compared by address.
        EXPECT_EQ(std::string(e.what()), c.error);
        // current_exception() is null outside a handler, so the classification has to happen
        // inside this catch block.
        EXPECT_EQ(classifyStatsFailure(std::current_exception()), "malformed reply");
      }
    } else {
      // unframeGrpcMessage returns a view into c.body, which stays alive because c refers to an
      // element of the table.
      EXPECT_EQ(parseQueryStatsResponse(unframeGrpcMessage(c.body)), c.counters);
    }
  }
}

TEST(QueryStatsReply, TenByteVarintKeepsOnlySixtyFourBits) {
  // Ten bytes of all ones: the tenth byte's upper bits fall off.
  const std::string message = lengthField(1, lengthField(1, "m") + varint(16) + std::string(9, '\xFF') + bytes({0x7F}));
  // Nine bytes give 63 one bits and the tenth adds the 64th, so the unsigned value is all ones,
  // which reads as -1 when signed.
  EXPECT_EQ(parseQueryStatsResponse(message), (std::vector<StatsCounter>{{"m", -1}}));
}

TEST(OutboundSums, SplitsAllExitAndPerTag) {
  // The two srv-001 uplink rows must add up, not overwrite each other. The inbound, user and
  // "other" rows carry 100000 so that counting one by mistake would be obvious, and the last two
  // names lack the parts a counter needs.
  const auto totals = sumOutboundTraffic({
      {"outbound>>>srv-001>>>traffic>>>downlink", 5000},
      {"outbound>>>direct>>>traffic>>>downlink", 700},
      {"outbound>>>fragment>>>traffic>>>uplink", 40},
      {"outbound>>>api>>>traffic>>>downlink", 9},
      {"outbound>>>srv-001>>>traffic>>>uplink", 11},
      {"outbound>>>srv-001>>>traffic>>>uplink", 1},
      {"inbound>>>api>>>traffic>>>downlink", 100000},
      {"user>>>x>>>traffic>>>uplink", 100000},
      {"outbound>>>block>>>traffic>>>other", 100000},
      {"outbound>>>", 3},
      {"", 4},
  });
  // 5000 + 700 + 9: "direct" and "api" count towards the overall sum, but the exit sum below holds
  // just the 5000 of srv-001.
  EXPECT_EQ(totals.downAll, 5709);
  EXPECT_EQ(totals.downExit, 5000);
  EXPECT_EQ(totals.upAll, 12);
  EXPECT_EQ(totals.upExit, 12);
  // Each pair is download, then upload. "fragment" keeps its 40 here although upAll leaves it out.
  const std::map<std::string, TagTraffic> perTag = {
      {"srv-001", {5000, 12}}, {"direct", {700, 0}}, {"fragment", {0, 40}}, {"api", {9, 0}}};
  EXPECT_EQ(totals.perTag, perTag);
  EXPECT_EQ(sumOutboundTraffic({}), OutboundTotals{});
}

TEST(StatsqueryOutput, ReadsJsonAndLineForms) {
  struct Case {
    const char* what;
    std::string output;
    std::int64_t upExit;
    std::int64_t downAll;
  };
  // Fractions are cut towards zero, so 10.9 gives 10 and -7.9 gives -7. An entry with an unusable
  // value or name adds nothing and does not spoil its neighbours. In the CRLF row the uplink total
  // is 100 from srv-002 plus 23 from srv-003, where the stray "x" shows that the last token is the
  // value; "abc" counts as 0, leaving 9 for the downlink.
  const std::vector<Case> cases = {
      {"json string value", R"({"stat":[{"name":"outbound>>>srv-002>>>traffic>>>uplink","value":"123"}]})", 123, 0},
      {"json numbers, fractions cut, bad entries skipped",
       R"(  {"stat":[{"name":"outbound>>>srv-002>>>traffic>>>uplink","value":10.9},
                 {"name":"outbound>>>srv-002>>>traffic>>>downlink","value":-7.9},
                 {"name":"outbound>>>srv-002>>>traffic>>>downlink","value":"x1"},
                 {"name":"outbound>>>srv-002>>>traffic>>>downlink","value":[1]},
                 {"name":"outbound>>>srv-002>>>traffic>>>downlink"},
                 {"name":5,"value":1000}, 3, {"value":1000}]}
        )",
       10, -7},
      {"json without a stat array", R"({"stat":{"name":"outbound>>>a>>>traffic>>>uplink","value":5}})", 0, 0},
      {"json other shape", R"({"other":1})", 0, 0},
      {"line form", "outbound>>>srv-002>>>traffic>>>uplink     123\n", 123, 0},
      {"line form, crlf, single token skipped, bad number 0",
       "\r\n  outbound>>>srv-002>>>traffic>>>uplink \t 100\r\nlonely\r\noutbound>>>srv-003>>>traffic>>>uplink x 23\r\n"
       "outbound>>>srv-002>>>traffic>>>downlink  abc\r\noutbound>>>srv-002>>>traffic>>>downlink 9\n",
       123, 9},
      {"empty output", "", 0, 0},
      {"blank output", " \n\t\n", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto totals = parseStatsqueryOutput(c.output);
    EXPECT_EQ(totals.upExit, c.upExit);
    // Holds because the rows that yield upload traffic use srv- tags, which count as exits; a row
    // with upload on "direct" would need its own expected value.
    EXPECT_EQ(totals.upAll, c.upExit);
    EXPECT_EQ(totals.downAll, c.downAll);
  }
}

TEST(StatsqueryOutput, BrokenJsonIsAMalformedReply) {
  try {
    // The JSON library's own exception comes through unwrapped, so the classifier has to know that
    // type as well as StatsFormatError.
    parseStatsqueryOutput(R"({"stat":[)");
    ADD_FAILURE() << "no error";
  } catch (const nlohmann::json::parse_error&) {
    EXPECT_EQ(classifyStatsFailure(std::current_exception()), "malformed reply");
  }
}

// make_exception_ptr stores the static type E, so pass the concrete exception; one passed as its
// base class would be sliced and classified as the base.
template <class E>
std::exception_ptr errorOf(E e) {
  return std::make_exception_ptr(std::move(e));
}

TEST(StatsFailureClass, FirstFittingRowDecides) {
  struct Case {
    std::exception_ptr error;
    const char* cls;
  };
  // Type alone does not decide. The raw socket numbers stand beside the errno constants, so they
  // must map the same way whatever this platform's constants are. EPIPE becomes "refused" through
  // the word in its message, while ECONNRESET stays a plain "socket error". The gRPC status and
  // the exit code are read out of the message text, sign included, so rewording those messages
  // changes the class. A null pointer must give "other" and not crash.
  const std::vector<Case> cases = {
      {errorOf(async::TimeoutError("after 2 s")), "timeout"},
      {errorOf(h2::SocketError(ECONNREFUSED, "connect to 127.0.0.1:1")), "refused"},
      {errorOf(h2::SocketError(61, "connect")), "refused"},
      {errorOf(h2::SocketError(10061, "connect")), "refused"},
      {errorOf(h2::SocketError(1225, "connect")), "refused"},
      {errorOf(h2::SocketError(ETIMEDOUT, "connect")), "timeout"},
      {errorOf(h2::SocketError(10060, "connect")), "timeout"},
      {errorOf(h2::SocketError(ENOENT, "connect")), "no socket"},
      {errorOf(h2::SocketError(ECONNRESET, "read")), "socket error"},
      {errorOf(h2::SocketError(EPIPE, "write: peer refused more")), "refused"},
      {errorOf(QueryStatsFailure("QueryStats failed: grpc-status=14 — unavailable")), "grpc status 14"},
      {errorOf(QueryStatsFailure("QueryStats failed: grpc-status=(absent)")), "grpc status (absent)"},
      {errorOf(QueryStatsFailure("odd")), "grpc status ?"},
      {errorOf(h2::H2Error(h2::H2Error::Kind::stream, "reset", 2)), "h2 transport"},
      {errorOf(h2::H2Error(h2::H2Error::Kind::transport, "eof")), "h2 transport"},
      {errorOf(StatsStateError("xray api statsquery exited 1")), "statsquery exit 1"},
      {errorOf(StatsStateError("xray api statsquery exited -9")), "statsquery exit -9"},
      {errorOf(StatsStateError("no xray executable to run statsquery")), "other"},
      {errorOf(process::ProgramNotFound("/x/xray", "no such file")), "statsquery spawn"},
      {errorOf(StatsFormatError("varint runs past end of buffer")), "malformed reply"},
      {errorOf(std::runtime_error("boom")), "other"},
      {nullptr, "other"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(classifyStatsFailure(cases[i].error), cases[i].cls);
  }
}

// A runner that records what it was asked to start and answers as scripted.
struct FakeRunner {
  std::string program;
  std::vector<std::string> args;
  async::Duration limit{};
  process::RunOutcome outcome;
  // The returned function captures this, so the FakeRunner must outlive it. It reads outcome when
  // called, which lets a test script a new result before each run.
  StatsqueryProcessRunner fn() {
    return [this](std::string p, std::vector<std::string> a, process::RunOptions o) {
      program = std::move(p);
      args = std::move(a);
      limit = o.timeLimit;
      return async::makeReady(outcome);
    };
  }
};

// Takes the future and waits inside the try, so an error has to arrive through the future to be
// caught here. On success cls is left as it was, which means a stale class from an earlier call
// can remain in it.
std::string failureText(const async::Future<std::string>& f, std::string* cls = nullptr) {
  try {
    async::runUntil(f);
  } catch (const std::exception& e) {
    if (cls) *cls = classifyStatsFailure(std::current_exception());
    return e.what();
  }
  return "(no error)";
}

TEST(Statsquery, RunsTheCoreWithItsArgumentsAndJudgesTheOutcome) {
  FakeRunner runner;
  runner.outcome.exitCode = 0;
  runner.outcome.stdoutText = "outbound>>>srv-001>>>traffic>>>uplink 5\n";
  const auto out = async::runUntil(runStatsquery("/opt/q/xray", CoreApiTcpAddress{"127.0.0.1", 10085}, runner.fn()));
  EXPECT_EQ(out, runner.outcome.stdoutText);
  EXPECT_EQ(runner.program, "/opt/q/xray");
  EXPECT_EQ(runner.args, (std::vector<std::string>{"api", "statsquery", "--server=127.0.0.1:10085", "-reset=false",
                                                   "-pattern=outbound"}));
  EXPECT_EQ(runner.limit, std::chrono::seconds(3));

  std::string cls;
  runner.outcome.exitCode = 1;
  EXPECT_EQ(failureText(runStatsquery("/opt/q/xray", CoreApiTcpAddress{"127.0.0.1", 1}, runner.fn()), &cls),
            "xray api statsquery exited 1");
  EXPECT_EQ(cls, "statsquery exit 1");

  // A killed process has no exit status, so the code must settle on a timeout before it looks at
  // exitCode.
  runner.outcome.exitCode.reset();
  runner.outcome.signal = 9;
  runner.outcome.timedOut = true;
  failureText(runStatsquery("/opt/q/xray", CoreApiTcpAddress{"127.0.0.1", 1}, runner.fn()), &cls);
  EXPECT_EQ(cls, "timeout");

  // The fake is still scripted to time out, so getting these messages instead shows that the
  // executable and the address are judged before the runner's outcome.
  EXPECT_EQ(failureText(runStatsquery(std::nullopt, CoreApiTcpAddress{"127.0.0.1", 1}, runner.fn())),
            "no xray executable to run statsquery");
  EXPECT_EQ(failureText(runStatsquery("/opt/q/xray", CoreApiUnixAddress{"/run/q.sock"}, runner.fn())),
            "statsquery cannot reach a unix /run/q.sock api");
}

}  // namespace
}  // namespace qv
