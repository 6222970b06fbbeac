// File URLs for Windows paths, as a link given as a path on the command line becomes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lw {

// The file URL of an absolute Windows path: a drive path ("C:\a b\x.html" gives
// "file:///C:/a%20b/x.html"), a UNC path ("\\server\share\x" gives
// "file://server/share/x"), or either in its "\\?\" long form. nullopt for relative,
// root-relative, drive-relative and device paths, and for a server name that is no host.
std::optional<std::string> windows_path_to_file_url(std::string_view path);

}  // namespace lw
