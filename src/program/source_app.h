// Which application a link was clicked in, and whether Shift was held: read once by the
// process Windows starts for the link.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "routing/records.h"
#include "platform/source_detect.h"

namespace lw {

// What the search looks at. detect_source_app passes the system's; tests pass a made-up
// process tree.
class ProcessView {
 public:
  virtual ~ProcessView() = default;
  // The parent of a process; nullopt when it is not known. A detection asks only for the
  // parents it walks through.
  virtual std::optional<std::uint32_t> parent_of(std::uint32_t pid) = 0;
  virtual std::uint32_t self() = 0;
  // nullopt when the process cannot be opened or has ended.
  virtual std::optional<std::string> image_path(std::uint32_t pid) = 0;
  // The owner of the foreground window; nullopt when there is none.
  virtual std::optional<std::uint32_t> foreground_process() = 0;
};

// The image path of the source: the first ancestor that is neither a launcher passed
// through upwards nor a system shell process (at most four are looked at), else the
// owner of the foreground window; nullopt when neither qualifies.
std::optional<std::string> find_source_path(ProcessView& view);

// The running system's source application; never fails.
std::optional<SourceApp> detect_source_app();

// Whether a Shift key is down now.
bool shift_held();

}  // namespace lw
