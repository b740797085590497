#pragma once
// One HTTP/1.1 request read from the bytes of a connection, within fixed limits. The server
// feeds it what the socket gives; nothing here does I/O, so a hostile client costs at most the
// limits in memory, whatever it sends.
//
//   RequestReader reader(Limits{});
//   switch (reader.feed(bytes)) {
//     case RequestReader::Verdict::more: ...      // read on
//     case RequestReader::Verdict::complete: use(reader.request()); break;
//     case RequestReader::Verdict::refused: answer(reader.refusal()); break;   // 400, 413, 431, 501
//   }

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/httpd/httpd.h"

namespace qv::httpd {

class RequestReader {
 public:
  enum class Verdict { more, complete, refused };

  explicit RequestReader(Limits limits);

  // Takes the next bytes of the connection. Once the request is complete or refused, later
  // bytes are not looked at (and not kept).
  Verdict feed(std::string_view bytes);
  Verdict verdict() const { return verdict_; }

  // The request, once complete.
  const Request& request() const { return request_; }
  // The status that refuses it: 400 (not HTTP as this server reads it), 413 (the body is over
  // its limit), 431 (the request line and headers are over theirs), 501 (a transfer coding
  // other than chunked).
  int refusal() const { return refusal_; }

 private:
  enum class Stage { head, body, chunkSize, chunkData, chunkEnd, trailers, done };

  Verdict refuse(int status);
  Verdict readHead();
  Verdict readBody();
  Verdict readChunks();
  // The next line of the buffer without its line end; false when none is complete yet.
  bool takeLine(std::string& line);

  Limits limits_;
  Stage stage_ = Stage::head;
  Verdict verdict_ = Verdict::more;
  int refusal_ = 0;
  std::string buffer_;
  std::size_t scanned_ = 0;  // bytes of the buffer already searched for the end of the head
  std::uint64_t bodyLeft_ = 0;
  std::size_t trailerBytes_ = 0;
  Request request_;
};

// A query decoded as a form: pairs split at "&", names and values at the first "=", "+" a
// blank and percent escapes undone; a pair with a malformed escape is skipped, a later name
// replaces an earlier one.
std::map<std::string, std::string> decodeFormQuery(std::string_view query);

}  // namespace qv::httpd
