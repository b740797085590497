/*
 * Turns a form into a list of memory and file pieces and serves that list as one seekable
 * GInputStream. frameMultipart gathers the text around the file contents into memory pieces and
 * adds up the total length; newPiecesInputStream hands the shared result to a GObject whose read,
 * tell and seek all work on one byte position. A read looks up the piece under that position
 * afresh, so a seek has only a number to change. The body has to be complete before a stream gets
 * it, because the stream relies on the stored total and on the pieces staying as they are.
 */
#include "platform/http/streamed_body.h"

#include <algorithm>
#include <exception>

#include "platform/files/files.h"

namespace qv::http::detail {

std::uint64_t BodyPiece::length() const { return file ? file->size() : bytes.size(); }

bool hasStreamedPart(const MultipartBody& body) {
  return std::any_of(body.parts.begin(), body.parts.end(), [](const FormPart& p) { return p.source != nullptr; });
}

namespace {

// A quoted parameter value of Content-Disposition.
std::string quotedFormValue(const std::string& value) {
  // Works byte by byte, which leaves UTF-8 sequences whole, since none of their bytes equals one
  // of these three ASCII characters. A percent sign passes unchanged: a"b and a%22b both give
  // "a%22b".
  std::string out = "\"";
  for (const char c : value) {
    switch (c) {
      case '"': out += "%22"; break;
      case '\r': out += "%0D"; break;
      case '\n': out += "%0A"; break;
      default: out += c;
    }
  }
  return out + "\"";
}

std::string newBoundary() {
  gchar* uuid = g_uuid_string_random();
  std::string boundary = "qv-form-";
  // Dropping the dashes leaves 32 hex digits, so the boundary has 8 + 32 = 40 characters. That is
  // within the 70 that multipart allows, and none of them needs quoting in the content type.
  for (const char* c = uuid; *c; ++c)
    if (*c != '-') boundary += *c;
  g_free(uuid);
  return boundary;
}

// The header value the same way: a content type is one token/token with parameters, and a
// line break in it would start a header of its own.
std::string oneLine(const std::string& value) {
  std::string out;
  for (const char c : value)
    if (c != '\r' && c != '\n') out += c;
  return out;
}

}  // namespace

StreamedBody frameMultipart(const MultipartBody& body) {
  StreamedBody framed;
  const std::string boundary = newBoundary();
  framed.contentType = "multipart/form-data; boundary=" + boundary;
  // Text not yet put into a piece. It runs on across parts and is cut only where a file comes in:
  // field, file, field gives three pieces, the last starting with the line break after the file.
  std::string pending;
  for (const auto& part : body.parts) {
    pending += "--" + boundary + "\r\nContent-Disposition: form-data; name=" + quotedFormValue(part.name);
    // The content type depends on the file name, not on the source: a file-backed part without a
    // name goes out as a plain field.
    if (part.filename) {
      pending += "; filename=" + quotedFormValue(*part.filename);
      pending += "\r\nContent-Type: " + (part.contentType.empty() ? std::string("application/octet-stream") : oneLine(part.contentType));
    }
    pending += "\r\n\r\n";
    if (part.source) {
      framed.pieces.push_back({std::move(pending), nullptr});
      // A moved-from string has no specified content, so it is emptied before the text after the
      // file is gathered in it.
      pending.clear();
      framed.pieces.push_back({{}, part.source});
    } else {
      pending += part.value;
    }
    // This line break belongs to the next delimiter, not to the part's content, so a file's bytes
    // arrive unaltered.
    pending += "\r\n";
  }
  pending += "--" + boundary + "--\r\n";
  framed.pieces.push_back({std::move(pending), nullptr});
  for (const auto& piece : framed.pieces) framed.length += piece.length();
  return framed;
}

}  // namespace qv::http::detail

// ---- The stream, as a GObject of GIO ---------------------------------------------------------

namespace {

struct PiecesState {
  std::shared_ptr<const qv::http::detail::StreamedBody> body;
  std::uint64_t position = 0;  // one operation at a time: GInputStream keeps them apart
};

}  // namespace

