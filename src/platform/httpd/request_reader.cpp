/*
 * Turns the bytes of one connection into a single HTTP request, taken in pieces of whatever size
 * they arrive. Unconsumed bytes wait in one buffer, and a stage variable records which part of the
 * request comes next: the head, then either a counted body or a cycle of chunk size, data and line
 * end that closes with trailers. Each stage reader consumes what it can and either moves the stage
 * on, asks for more or settles the verdict. A settled verdict is final, so one reader serves one
 * request. The free functions above the reader check and decode text without touching its state.
 */
#include "platform/httpd/request_reader.h"

#include <algorithm>
#include <optional>
#include <vector>

namespace qv::httpd {

namespace {

// A chunk-size line is a few hex digits and perhaps an extension: far less than this.
constexpr std::size_t kChunkLineLimit = 1024;

// The view over the literal leaves out its terminating NUL, so a zero byte is not a token
// character.
bool isTokenChar(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool isToken(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) { return isTokenChar(c); });
}

// Strips only spaces and tabs, so a stray carriage return stays in a field value and isFieldValue
// refuses it.
std::string_view trimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  // The sizes must be compared first, because this form of std::equal reads as many characters
  // from b as a has. Only ASCII letters are folded, whatever the locale.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
           return (x >= 'A' && x <= 'Z' ? x + 32 : x) == (y >= 'A' && y <= 'Z' ? y + 32 : y);
         });
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> percentDecode(std::string_view text, bool plusIsBlank) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%') {
      // Both digits must be present: in "%4" the index is 0 and 0 + 2 reaches the size 2, so the
      // text is refused, while "%41" passes and gives "A".
      if (i + 2 >= text.size()) return std::nullopt;
      const int high = hexValue(text[i + 1]);
      const int low = hexValue(text[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      out.push_back(static_cast<char>(high * 16 + low));
      i += 2;
    } else if (text[i] == '+' && plusIsBlank) {
      out.push_back(' ');
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// A decimal Content-Length; none for anything else (signs, blanks inside, overflow).
std::optional<std::uint64_t> decimalLength(std::string_view text) {
  // Eighteen digits always fit in 64 bits, so the loop needs no overflow check. Leading zeros
  // count towards the eighteen.
  if (text.empty() || text.size() > 18) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

// A field value may hold visible characters, blanks, tabs and bytes above 127; no other
// control character.
bool isFieldValue(std::string_view value) {
  return std::none_of(value.begin(), value.end(), [](unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7f; });
}

}  // namespace

std::map<std::string, std::string> decodeFormQuery(std::string_view query) {
  std::map<std::string, std::string> out;
  while (!query.empty()) {
    const auto amp = query.find('&');
    // Splitting comes before decoding, so an escaped separator stays data: "a=x%26y" gives a the
    // value "x&y".
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty()) continue;
    const auto eq = pair.find('=');
    auto name = percentDecode(pair.substr(0, eq), true);
    // A pair without "=" is a name with an empty value. Only the first "=" splits, so "a=b=c"
    // gives a the value "b=c".
    auto value = eq == std::string_view::npos ? std::optional<std::string>(std::string())
                                              : percentDecode(pair.substr(eq + 1), true);
    if (!name || !value) continue;
    out[std::move(*name)] = std::move(*value);
  }
  return out;
}

RequestReader::RequestReader(Limits limits) : limits_(limits) {}

// Ends the reading for good and releases the buffer's memory. Fields already stored in request_
// stay there, so request() means something only after a complete verdict.
RequestReader::Verdict RequestReader::refuse(int status) {
  refusal_ = status;
  stage_ = Stage::done;
  buffer_.clear();
  buffer_.shrink_to_fit();
  return verdict_ = Verdict::refused;
}

RequestReader::Verdict RequestReader::feed(std::string_view bytes) {
  if (verdict_ != Verdict::more) return verdict_;
  buffer_.append(bytes);
  // One call may cross several stages: a head with Content-Length 5 and its five body bytes
  // arriving together go from head to body to complete without another feed.
  for (;;) {
    Verdict step = Verdict::more;
    const Stage before = stage_;
    switch (stage_) {
      case Stage::head: step = readHead(); break;
      case Stage::body: step = readBody(); break;
      case Stage::chunkSize:
      case Stage::chunkData:
      case Stage::chunkEnd:
      case Stage::trailers: step = readChunks(); break;
      case Stage::done: return verdict_;
    }
    if (step != Verdict::more) return step;
    // Only a stage that moved on can make progress with the bytes left.
    if (stage_ == before) return Verdict::more;
  }
}

// An unfinished line stays in the buffer untouched, so the caller can try again after the next
// feed. Both CRLF and a bare newline end a line.
bool RequestReader::takeLine(std::string& line) {
  const auto end = buffer_.find('\n');
  if (end == std::string::npos) return false;
  line.assign(buffer_, 0, end);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  buffer_.erase(0, end + 1);
  return true;
}

RequestReader::Verdict RequestReader::readHead() {
  // A few empty lines may come before the request line (RFC 9112, 2.2).
  while (buffer_.starts_with("\r\n") || buffer_.starts_with("\n")) buffer_.erase(0, buffer_[0] == '\r' ? 2 : 1);
  // The head ends with an empty line; searched only in what has not been searched yet.
  std::size_t end = std::string::npos;
  std::size_t endLength = 0;
  // Steps back a little because the ending may be split between feeds: a buffer that stopped at
  // "\n\r" may get its last "\n" only now. In "GET / HTTP/1.1\r\n\r\n" the match is at index 15
  // with length 3, which makes a head of 18 bytes.
  for (std::size_t i = scanned_ > 3 ? scanned_ - 3 : 0; i < buffer_.size(); ++i) {
    if (buffer_[i] != '\n') continue;
    if (i + 1 < buffer_.size() && buffer_[i + 1] == '\n') {
      end = i, endLength = 2;
      break;
    }
    if (i + 2 < buffer_.size() && buffer_[i + 1] == '\r' && buffer_[i + 2] == '\n') {
      end = i, endLength = 3;
      break;
    }
  }
  if (end == std::string::npos) {
    scanned_ = buffer_.size();
    if (buffer_.size() > limits_.head) return refuse(431);
    return Verdict::more;
  }
  // Counts only the head and its ending, so body bytes that came in the same feed do not use up
  // the head's limit.
  if (end + endLength > limits_.head) return refuse(431);
  // The views below point into this copy, which must outlive them; buffer_ itself is about to
  // shift. It keeps the last line's newline but not the empty line, so the split yields no empty
  // entry at the end.
  const std::string head = buffer_.substr(0, end + 1);
  buffer_.erase(0, end + endLength);

  std::vector<std::string_view> lines;
  for (std::string_view rest(head); !rest.empty();) {
    const auto nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
  }
  if (lines.empty()) return refuse(400);

  // method SP request-target SP HTTP-version
  const std::string_view requestLine = lines.front();
  // Taking the first and the last space leaves any extra ones inside the target, where the check
  // for blanks refuses them: "GET /a b HTTP/1.1" has the target "/a b".
  const auto firstSpace = requestLine.find(' ');
  const auto lastSpace = requestLine.rfind(' ');
  if (firstSpace == std::string_view::npos || lastSpace == firstSpace) return refuse(400);
  const std::string_view method = requestLine.substr(0, firstSpace);
  const std::string_view target = requestLine.substr(firstSpace + 1, lastSpace - firstSpace - 1);
  const std::string_view version = requestLine.substr(lastSpace + 1);
  if (!isToken(method) || (version != "HTTP/1.1" && version != "HTTP/1.0")) return refuse(400);
  if (target.empty() || target.front() != '/' ||
      std::any_of(target.begin(), target.end(), [](unsigned char c) { return c <= 0x20 || c == 0x7f; })) {
    return refuse(400);
  }
  // The fragment goes first, so a "?" after "#" does not start a query.
  const std::string_view withoutFragment = target.substr(0, target.find('#'));
  const auto question = withoutFragment.find('?');
  // In a path "+" is an ordinary character, unlike in the query. A malformed escape refuses the
  // whole request here, whereas in the query it costs only its pair.
  auto path = percentDecode(withoutFragment.substr(0, question), false);
  if (!path || path->find('\0') != std::string::npos) return refuse(400);
  request_.method = std::string(method);
  request_.path = std::move(*path);
  if (question != std::string_view::npos) {
    request_.rawQuery = std::string(withoutFragment.substr(question + 1));
    request_.query = decodeFormQuery(request_.rawQuery);
  }

  std::optional<std::uint64_t> length;
  bool chunked = false;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    // A folded line continues the one before: obsolete, and a way to smuggle fields.
    if (line.empty() || line.front() == ' ' || line.front() == '\t') return refuse(400);
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return refuse(400);
    const std::string_view name = line.substr(0, colon);
    const std::string_view value = trimBlanks(line.substr(colon + 1));
    if (!isToken(name) || !isFieldValue(value)) return refuse(400);
    if (equalsIgnoringCase(name, "content-length")) {
      const auto parsed = decimalLength(value);
      // Repeated lengths pass if their numbers agree, so "5" and "05" are the same. A list such as
      // "5, 5" is not a decimal number and is refused.
      if (!parsed || (length && *length != *parsed)) return refuse(400);
      length = parsed;
    } else if (equalsIgnoringCase(name, "transfer-encoding")) {
      // The value must be exactly "chunked", so "gzip, chunked" gets 501, as does a second
      // Transfer-Encoding field.
      if (!equalsIgnoringCase(value, "chunked") || chunked) return refuse(501);
      chunked = true;
    }
    // Fields keep their order, their duplicates and the case of their names, so lookups must allow
    // for all three.
    request_.headers.emplace_back(std::string(name), std::string(value));
  }
  // Both would let two readers of the same bytes disagree on where the body ends.
  if (chunked && length) return refuse(400);
  if (chunked) {
    stage_ = Stage::chunkSize;
    return Verdict::more;
  }
  // Refuses on the announced length, before any of the body is stored.
  if (length && *length > limits_.body) return refuse(413);
  // With no length the body is empty, and readBody completes the request in the same feed.
  bodyLeft_ = length.value_or(0);
  stage_ = Stage::body;
  return Verdict::more;
}

