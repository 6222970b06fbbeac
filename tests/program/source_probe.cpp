// lw_source_probe <out-file>: writes the source application it detects, as the JSON of a
// SourceApp or null, to out-file. Started by source_app_test in the ways a link's
// process is started.
#include <cstdio>

#include "routing/records.h"
#include "program/source_app.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  std::string json = lw::to_compact_json(lw::detect_source_app());
  return lw::platform::write_file(argv[1], json, false) ? 0 : 1;
}