extern "C" {

typedef struct {
  GInputStream parent;
  // A pointer, because GObject allocates the instance as zeroed memory and runs no C++
  // constructors; init creates the state and finalize deletes it.
  PiecesState* state;
} QvPiecesStream;

typedef struct {
  GInputStreamClass parent_class;
} QvPiecesStreamClass;

static void qv_pieces_stream_seekable_init(GSeekableIface* iface);

G_DEFINE_TYPE_WITH_CODE(QvPiecesStream, qv_pieces_stream, G_TYPE_INPUT_STREAM,
                        G_IMPLEMENT_INTERFACE(G_TYPE_SEEKABLE, qv_pieces_stream_seekable_init))

static void qv_pieces_stream_init(QvPiecesStream* self) { self->state = new PiecesState(); }

static void qv_pieces_stream_finalize(GObject* object) {
  // Gives up this stream's share of the body, and with it its hold on the open files. The parent's
  // finalize comes last, as it ends with the instance itself.
  delete reinterpret_cast<QvPiecesStream*>(object)->state;
  G_OBJECT_CLASS(qv_pieces_stream_parent_class)->finalize(object);
}

// Runs on GIO's worker threads for the asynchronous reads: it touches only its own stream's
// position and immutable pieces.
static gssize qv_pieces_stream_read(GInputStream* stream, void* buffer, gsize count, GCancellable* cancellable,
                                    GError** error) {
  if (g_cancellable_set_error_if_cancelled(cancellable, error)) return -1;
  PiecesState& s = *reinterpret_cast<QvPiecesStream*>(stream)->state;
  std::uint64_t start = 0;
  for (const auto& piece : s.body->pieces) {
    const std::uint64_t length = piece.length();
    // Also steps over empty pieces such as a file of size 0; returning 0 bytes for one would look
    // like the end of the stream. With pieces of 100 and 50 bytes and position 120, the first is
    // skipped, offset is 20 and at most 30 bytes are read.
    if (s.position >= start + length) {
      start += length;
      continue;
    }
    const std::uint64_t offset = s.position - start;
    // A read stops at the end of its piece even if the buffer has room; GInputStream allows short
    // reads, and the next call goes on with the following piece.
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(count, length - offset));
    std::size_t got = 0;
    if (piece.file) {
      // An exception must not unwind through GLib's C frames, so it becomes a GError. The position
      // stays where it was on this and the other failures.
      try {
        got = piece.file->readAt(offset, static_cast<char*>(buffer), want);
      } catch (const std::exception& e) {
        g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_FAILED, e.what());
        return -1;
      }
      if (got < want) {
        g_set_error(error, G_IO_ERROR, G_IO_ERROR_PARTIAL_INPUT, "%s became shorter while it was sent",
                    piece.file->path().c_str());
        return -1;
      }
    } else {
      std::copy_n(piece.bytes.data() + offset, want, static_cast<char*>(buffer));
      got = want;
    }
    s.position += got;
    return static_cast<gssize>(got);
  }
  return 0;
}

static void qv_pieces_stream_class_init(QvPiecesStreamClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = qv_pieces_stream_finalize;
  G_INPUT_STREAM_CLASS(klass)->read_fn = qv_pieces_stream_read;
}

static goffset qv_pieces_stream_tell(GSeekable* seekable) {
  return static_cast<goffset>(reinterpret_cast<QvPiecesStream*>(seekable)->state->position);
}

static gboolean qv_pieces_stream_can_seek(GSeekable*) { return TRUE; }

// A restart of the message (a redirect that keeps the body) rewinds the body to its start.
static gboolean qv_pieces_stream_seek(GSeekable* seekable, goffset offset, GSeekType type, GCancellable*,
                                      GError** error) {
  PiecesState& s = *reinterpret_cast<QvPiecesStream*>(seekable)->state;
  const auto length = static_cast<goffset>(s.body->length);
  goffset target = offset;
  if (type == G_SEEK_CUR) target = static_cast<goffset>(s.position) + offset;
  if (type == G_SEEK_END) target = length + offset;
  // The end itself is a valid target; a read from there finds no piece and returns 0.
  if (target < 0 || target > length) {
    g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_INVALID_ARGUMENT, "seek outside the request body");
    return FALSE;
  }
  s.position = static_cast<std::uint64_t>(target);
  return TRUE;
}

static gboolean qv_pieces_stream_can_truncate(GSeekable*) { return FALSE; }

static gboolean qv_pieces_stream_truncate(GSeekable*, goffset, GCancellable*, GError** error) {
  g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_NOT_SUPPORTED, "a request body cannot be truncated");
  return FALSE;
}

static void qv_pieces_stream_seekable_init(GSeekableIface* iface) {
  iface->tell = qv_pieces_stream_tell;
  iface->can_seek = qv_pieces_stream_can_seek;
  iface->seek = qv_pieces_stream_seek;
  iface->can_truncate = qv_pieces_stream_can_truncate;
  iface->truncate_fn = qv_pieces_stream_truncate;
}

}  // extern "C"

namespace qv::http::detail {

GInputStream* newPiecesInputStream(std::shared_ptr<const StreamedBody> body) {
  auto* stream = static_cast<QvPiecesStream*>(g_object_new(qv_pieces_stream_get_type(), nullptr));
  // g_object_new has already run init, so the state exists; the body has to be in place before the
  // first read or seek, which use it unchecked.
  stream->state->body = std::move(body);
  return G_INPUT_STREAM(stream);
}

}  // namespace qv::http::detail
