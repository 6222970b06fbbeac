#include "platform/registry_file.h"

#include <algorithm>
#include <limits>

#include <nlohmann/json.hpp>

#include "base/json.h"
#include "base/text.h"
#include "platform/platform.h"

namespace lw::platform {
namespace {

constexpr const char* kCurrentUser = "HKEY_CURRENT_USER";
constexpr const char* kLocalMachine = "HKEY_LOCAL_MACHINE";
constexpr const char* kLocalMachine32 = "HKEY_LOCAL_MACHINE (32-bit)";

// The registry's limit on a key name, in UTF-16 units.
constexpr std::size_t kMaxKeyName = 255;

// Counts UTF-16 units without decoding: one per lead byte, two for a four-byte lead, so "é" (C3
// A9) counts 1 and a character led by F0 counts 2.
std::size_t utf16_length(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s) {
    if ((c & 0xC0) != 0x80) ++n;  // a lead byte starts a character
    if ((c & 0xF8) == 0xF0) ++n;  // four-byte sequences need a surrogate pair
  }
  return n;
}

// Why a file that is JSON is not laid out as a registry file.
struct ParseError {
  std::string what;
};

// Reads one "values" entry, storing its name through name; number data must be an unsigned integer
// that fits 32 bits, so -1, 1.5 and 4294967296 are refused.
RegValue parse_value(const nlohmann::json& j, std::string& name) {
  if (!j.is_object()) throw ParseError{"a value that is not an object"};
  auto n = j.find("name");
  auto t = j.find("type");
  auto d = j.find("data");
  if (n == j.end() || !n->is_string() || t == j.end() || !t->is_string() || d == j.end()) {
    throw ParseError{"a value without a \"name\", \"type\" or \"data\""};
  }
  name = n->get<std::string>();
  const std::string& type = t->get_ref<const std::string&>();
  if (type == "string" || type == "expand") {
    if (!d->is_string()) throw ParseError{"the value \"" + name + "\" holds no text"};
    return type == "string" ? RegValue::string(d->get<std::string>())
                            : RegValue::expand(d->get<std::string>());
  }
  if (type == "number") {
    if (!d->is_number_unsigned() || d->get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max()) {
      throw ParseError{"the value \"" + name + "\" holds no number from 0 to 4294967295"};
    }
    return RegValue::dword(static_cast<std::uint32_t>(d->get<std::uint64_t>()));
  }
  throw ParseError{"the value \"" + name + "\" has the type \"" + type + "\", not string, expand or number"};
}

// Fills node from one key object at depth (0 for a root), recursing into subkeys; either array may
// be absent.
void parse_key(const nlohmann::json& j, RegKeyNode& node, std::size_t depth) {
  if (!j.is_object()) throw ParseError{"a key that is not an object"};
  if (depth > kMaxRegistryDepth) throw ParseError{"keys nested deeper than the registry allows"};
  if (auto v = j.find("values"); v != j.end()) {
    if (!v->is_array()) throw ParseError{"\"values\" that is not an array"};
    for (const auto& item : *v) {
      std::string name;
      RegValue value = parse_value(item, name);
      // Values keep file order, so a duplicate is sought by a linear scan; "Path" and "PATH"
      // clash.
      for (const auto& [other, _] : node.values) {
        if (equals_ignoring_ascii_case(other, name)) throw ParseError{"two values named \"" + name + "\""};
      }
      node.values.emplace_back(std::move(name), std::move(value));
    }
  }
  if (auto k = j.find("keys"); k != j.end()) {
    if (!k->is_array()) throw ParseError{"\"keys\" that is not an array"};
    for (const auto& item : *k) {
      if (!item.is_object()) throw ParseError{"a key that is not an object"};
      auto n = item.find("name");
      if (n == item.end() || !n->is_string()) throw ParseError{"a key without a \"name\""};
      RegKeyNode child;
      child.name = n->get<std::string>();
      if (child.name.empty() || child.name.find('\\') != std::string::npos ||
          utf16_length(child.name) > kMaxKeyName) {
        throw ParseError{"a key named \"" + child.name + "\", which the registry cannot hold"};
      }
      parse_key(item, child, depth + 1);
      node.keys.push_back(std::move(child));
    }
    // Sorting ignoring ASCII case sets the order create_registry_key_in's upper_bound assumes and
    // puts names differing only in case side by side, so comparing neighbours finds every
    // duplicate.
    std::stable_sort(node.keys.begin(), node.keys.end(), [](const RegKeyNode& a, const RegKeyNode& b) {
      return less_ignoring_ascii_case(a.name, b.name);
    });
    for (std::size_t i = 1; i < node.keys.size(); ++i) {
      if (equals_ignoring_ascii_case(node.keys[i - 1].name, node.keys[i].name)) {
        throw ParseError{"two keys named \"" + node.keys[i].name + "\""};
      }
    }
  }
}

// Builds the object for one key without its name: the caller adds that, since a root is written
// under its member name.
nlohmann::json key_json(const RegKeyNode& node) {
  nlohmann::json values = nlohmann::json::array();
  for (const auto& [name, v] : node.values) {
    nlohmann::json item = {{"name", name}};
    switch (v.type) {
      case RegValue::Type::kString:
        item["type"] = "string";
        item["data"] = v.text;
        break;
      case RegValue::Type::kExpandString:
        item["type"] = "expand";
        item["data"] = v.text;
        break;
      case RegValue::Type::kNumber:
        item["type"] = "number";
        item["data"] = v.number;
        break;
    }
    values.push_back(std::move(item));
  }
  nlohmann::json keys = nlohmann::json::array();
  for (const RegKeyNode& child : node.keys) {
    nlohmann::json item = key_json(child);
    item["name"] = child.name;
    keys.push_back(std::move(item));
  }
  return {{"values", std::move(values)}, {"keys", std::move(keys)}};
}

}  // namespace

