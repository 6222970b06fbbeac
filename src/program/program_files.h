// The program's files, side by side in one folder. On Linux that folder holds two
// programs: the small front program every start runs, and the whole program it becomes
// when it cannot finish alone.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lw {

inline constexpr const char* kFrontProgram = "linkward";
inline constexpr const char* kAppProgram = "linkward-app";

// The path of `name` in the folder of the program at `program_path`; nullopt when that
// path names no folder.
inline std::optional<std::string> beside_program(std::string_view program_path, std::string_view name) {
  std::size_t sep = program_path.find_last_of("/\\");
  if (sep == std::string_view::npos) return std::nullopt;
  std::string path(program_path.substr(0, sep + 1));
  path += name;
  return path;
}

}  // namespace lw
