/*
 * Answers every path with no PNG icon; the path is never read.
 */
#include "app/exe_icon.h"

namespace lw {

std::optional<std::string> exe_icon_png(const std::string& path) { return std::nullopt; }

}  // namespace lw
