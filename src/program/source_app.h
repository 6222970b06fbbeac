// Which application a link was clicked in, and whether Shift was held: read once by the
// process Windows starts for the link.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "routing/records.h"
#include "platform/source_detect.h"

namespace lw {

// What the search looks at, so that it can be run over a made-up process tree.
struct ProcessView {
  platform::ParentLookup parent_of;
  std::uint32_t self = 0;
  std::function<std::optional<std::string>(std::uint32_t pid)> image_path;
  std::function<std::optional<std::uint32_t>()> foreground;
};

// The image path of the source: the first ancestor that is neither a launcher passed
// through upwards nor a system shell process (at most four are looked at), else the
// owner of the foreground window; nullopt when neither qualifies.
std::optional<std::string> find_source_path(const ProcessView& view);

// The running system's source application; never fails.
std::optional<SourceApp> detect_source_app();

// Whether a Shift key is down now.
bool shift_held();

}  // namespace lw
