// The page's files, compiled into the shell, served by path.
#pragma once

#include <cstddef>
#include <string_view>

namespace lw {

struct EmbeddedFile {
  const char* path;  // from the page's root, "/index.html"
  const char* begin;
  const char* end;
};

// Generated at build time from the page's build output.
extern const EmbeddedFile kEmbeddedFiles[];
extern const std::size_t kEmbeddedFileCount;

// The file at this path ("/" means "/index.html"); nullptr when there is none.
const EmbeddedFile* find_embedded_file(std::string_view path);

// The Content-Type to serve the path with, chosen by its extension.
std::string_view mime_type_for(std::string_view path);

}  // namespace lw
