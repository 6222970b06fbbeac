// What the system tells about a running process and an executable file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace lw::platform {

// The full image path of the process; nullopt for pid 0 (without asking the system),
// when the process cannot be opened or queried, or when the path does not fit 1023
// UTF-16 units (Windows).
std::optional<std::string> process_image_path(std::uint32_t pid);

// The first non-blank FileDescription of the executable's version resource, trimmed of
// Unicode white space, trying each language the resource lists and then 0409/04B0,
// 0409/04E4 and 0000/04B0; nullopt when there is none (always on systems without
// version resources).
std::optional<std::string> file_description(const std::string& path);

// This process's id.
std::uint32_t current_process_id();

// This process becomes program, started with args after its own path, keeping its id,
// environment and open handles; returns, with the system error's text, only when that
// fails. POSIX only: Windows has no such call.
Status become_program(const std::string& program, const std::vector<std::string>& args);

}  // namespace lw::platform
