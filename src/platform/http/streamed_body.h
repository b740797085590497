#pragma once
// Inside the HTTP layer: a request body written from pieces, bytes held in memory and whole
// open files, so that an upload of a large file is read from its descriptor while the request
// goes out instead of being copied into memory first.

#include <gio/gio.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/http/request.h"

namespace qv::http::detail {

struct BodyPiece {
  std::string bytes;
  std::shared_ptr<const files::ReadOnlyFile> file;  // the whole file instead of `bytes`
  std::uint64_t length() const;
};

struct StreamedBody {
  std::vector<BodyPiece> pieces;
  std::string contentType;
  std::uint64_t length = 0;
};

// True when a part of the form is to be read from a file while it is sent.
bool hasStreamedPart(const MultipartBody& body);

// The multipart/form-data framing around the parts' contents, with a fresh random boundary.
// Names and file names keep their UTF-8; a quote, CR or LF in them is percent-encoded, as
// browsers send them, so that no part can end its header early.
StreamedBody frameMultipart(const MultipartBody& body);

// A seekable input stream over the pieces in order (a new reference). A file piece that
// yields fewer bytes than it had when it was opened fails the read with
// G_IO_ERROR_PARTIAL_INPUT: the length announced for the body can no longer be kept.
GInputStream* newPiecesInputStream(std::shared_ptr<const StreamedBody> body);

}  // namespace qv::http::detail
