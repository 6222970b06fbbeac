// The registry stand-in of builds without a Windows registry: the three trees
// HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE and its 32-bit view in one JSON file.
//
// File layout (every member optional):
//   { "HKEY_CURRENT_USER": <key>, "HKEY_LOCAL_MACHINE": <key>,
//     "HKEY_LOCAL_MACHINE (32-bit)": <key> }
//   <key>   = { "values": [<value>...], "keys": [ {"name": "...", ...<key>} ... ] }
//   <value> = { "name": "" (the default value) | "...", "type": "string" | "expand" |
//               "number", "data": "text" | 0..4294967295 }
// Subkeys are kept sorted by their names ignoring ASCII letter case, as the registry
// enumerates them; two subkeys or values whose names differ only in case make a file
// malformed.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/registry.h"
#include "base/result.h"

namespace lw::platform {

struct RegKeyNode {
  std::string name;
  std::vector<std::pair<std::string, RegValue>> values;
  std::vector<RegKeyNode> keys;
};

struct RegistryFile {
  RegKeyNode current_user;
  RegKeyNode local_machine;
  RegKeyNode local_machine32;
};

// Deeper trees than the real registry allows are refused.
inline constexpr std::size_t kMaxRegistryDepth = 512;

// The error tells what is wrong, and where for text that is no JSON ("parse error at line
// 3, column 1: ..."), for the person who edits the file.
Result<RegistryFile> parse_registry_file(std::string_view text);
std::string serialize_registry_file(const RegistryFile& file);

RegKeyNode& registry_tree(RegistryFile& file, RegRoot root);
const RegKeyNode& registry_tree(const RegistryFile& file, RegRoot root);

// The key components of a backslash path; nullopt when a component is empty or too long.
std::optional<std::vector<std::string>> split_registry_path(std::string_view path);

// The key at path below node; nullptr when missing ("" is node itself).
const RegKeyNode* find_registry_key(const RegKeyNode& node, std::string_view path);
RegKeyNode* find_registry_key(RegKeyNode& node, std::string_view path);

// The key at path, created with its missing parents in sorted place.
RegKeyNode* create_registry_key_in(RegKeyNode& node, const std::vector<std::string>& parts);

// The value of that name (nullopt or "" for the default value); nullptr when missing.
const RegValue* find_registry_value(const RegKeyNode& key, const std::optional<std::string>& name);

// %NAME% replaced by the environment variable's value where it is set, as
// ExpandEnvironmentStrings does; other text stays.
std::string expand_environment_strings(std::string_view text);

}  // namespace lw::platform
