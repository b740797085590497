#pragma once
// A loopback h2c gRPC server that answers QueryStats calls as a test scripts them.
//
// It runs on its own thread with blocking sockets, so the code under test can drive the main
// loop as it likes. Every call is recorded (header fields in order, request body).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qv::test {

struct GrpcStatsReply {
  enum class Kind {
    normal,          // headers, one gRPC frame of DATA, trailers
    trailersOnly,    // one header block with the status that ends the stream
    closeMidStream,  // headers and part of the body, then the TCP connection is closed
    stall,           // never answers
  };
  Kind kind = Kind::normal;
  std::vector<std::pair<std::string, std::int64_t>> counters;
  // None: the reply carries no grpc-status at all.
  std::optional<std::string> grpcStatus = "0";
  std::optional<std::string> grpcMessage;
  // Set: sent as the DATA bytes instead of the framed counters.
  std::optional<std::string> rawBody;
};

struct GrpcStatsCall {
  std::vector<std::pair<std::string, std::string>> headers;  // pseudo-headers included, in order
  std::string body;
};

class GrpcStatsPeer {
 public:
  GrpcStatsPeer();
  ~GrpcStatsPeer();
  GrpcStatsPeer(const GrpcStatsPeer&) = delete;
  GrpcStatsPeer& operator=(const GrpcStatsPeer&) = delete;

  std::uint16_t port() const;
  // Replies used in order, one per call; after them every call gets the default reply.
  void script(std::vector<GrpcStatsReply> replies);
  void setDefaultReply(GrpcStatsReply reply);

  std::vector<GrpcStatsCall> calls() const;
  int connectionsAccepted() const;

  // The protobuf QueryStatsResponse for the counters, framed for gRPC.
  static std::string framedResponse(const std::vector<std::pair<std::string, std::int64_t>>& counters);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace qv::test
