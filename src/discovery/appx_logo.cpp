/*
 * Finds the logo of a packaged Windows application from its executable's path, parsing path
 * strings by hand with both separators treated alike. find_package_folder climbs from the
 * executable's folder with parent_of and file_name_of until a folder holds AppxManifest.xml.
 * packaged_app_logo then reads that manifest and takes the declared logo path from
 * manifest_logo_value. It lists the logo's folder so that logo_candidate and logo_variant_score
 * can pick the best resource variant. When no variant qualifies, the declared file itself is read
 * if it exists.
 */
#include "discovery/appx_logo.h"

#include <limits>

#include "base/text.h"
#include "platform/platform.h"

namespace lw::appx {
namespace {

bool is_sep(char c) { return c == '\\' || c == '/'; }

bool is_drive(std::string_view p, std::size_t at) {
  // The size check comes first so p[at + 1] is never read past the end; a drive needs an ASCII
  // letter followed by a colon.
  if (p.size() < at + 2 || p[at + 1] != ':') return false;
  return is_ascii_alpha(p[at]);
}

// Length of the part of a path no climb may go above: "C:\", "\\server\share\",
// "\\?\C:\", "\" or "/"; 0 for a relative path. Both separators count, as on Windows.
std::size_t root_length(std::string_view p) {
  auto after_sep = [&](std::size_t at) { return at < p.size() && is_sep(p[at]) ? at + 1 : at; };
  auto component_end = [&](std::size_t at) {
    while (at < p.size() && !is_sep(p[at])) ++at;
    return at;
  };
  // Handles double-separator prefixes: the "\\?\" and "\\.\" device forms, then shares. Example
  // "\\server\share\x": the server ends at index 8 and the share at 14, so the root is the 15
  // characters up to and including the separator after the share.
  if (p.size() >= 2 && is_sep(p[0]) && is_sep(p[1])) {
    std::size_t at = 2;
    if (p.size() >= 4 && (p[2] == '?' || p[2] == '.') && is_sep(p[3])) {
      at = 4;
      // "\\?\C:\x" yields 7: the prefix, the drive letter, its colon and the following separator.
      // A device path not naming UNC keeps only its first component as root.
      if (is_drive(p, at)) return after_sep(at + 2);
      // The test ignores case through ascii_lower and accepts either separator; after "UNC\" the
      // server and share follow as for a plain share.
      if (ascii_lower(p.substr(at, 4)) != "unc\\" && ascii_lower(p.substr(at, 4)) != "unc/")
        return after_sep(component_end(at));
      at += 4;
    }
    std::size_t server_end = component_end(at);
    return after_sep(component_end(after_sep(server_end)));
  }
  // "C:\a" gives 3 and drive-relative "C:a" gives 2; a path starting with one separator gives 1
  // and a relative one 0.
  if (is_drive(p, 0)) return after_sep(2);
  return after_sep(0);
}

// Separators that belong to the root stay, so "C:\" is never cut down to "C:".
std::string_view strip_trailing_seps(std::string_view p, std::size_t root) {
  while (p.size() > root && is_sep(p.back())) p.remove_suffix(1);
  return p;
}

// The folder that holds the path's last component; nullopt for a root, an empty path
// or a single relative name.
std::optional<std::string> parent_of(std::string_view path) {
  std::size_t root = root_length(path);
  std::string_view p = strip_trailing_seps(path, root);
  // A path that is nothing but its root, once trailing separators are gone, has no parent.
  if (p.size() <= root) return std::nullopt;
  std::size_t i = p.size();
  while (i > root && !is_sep(p[i - 1])) --i;
  // Example "C:\a\b\": the root is 3, the path is stripped to "C:\a\b", the scan stops at 5, and
  // the parent is "C:\a". For "C:\a" the parent is the root "C:\" itself.
  std::string_view parent = strip_trailing_seps(p.substr(0, i), root);
  // Only a single relative name such as "a" reaches here with an empty parent.
  if (parent.empty()) return std::nullopt;
  return std::string(parent);
}

// The path's last component; nullopt for a root, an empty path or "..".
std::optional<std::string> file_name_of(std::string_view path) {
  std::size_t root = root_length(path);
  std::string_view p = strip_trailing_seps(path, root);
  if (p.size() <= root) return std::nullopt;
  std::size_t i = p.size();
  while (i > root && !is_sep(p[i - 1])) --i;
  std::string_view name = p.substr(i);
  // A ".." component names no folder of its own, so it yields no name.
  if (name == "..") return std::nullopt;
  return std::string(name);
}

std::string join(std::string_view folder, std::string_view name) {
  std::string out(folder);
  // A separator is added only when the folder does not already end in either kind; an empty folder
  // leaves the name as it is.
  if (!out.empty() && !is_sep(out.back())) out += platform::kPathSep;
  out += name;
  return out;
}

std::optional<std::string> quoted_attribute(std::string_view text, std::string_view key) {
  // The key carries its opening quote, so the value runs from just after it to the next double
  // quote. Only the first occurrence of the key is used.
  auto at = text.find(key);
  if (at == std::string_view::npos) return std::nullopt;
  std::size_t start = at + key.size();
  auto end = text.find('"', start);
  if (end == std::string_view::npos) return std::nullopt;
  return std::string(text.substr(start, end - start));
}

// The distance of the number after the first "<key>" from ideal, or fallback when no
// digits follow or they overflow.
std::int64_t number_distance(std::string_view name, std::size_t key_end, std::int64_t ideal,
                             std::int64_t fallback) {
  std::int64_t n = 0;
  std::size_t i = key_end;
  for (; i < name.size() && name[i] >= '0' && name[i] <= '9'; ++i) {
    int digit = name[i] - '0';
    // The check runs before multiplying, so n * 10 + digit never exceeds the int64 maximum; a
    // longer run of digits yields fallback instead.
    if (n > (std::numeric_limits<std::int64_t>::max() - digit) / 10) return fallback;
    n = n * 10 + digit;
  }
  // A key with no digit right after it, as in "scale-x", also yields fallback.
  if (i == key_end) return fallback;
  return n >= ideal ? n - ideal : ideal - n;
}

}  // namespace

std::optional<std::string> find_package_folder(const std::string& exe_path) {
  auto folder = parent_of(exe_path);
  while (folder) {
    // The manifest test comes before the climb, so the executable's own folder is tried first.
    if (platform::path_exists(join(*folder, "AppxManifest.xml"))) return folder;
    auto up = parent_of(*folder);
    if (!up) return std::nullopt;
    // A root has no file name, so the climb stops before it would move up to a root.
    auto name = file_name_of(*up);
    // Above a package folder lies WindowsApps, which holds every package: a manifest
    // found there or higher would belong to another application.
    if (!name || equals_ignoring_ascii_case(*name, "windowsapps")) return std::nullopt;
    folder = std::move(up);
  }
  return std::nullopt;
}

std::optional<std::string> manifest_logo_value(std::string_view manifest) {
  if (auto v = quoted_attribute(manifest, "Square44x44Logo=\"")) return v;
  if (auto v = quoted_attribute(manifest, "Square150x150Logo=\"")) return v;
  auto open = manifest.find("<Logo>");
  if (open == std::string_view::npos) return std::nullopt;
  // 6 is the length of "<Logo>", so start is the first character of the element's text, and the
  // closing tag is searched only after it.
  std::size_t start = open + 6;
  auto close = manifest.find("</Logo>", start);
  if (close == std::string_view::npos) return std::nullopt;
  return std::string(trim_white_space(manifest.substr(start, close - start)));
}

std::optional<std::vector<std::string>> list_logo_folder(const std::string& folder) {
  // A missing path or one that is not a folder gives nullopt before any listing.
  if (!platform::is_dir(folder)) return std::nullopt;
  return platform::list_dir(folder);
}

bool logo_candidate(std::string_view stem, std::string_view name) {
  std::string lower = ascii_lower(name);
  // The trailing dot makes "square44x44logo." match "Square44x44Logo.scale-200.png" but not
  // "Square44x44LogoDark.png". Lower-casing name makes the match ignore case, since stem is
  // already lower case.
  std::string prefix = std::string(stem) + ".";
  return lower.size() >= 4 && lower.compare(lower.size() - 4, 4, ".png") == 0 &&
         lower.rfind(prefix, 0) == 0 && lower.find("contrast-") == std::string::npos;
}

std::int64_t logo_variant_score(std::string_view name) {
  std::string lower = ascii_lower(name);
  std::int64_t score = 0;
  // Unplated variants get 1000, more than any size bonus can add (at most 500), so they outrank
  // every plated variant.
  if (lower.find("altform-unplated") != std::string::npos ||
      lower.find("altform-lightunplated") != std::string::npos)
    score += 1000;
  // A target size takes precedence over a scale; 11 and 6 are the lengths of the two keys.
  // Example: "targetsize-48" is 16 from 64 and scores 484, while "scale-100" scores 300 - 100 =
  // 200. Missing digits count as a distance of 64 or 200, and a name with neither key scores 0.
  if (auto at = lower.find("targetsize-"); at != std::string::npos) {
    score += 500 - number_distance(lower, at + 11, 64, 64);
  } else if (auto at = lower.find("scale-"); at != std::string::npos) {
    score += 300 - number_distance(lower, at + 6, 200, 200);
  }
  return score;
}

std::optional<std::string> read_logo_file(const std::string& path) {
  auto bytes = platform::read_file(path);
  if (!bytes) return std::nullopt;
  // Moves the bytes out of the optional rather than copying them.
  return std::move(*bytes);
}

std::optional<std::string> packaged_app_logo(const std::string& exe_path) {
  auto package = find_package_folder(exe_path);
  if (!package) return std::nullopt;
  auto manifest = platform::read_file(join(*package, "AppxManifest.xml"));
  // A manifest that is not valid UTF-8 ends the search before any text is searched.
  if (!manifest || !is_valid_utf8(*manifest)) return std::nullopt;
  auto value = manifest_logo_value(*manifest);
  if (!value) return std::nullopt;

  for (char& c : *value) {
    if (c == '\\') c = '/';
  }
  std::string logo_path = join(*package, *value);
  auto folder = parent_of(logo_path);
  auto file_name = file_name_of(logo_path);
  if (!folder || !file_name) return std::nullopt;
  auto dot = file_name->rfind('.');
  // Example: "Assets/Square44x44Logo.png" gives the stem "square44x44logo". A name with no dot, or
  // whose last dot is its first character, is used whole.
  std::string stem =
      ascii_lower(dot == std::string::npos || dot == 0 ? *file_name : file_name->substr(0, dot));

  auto names = list_logo_folder(*folder);
  if (!names) return std::nullopt;
  // best points into names, which lives until the function returns, so no name is copied while
  // scanning.
  const std::string* best = nullptr;
  std::int64_t best_score = 0;
  for (const std::string& name : *names) {
    if (!logo_candidate(stem, name)) continue;
    std::int64_t score = logo_variant_score(name);
    // ">=": of equal variants the one listed last wins.
    if (!best || score >= best_score) {
      best = &name;
      best_score = score;
    }
  }
  // When no variant qualifies, the declared path is read only if it exists exactly as named.
  if (best) return read_logo_file(join(*folder, *best));
  if (!platform::path_exists(logo_path)) return std::nullopt;
  return read_logo_file(logo_path);
}

}  // namespace lw::appx
