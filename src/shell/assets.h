// The page's files, compiled into the shell module, and the one answer a view's request
// for one of them gets, whichever engine asked.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "shell/page_origin.h"

namespace lw {

struct EmbeddedFile {
  const char* path;  // from the page's root, "/index.html"
  const char* begin;
  const char* end;
};

// Generated at build time from the page's build output, in each shell module.
extern const EmbeddedFile kEmbeddedFiles[];
extern const std::size_t kEmbeddedFileCount;
inline std::span<const EmbeddedFile> embedded_files() { return {kEmbeddedFiles, kEmbeddedFileCount}; }

// The file at this path ("/" means "/index.html"); nullptr when there is none.
const EmbeddedFile* find_embedded_file(std::span<const EmbeddedFile> files, std::string_view path);

// The Content-Type to serve the path with, chosen by its extension.
std::string_view mime_type_for(std::string_view path);

// An answer to a view's request, for the backend to hand its engine as it is.
struct PageResponse {
  int status = 200;
  std::string_view reason;        // "OK", "Not Found", "Method Not Allowed"
  std::string_view content_type;  // the file's, or plain text for an error
  std::string_view allow;         // the Allow header of a refused method, else empty
  std::string_view body;          // empty for HEAD
};

// The answer to method for url: GET and HEAD of the page's files on their origin, found by
// the URL's path alone (its query and fragment are not the file's), anything else on the
// origin 404 and other methods 405. No CORS header: only the page's own documents, of the
// same origin, read the files.
PageResponse respond(std::span<const EmbeddedFile> files, const PageOrigin& origin, std::string_view method,
                     std::string_view url);

}  // namespace lw
