/*
 * Names a process from its image path: a lowered file name that rules match on, and a readable
 * name taken from the file's description or, failing that, from the file name itself.
 */
#include "discovery/process_identity.h"

#include "base/text.h"
#include "platform/process.h"
#include "platform/unicode.h"

namespace lw {

std::string name_after_last_separator_lower(std::string_view path) {
  // With no separator, find_last_of gives npos and npos + 1 wraps to 0, so the whole text is kept.
  return ascii_lower(path.substr(path.find_last_of("\\/") + 1));
}

std::string app_display_name(std::string_view exe, const std::string& path) {
  if (auto desc = platform::file_description(path)) return *desc;
  std::string_view stem = exe;
  while (stem.size() >= 4 && stem.substr(stem.size() - 4) == ".exe") stem.remove_suffix(4);
  if (stem.empty()) return {};
  std::size_t first = decode_utf8(stem, 0).length;
  return platform::upper_case_full(stem.substr(0, first)) + std::string(stem.substr(first));
}

SourceApp source_app_from_path(const std::string& path) {
  std::string exe = name_after_last_separator_lower(path);
  std::string name = app_display_name(exe, path);
  return SourceApp{std::move(exe), path, std::move(name)};
}

}  // namespace lw