RequestReader::Verdict RequestReader::readBody() {
  // The minimum is taken in 64 bits and is never above the buffer's size, so the narrowing loses
  // nothing.
  const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(bodyLeft_, buffer_.size()));
  request_.body.append(buffer_, 0, take);
  buffer_.erase(0, take);
  bodyLeft_ -= take;
  if (bodyLeft_ > 0) return Verdict::more;
  stage_ = Stage::done;
  // Bytes after the body are dropped: the server answers one request per connection and then
  // closes it.
  buffer_.clear();
  return verdict_ = Verdict::complete;
}

RequestReader::Verdict RequestReader::readChunks() {
  std::string line;
  switch (stage_) {
    case Stage::chunkSize: {
      if (!takeLine(line)) {
        if (buffer_.size() > kChunkLineLimit) return refuse(400);
        return Verdict::more;
      }
      // Whatever follows ";" is an extension and is ignored: "1A;x=1" leaves "1A", which is 1 * 16
      // + 10 = 26 bytes.
      const std::string_view size = trimBlanks(std::string_view(line).substr(0, line.find(';')));
      // Sixteen hex digits fill 64 bits exactly, so the sum below cannot overflow.
      if (size.empty() || size.size() > 16) return refuse(400);
      std::uint64_t value = 0;
      for (char c : size) {
        const int digit = hexValue(c);
        if (digit < 0) return refuse(400);
        value = value * 16 + static_cast<std::uint64_t>(digit);
      }
      if (value == 0) {
        stage_ = Stage::trailers;
        return Verdict::more;
      }
      // Compares with the room left instead of adding, since a huge size could wrap the sum.
      // Earlier chunks passed this same check, so the body is never over the limit and the
      // subtraction cannot go below zero. With a limit of 1000 and 900 bytes held, "64" (100) fits
      // and "65" (101) is refused.
      if (value > limits_.body - request_.body.size()) return refuse(413);
      bodyLeft_ = value;
      stage_ = Stage::chunkData;
      return Verdict::more;
    }
    case Stage::chunkData: {
      const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(bodyLeft_, buffer_.size()));
      request_.body.append(buffer_, 0, take);
      buffer_.erase(0, take);
      bodyLeft_ -= take;
      if (bodyLeft_ == 0) stage_ = Stage::chunkEnd;
      return Verdict::more;
    }
    case Stage::chunkEnd: {
      // A lone "\r" may still get its newline, so it waits; a lone "\n" is already a whole line
      // end.
      if (buffer_.size() < 2 && buffer_ != "\n") return Verdict::more;
      if (buffer_.starts_with("\r\n")) {
        buffer_.erase(0, 2);
      } else if (buffer_.starts_with("\n")) {
        buffer_.erase(0, 1);
      } else {
        return refuse(400);
      }
      stage_ = Stage::chunkSize;
      return Verdict::more;
    }
    case Stage::trailers: {
      // Loops here because feed() stops when the stage has not changed, which would leave further
      // buffered trailer lines unread.
      for (;;) {
        if (!takeLine(line)) {
          if (trailerBytes_ + buffer_.size() > limits_.head) return refuse(431);
          return Verdict::more;
        }
        // Trailer lines are counted and dropped, never added to the headers. The count lasts
        // across feeds and takes two bytes for each line end, even a bare newline.
        trailerBytes_ += line.size() + 2;
        if (trailerBytes_ > limits_.head) return refuse(431);
        if (line.empty()) break;
      }
      stage_ = Stage::done;
      buffer_.clear();
      return verdict_ = Verdict::complete;
    }
    default:
      return Verdict::more;
  }
}

}  // namespace qv::httpd
