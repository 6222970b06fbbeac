// Which application an executable is: the name rules match on and the name people read.
#pragma once

#include <string>
#include <string_view>

#include "routing/records.h"

namespace lw {

// The part after the last "\" or "/" (the whole text when it has neither), A-Z lowered;
// empty when the path ends in a separator.
std::string exe_name_of_path(std::string_view path);

// The executable's file description, else its file name without every trailing ".exe"
// and with the first character upper-cased by the full Unicode mapping.
std::string app_display_name(std::string_view exe, const std::string& path);

// Never fails and never checks that the file exists.
SourceApp source_app_from_path(const std::string& path);

}  // namespace lw
