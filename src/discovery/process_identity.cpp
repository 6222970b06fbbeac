#include "discovery/process_identity.h"

#include "platform/process.h"
#include "platform/unicode.h"

namespace lw {
namespace {

std::size_t utf8_sequence_length(unsigned char lead) {
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC0) return 2;
  return 1;
}

}  // namespace

std::string exe_name_of_path(std::string_view path) {
  auto sep = path.find_last_of("\\/");
  std::string name(sep == std::string_view::npos ? path : path.substr(sep + 1));
  for (char& c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return name;
}

std::string app_display_name(std::string_view exe, const std::string& path) {
  if (auto desc = platform::file_description(path)) return *desc;
  std::string_view stem = exe;
  while (stem.size() >= 4 && stem.substr(stem.size() - 4) == ".exe") stem.remove_suffix(4);
  if (stem.empty()) return {};
  std::size_t first = std::min(utf8_sequence_length(static_cast<unsigned char>(stem[0])), stem.size());
  return platform::upper_case_full(stem.substr(0, first)) + std::string(stem.substr(first));
}

SourceApp source_app_from_path(const std::string& path) {
  std::string exe = exe_name_of_path(path);
  std::string name = app_display_name(exe, path);
  return SourceApp{std::move(exe), path, std::move(name)};
}

}  // namespace lw
