/*
 * Turns an absolute Windows drive or UNC path into a file URL in a single pass. It removes a
 * "\\?\" prefix and rejects device paths, then writes the root: "/" plus an upper-cased drive
 * letter, or a host parsed from the server plus the encoded share. After that it encodes each
 * remaining component with kWindowsPathSet, treating "\" and "/" alike.
 */
#include "url/windows_path.h"

#include "base/text.h"
#include "url/character_sets.h"
#include "url/host.h"
#include "url/percent_encoding.h"

namespace lw {
namespace {

// What a file URL built from a Windows path escapes in each path component.
constexpr url::ByteSet kWindowsPathSet = url::kC0ControlSet.with(" \"`#%/<>?{}");

}  // namespace

std::optional<std::string> windows_path_to_file_url(std::string_view path) {
  auto is_sep = [](char c) { return c == '\\' || c == '/'; };
  auto take_component = [&](std::string_view& rest) {
    size_t end = 0;
    while (end < rest.size() && !is_sep(rest[end])) ++end;
    std::string_view part = rest.substr(0, end);
    rest.remove_prefix(end);
    return part;
  };

  std::string out = "file://";
  std::string_view rest;
  bool verbatim = false;
  // Only this exact backslash form is verbatim; "//?/x" or "\\.\x" falls into the device-path
  // branch.
  if (path.size() >= 4 && path.substr(0, 4) == "\\\\?\\") {
    verbatim = true;
    path.remove_prefix(4);
  } else if (path.size() >= 4 && is_sep(path[0]) && is_sep(path[1]) && (path[2] == '.' || path[2] == '?') &&
             is_sep(path[3])) {
    return std::nullopt;  // a device path: no file URL names it
  }

  // Only "UNC" or "unc" followed by a backslash marks the long UNC form.
  const bool unc_long = verbatim && path.size() >= 4 &&
                        (path.substr(0, 3) == "UNC" || path.substr(0, 3) == "unc") && path[3] == '\\';
  if (path.size() >= 3 && is_ascii_alpha(path[0]) && path[1] == ':' && is_sep(path[2])) {
    out.push_back('/');
    out.push_back(static_cast<char>(path[0] & ~0x20));
    out.push_back(':');
    rest = path.substr(2);
  } else if (unc_long || (!verbatim && path.size() >= 2 && is_sep(path[0]) && is_sep(path[1]))) {
    rest = path.substr(unc_long ? 4 : 2);
    std::string_view server = take_component(rest);
    if (!rest.empty()) rest.remove_prefix(1);
    std::string_view share = take_component(rest);
    // "\\server" without a share, or "\\\share" with an empty server, has no root a file URL could
    // name.
    if (server.empty() || share.empty()) return std::nullopt;
    if (!url::parse_host(server, true, out)) return std::nullopt;
    out.push_back('/');
    url::percent_encode(share, kWindowsPathSet, out);
  } else {
    return std::nullopt;
  }

  // root_end marks where the root ends, so the check after the loop can tell whether any component
  // followed it.
  const size_t root_end = out.size();
  while (!rest.empty()) {
    if (is_sep(rest[0])) {
      rest.remove_prefix(1);
      continue;
    }
    std::string_view part = take_component(rest);
    if (part == ".") continue;
    out.push_back('/');
    url::percent_encode(part, kWindowsPathSet, out);
  }
  if (out.size() == root_end && out.back() == ':') out.push_back('/');
  return out;
}

}  // namespace lw
