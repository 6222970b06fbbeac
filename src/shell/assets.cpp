/*
 * Serves the page's embedded files. find_embedded_file locates a file by exact path, and
 * mime_type_for picks a Content-Type from its extension. respond combines them into one answer,
 * checking the method first, then the origin, then the path. The body is a view over the embedded
 * bytes. HEAD gets the same status and headers as GET, with an empty body.
 */
#include "shell/assets.h"

#include <cctype>
#include <optional>
#include <string>

#include "url/url.h"

namespace lw {

const EmbeddedFile* find_embedded_file(std::span<const EmbeddedFile> files, std::string_view path) {
  // An empty path or "/" means the index page. Paths compare exactly, case included, and entries
  // with a null path are skipped.
  if (path.empty() || path == "/") path = "/index.html";
  for (const EmbeddedFile& file : files) {
    if (file.path && path == file.path) return &file;
  }
  return nullptr;
}

std::string_view mime_type_for(std::string_view path) {
  struct Type {
    std::string_view ext;
    std::string_view mime;
  };
  // Module scripts are refused unless served with a JavaScript type.
  static constexpr Type kTypes[] = {
      {".html", "text/html; charset=utf-8"},
      {".htm", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".ttf", "font/ttf"},
      {".otf", "font/otf"},
      {".wasm", "application/wasm"},
      {".txt", "text/plain; charset=utf-8"},
  };
  std::size_t slash = path.rfind('/');
  std::size_t dot = path.rfind('.');
  // The extension counts only when the last dot comes after the last slash. "/a.b/c" therefore has
  // none and gets application/octet-stream.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
    return "application/octet-stream";
  }
  std::string ext(path.substr(dot));
  // The extension is lower-cased, so "/App.JS" is served as JavaScript.
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const Type& t : kTypes) {
    if (ext == t.ext) return t.mime;
  }
  return "application/octet-stream";
}

PageResponse respond(std::span<const EmbeddedFile> files, const PageOrigin& origin, std::string_view method,
                     std::string_view url) {
  static constexpr std::string_view kText = "text/plain; charset=utf-8";
  bool head = method == "HEAD";
  auto answer = [head](PageResponse r) {
    // HEAD gets the full GET answer with only the body emptied.
    if (head) r.body = {};
    return r;
  };
  if (method != "GET" && !head)
    return answer({405, "Method Not Allowed", kText, "GET, HEAD", "Method not allowed"});
  // A URL outside the origin is never parsed and gets the same 404 as a missing file. Only the
  // pathname is looked up, so "/app.js?v=2" finds "/app.js".
  std::optional<Url> parsed = origin.contains(url) ? parse_url(url) : std::nullopt;
  const EmbeddedFile* file = parsed ? find_embedded_file(files, parsed->pathname()) : nullptr;
  if (!file) return answer({404, "Not Found", kText, {}, "Not found"});
  // The type comes from the stored file's path, so "/" is served as text/html.
  return answer({200,
                 "OK",
                 mime_type_for(file->path),
                 {},
                 std::string_view(file->begin, static_cast<std::size_t>(file->end - file->begin))});
}

}  // namespace lw
