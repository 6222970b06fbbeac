// The registry stand-in: every call reads the whole file, and every change writes it
// whole through a temporary file, so a reader never sees half a registry.
#include <mutex>

#include "base/text.h"
#include "platform/platform.h"
#include "platform/registry.h"
#include "platform/registry_file.h"

namespace lw::platform {
namespace {

// Keeps this process's read-modify-write cycles apart.
std::mutex g_registry_mutex;

// LINKWARD_REGISTRY, if set and non-empty, is used as given; otherwise XDG_STATE_HOME, then
// HOME/.local/state, then the temporary folder. Example: HOME=/home/u gives
// /home/u/.local/state/linkward/registry.json.
std::string registry_path() {
  if (auto p = get_env("LINKWARD_REGISTRY"); p && !p->empty()) return *p;
  std::string state;
  if (auto x = get_env("XDG_STATE_HOME"); x && !x->empty()) {
    state = *x;
  } else if (auto h = get_env("HOME"); h && !h->empty()) {
    state = *h + "/.local/state";
  } else {
    state = temp_dir();
  }
  return state + "/linkward/registry.json";
}

// No slash, or only a leading one, gives an empty string, and store then creates no folder.
// Examples: "a/b/c" gives "a/b", "/x" gives "".
std::string parent_dir(const std::string& path) {
  auto slash = path.find_last_of('/');
  return slash == std::string::npos || slash == 0 ? std::string() : path.substr(0, slash);
}

// The registry as stored; a missing file is an empty registry.
Result<RegistryFile> load() {
  std::string path = registry_path();
  auto text = read_file(path);
  if (!text) {
    // Only a failed read at a path that does not exist counts as an empty registry; any other
    // cause, such as a permission error, is reported with the path.
    if (!path_exists(path)) return RegistryFile{};
    return Error{"Could not read the registry file " + path + ": " + text.error()};
  }
  auto file = parse_registry_file(*text);
  if (!file) return Error{"Could not read the registry file " + path + ": " + file.error()};
  return file;
}

// Writes a 0600 file beside the target, fsyncs it and renames it over the target; any failure on
// the way maps to kRegCantWrite, with no detail.
std::uint32_t store(const RegistryFile& file) {
  std::string path = registry_path();
  // A folder made here is ours alone, as the data folder is; one the user chose is left
  // as it is.
  if (std::string dir = parent_dir(path); !dir.empty() && !create_private_dirs(dir, false))
    return kRegCantWrite;
  // A fixed temporary name; g_registry_mutex keeps writers in this process from sharing it at
  // once.
  std::string tmp = path + ".tmp";
  if (!write_private_file(tmp, serialize_registry_file(file), true)) return kRegCantWrite;
  if (!replace_file(tmp, path)) return kRegCantWrite;
  return kRegOk;
}

}  // namespace

// nullopt when the registry loads, including when it is absent; otherwise the load error text.
std::optional<std::string> registry_unreadable() {
  std::lock_guard lock(g_registry_mutex);
  auto file = load();
  if (file) return std::nullopt;
  return file.error();
}

// nullopt for an unreadable registry or a missing key; subkey names come in stored order.
std::optional<std::vector<std::string>> registry_subkeys(RegRoot root, const std::string& key) {
  std::lock_guard lock(g_registry_mutex);
  auto file = load();
  if (!file) return std::nullopt;
  const RegKeyNode* node = find_registry_key(registry_tree(*file, root), key);
  if (!node) return std::nullopt;
  std::vector<std::string> names;
  for (const RegKeyNode& k : node->keys) names.push_back(k.name);
  return names;
}

std::optional<RegValue> read_registry_value(RegRoot root, const std::string& key,
                                            const std::optional<std::string>& name) {
  std::lock_guard lock(g_registry_mutex);
  auto file = load();
  if (!file) return std::nullopt;
  const RegKeyNode* node = find_registry_key(registry_tree(*file, root), key);
  if (!node) return std::nullopt;
  const RegValue* v = find_registry_value(*node, name);
  if (!v) return std::nullopt;
  return *v;
}

std::optional<std::string> read_registry_string(RegRoot root, const std::string& key,
                                                const std::optional<std::string>& name) {
  // Number values give nullopt and expandable strings are expanded; the text is then cut at its
  // first NUL, so "abc\0def" gives "abc".
  auto v = read_registry_value(root, key, name);
  if (!v || v->type == RegValue::Type::kNumber) return std::nullopt;
  std::string text = v->type == RegValue::Type::kExpandString ? expand_environment_strings(v->text) : v->text;
  if (auto nul = text.find('\0'); nul != std::string::npos) text.resize(nul);
  return text;
}

// A path that does not split is reported as not found before taking the lock; an unreadable file
// is never overwritten.
std::uint32_t create_registry_key(RegRoot root, const std::string& key) {
  auto parts = split_registry_path(key);
  if (!parts) return kRegNotFound;
  std::lock_guard lock(g_registry_mutex);
  auto file = load();
  if (!file) return kRegBadDatabase;
  if (!create_registry_key_in(registry_tree(*file, root), *parts)) return kRegCantWrite;
  return store(*file);
}

std::optional<RegWriteError> write_registry_value(RegRoot root, const std::string& key,
                                                  const std::optional<std::string>& name,
                                                  const RegValue& value) {
  using Step = RegWriteError::Step;
  auto parts = split_registry_path(key);
  if (!parts) return RegWriteError{Step::kCreateKey, kRegNotFound};
  std::lock_guard lock(g_registry_mutex);
  auto file = load();
  // A file that cannot be read is never overwritten: it may hold what the user needs.
  if (!file) return RegWriteError{Step::kCreateKey, kRegBadDatabase};
  RegKeyNode* node = create_registry_key_in(registry_tree(*file, root), *parts);
  if (!node) return RegWriteError{Step::kCreateKey, kRegCantWrite};
  // A nullopt name, the default value, is stored under the empty name; the first name that matches
  // ignoring ASCII case is replaced, otherwise the value is appended.
  std::string wanted = name.value_or("");
  bool replaced = false;
  for (auto& [n, v] : node->values) {
    if (equals_ignoring_ascii_case(n, wanted)) {
      v = value;
      replaced = true;
      break;
    }
  }
  if (!replaced) node->values.emplace_back(wanted, value);
  // A save failure is reported as the set-value step, while failures before it count as the
  // create-key step.
  if (std::uint32_t code = store(*file); code != kRegOk) return RegWriteError{Step::kSetValue, code};
  return std::nullopt;
}

std::uint32_t delete_registry_value(RegRoot root, const std::string& key,
                                    const std::optional<std::string>& name) {
  std::lock_guard lock(g_registry_mutex);
  auto file = load();
  if (!file) return kRegBadDatabase;
  // key is passed to find_registry_key as given, not split; only the first name matching ignoring
  // ASCII case is removed.
  RegKeyNode* node = find_registry_key(registry_tree(*file, root), key);
  if (!node) return kRegNotFound;
  std::string wanted = name.value_or("");
  for (auto it = node->values.begin(); it != node->values.end(); ++it) {
    if (equals_ignoring_ascii_case(it->first, wanted)) {
      node->values.erase(it);
      return store(*file);
    }
  }
  return kRegNotFound;
}

std::uint32_t delete_registry_tree(RegRoot root, const std::string& key) {
  auto parts = split_registry_path(key);
  // An empty split is refused, as there would be no last part to remove.
  if (!parts || parts->empty()) return kRegNotFound;
  std::lock_guard lock(g_registry_mutex);
  auto file = load();
  if (!file) return kRegBadDatabase;
  std::string parent_path;
  // Joins every part but the last with backslashes: "A\B\C" gives the parent "A\B", whose children
  // are searched for "C" ignoring ASCII case.
  for (std::size_t i = 0; i + 1 < parts->size(); ++i) parent_path += (i ? "\\" : "") + (*parts)[i];
  RegKeyNode* parent = find_registry_key(registry_tree(*file, root), parent_path);
  if (!parent) return kRegNotFound;
  for (auto it = parent->keys.begin(); it != parent->keys.end(); ++it) {
    if (equals_ignoring_ascii_case(it->name, parts->back())) {
      parent->keys.erase(it);
      return store(*file);
    }
  }
  return kRegNotFound;
}

}  // namespace lw::platform
