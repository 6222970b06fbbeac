// Applications as the page shows them, with one icon per executable path and run.
#pragma once

#include <string>
#include <string_view>

#include "routing/records.h"
#include "routing/state.h"

namespace lw {

// The caller holds the state lock. On a miss of the icon cache the icon is extracted
// once and the outcome, a failure included, is kept for the rest of the run.
AppInfo make_app_info(AppState& state, const std::string& exe, const std::string& name,
                      const std::string& path);

// "data:image/png;base64," and the padded standard Base64 of the bytes.
std::string png_data_url(std::string_view bytes);

std::string base64_encode(std::string_view bytes);

}  // namespace lw
