// Which application an executable is: the name rules match on and the name people read.
#pragma once

#include <string>
#include <string_view>

#include "routing/records.h"

namespace lw {

// The part after the last "\" or "/" (the whole text when it has neither), A-Z lowered:
// how a process is named for app rules and the parent walk. Unlike exe_file_name_lower
// it knows no path syntax, so a trailing separator gives "" and "." or ".." stay.
std::string name_after_last_separator_lower(std::string_view path);

// The executable's file description, else its file name without every trailing ".exe"
// and with the first character upper-cased by the full Unicode mapping.
std::string app_display_name(std::string_view exe, const std::string& path);

// Never fails and never checks that the file exists.
SourceApp source_app_from_path(const std::string& path);

}  // namespace lw
