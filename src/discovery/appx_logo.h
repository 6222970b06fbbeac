// The logo Windows shows for a packaged application, found from its executable's path.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lw::appx {

// The bytes of the best logo variant the package's AppxManifest.xml points to; nullopt
// when there is no manifest below the WindowsApps folder, no logo, or no readable file.
std::optional<std::string> packaged_app_logo(const std::string& exe_path);

// The package folder: the nearest folder at or above the executable's that holds an
// AppxManifest.xml, never climbing into a folder named WindowsApps nor testing a root.
std::optional<std::string> find_package_folder(const std::string& exe_path);

// The logo the manifest declares, by plain text search (Square44x44Logo, then
// Square150x150Logo, then the Logo element, trimmed); nullopt when none is declared.
std::optional<std::string> manifest_logo_value(std::string_view manifest);

// Entry names of a folder in the system's order; nullopt when it cannot be opened.
std::optional<std::vector<std::string>> list_logo_folder(const std::string& folder);

// Whether a listed name is a PNG variant of the logo whose lower-case stem is given,
// high-contrast variants excluded.
bool logo_candidate(std::string_view stem, std::string_view name);

// Higher is a better fit for a small application icon: unplated variants first, then
// the target size closest to 64, then the scale closest to 200.
std::int64_t logo_variant_score(std::string_view name);

// The file's whole contents; nullopt when it cannot be read.
std::optional<std::string> read_logo_file(const std::string& path);

}  // namespace lw::appx