// A missing root member leaves that tree empty; members other than the three roots are ignored.
Result<RegistryFile> parse_registry_file(std::string_view text) {
  nlohmann::json j;
  try {
    j = nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    // A syntax error, or a number too large to hold.
    return Error{json_error_text(e)};
  }
  if (!j.is_object()) return Error{"the file holds no JSON object"};
  RegistryFile file;
  try {
    const std::pair<const char*, RegKeyNode*> roots[] = {
        {kCurrentUser, &file.current_user},
        {kLocalMachine, &file.local_machine},
        {kLocalMachine32, &file.local_machine32},
    };
    for (const auto& [name, node] : roots) {
      if (auto it = j.find(name); it != j.end()) parse_key(*it, *node, 0);
    }
  } catch (const ParseError& e) {
    return Error{"the file holds " + e.what};
  } catch (const nlohmann::json::exception&) {
    // Strings that are not UTF-8 cannot be taken as names or data.
    return Error{"the file holds text that is not UTF-8"};
  }
  return file;
}

// Writes all three roots, empty ones included, indented by two spaces, in the layout
// parse_registry_file reads.
std::string serialize_registry_file(const RegistryFile& file) {
  nlohmann::json j = {
      {kCurrentUser, key_json(file.current_user)},
      {kLocalMachine, key_json(file.local_machine)},
      {kLocalMachine32, key_json(file.local_machine32)},
  };
  return j.dump(2);
}

// Any RegRoot other than the first two, kLocalMachine32 included, gives the 32-bit tree.
RegKeyNode& registry_tree(RegistryFile& file, RegRoot root) {
  switch (root) {
    case RegRoot::kCurrentUser:
      return file.current_user;
    case RegRoot::kLocalMachine:
      return file.local_machine;
    case RegRoot::kLocalMachine32:
      break;
  }
  return file.local_machine32;
}

const RegKeyNode& registry_tree(const RegistryFile& file, RegRoot root) {
  return registry_tree(const_cast<RegistryFile&>(file), root);
}

// The empty path gives no parts, meaning the root itself; an empty part (a leading, trailing or
// doubled backslash) or one over 255 UTF-16 units makes the whole path nullopt.
std::optional<std::vector<std::string>> split_registry_path(std::string_view path) {
  std::vector<std::string> parts;
  if (path.empty()) return parts;
  std::size_t start = 0;
  while (true) {
    std::size_t end = path.find('\\', start);
    std::string_view part =
        path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (part.empty() || utf16_length(part) > kMaxKeyName) return std::nullopt;
    parts.emplace_back(part);
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

// Matches each part against subkey names ignoring ASCII case; null for an invalid path or a
// missing key, and node itself for no parts.
RegKeyNode* find_registry_key(RegKeyNode& node, std::string_view path) {
  auto parts = split_registry_path(path);
  if (!parts) return nullptr;
  RegKeyNode* at = &node;
  for (const std::string& part : *parts) {
    auto it = std::find_if(at->keys.begin(), at->keys.end(),
                           [&](const RegKeyNode& k) { return equals_ignoring_ascii_case(k.name, part); });
    if (it == at->keys.end()) return nullptr;
    at = &*it;
  }
  return at;
}

const RegKeyNode* find_registry_key(const RegKeyNode& node, std::string_view path) {
  return find_registry_key(const_cast<RegKeyNode&>(node), path);
}

// Walks like find_registry_key, inserting each missing key where the case-insensitive order puts
// it so the subkeys stay sorted; null only for a path deeper than kMaxRegistryDepth, the limit
// parse_key enforces.
RegKeyNode* create_registry_key_in(RegKeyNode& node, const std::vector<std::string>& parts) {
  if (parts.size() > kMaxRegistryDepth) return nullptr;
  RegKeyNode* at = &node;
  for (const std::string& part : parts) {
    auto it = std::find_if(at->keys.begin(), at->keys.end(),
                           [&](const RegKeyNode& k) { return equals_ignoring_ascii_case(k.name, part); });
    if (it == at->keys.end()) {
      auto pos = std::upper_bound(
          at->keys.begin(), at->keys.end(), part,
          [](const std::string& n, const RegKeyNode& k) { return less_ignoring_ascii_case(n, k.name); });
      RegKeyNode child;
      child.name = part;
      it = at->keys.insert(pos, std::move(child));
    }
    at = &*it;
  }
  return at;
}

// A nullopt name looks for the value named "", the key's default value; names match ignoring ASCII
// case.
const RegValue* find_registry_value(const RegKeyNode& key, const std::optional<std::string>& name) {
  std::string_view wanted = name ? std::string_view(*name) : std::string_view();
  for (const auto& [n, v] : key.values) {
    if (equals_ignoring_ascii_case(n, wanted)) return &v;
  }
  return nullptr;
}

// Replaces each %NAME% with its variable; when NAME is unset or empty the first % is kept and the
// search resumes at the second, so with A unset and B set to x, "%A%B%" becomes "%Ax".
std::string expand_environment_strings(std::string_view text) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t open = text.find('%', i);
    if (open == std::string_view::npos) break;
    std::size_t close = text.find('%', open + 1);
    if (close == std::string_view::npos) break;
    out.append(text.substr(i, open - i));
    std::optional<std::string> value;
    if (close > open + 1) value = get_env(text.substr(open + 1, close - open - 1));
    if (value) {
      out += *value;
      i = close + 1;
    } else {
      // The closing sign may open the next name, as the system reads it.
      out += '%';
      i = open + 1;
      out.append(text.substr(i, close - i));
      i = close;
    }
  }
  out.append(text.substr(i));
  return out;
}

}  // namespace lw::platform
