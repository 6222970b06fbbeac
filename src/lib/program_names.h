// The Linux build's two programs, side by side in one folder: the small front program
// every start runs, and the whole program it becomes when it cannot finish alone.
#pragma once

namespace lw {

inline constexpr const char* kFrontProgram = "linkward";
inline constexpr const char* kAppProgram = "linkward-app";

}  // namespace lw
