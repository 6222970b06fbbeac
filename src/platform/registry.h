// The Windows registry, read and written by key path. The Windows build uses the real
// registry; other builds keep a stand-in of their own in one JSON file (see
// registry_file.h) so that discovery, the browser registration and autostart run and
// are tested the same way everywhere.
//
// Paths are UTF-8 with backslashes between key names ("Software\\Clients"); key names
// compare ignoring letter case and keep the case they were created with. A value name of
// nullopt (or "") is the key's default value. Status codes are Win32 error codes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lw::platform {

enum class RegRoot {
  kCurrentUser,     // HKEY_CURRENT_USER
  kLocalMachine,    // HKEY_LOCAL_MACHINE in this process's default view
  kLocalMachine32,  // HKEY_LOCAL_MACHINE in its 32-bit view (KEY_WOW64_32KEY)
};

// Win32 status codes the callers and the stand-in share.
inline constexpr std::uint32_t kRegOk = 0;              // ERROR_SUCCESS
inline constexpr std::uint32_t kRegNotFound = 2;        // ERROR_FILE_NOT_FOUND
inline constexpr std::uint32_t kRegAccessDenied = 5;    // ERROR_ACCESS_DENIED
inline constexpr std::uint32_t kRegBadDatabase = 1009;  // ERROR_BADDB
inline constexpr std::uint32_t kRegCantWrite = 1013;    // ERROR_CANTWRITE

struct RegValue {
  enum class Type {
    kString,        // REG_SZ
    kExpandString,  // REG_EXPAND_SZ: %NAME% is replaced by the variable when read as text
    kNumber,        // REG_DWORD
  };
  Type type = Type::kString;
  std::string text;          // kString, kExpandString; may hold NUL characters
  std::uint32_t number = 0;  // kNumber
  bool operator==(const RegValue&) const = default;

  static RegValue string(std::string s) { return {Type::kString, std::move(s), 0}; }
  static RegValue expand(std::string s) { return {Type::kExpandString, std::move(s), 0}; }
  static RegValue dword(std::uint32_t n) { return {Type::kNumber, {}, n}; }
};

// Where a write stopped, with the system's status code.
struct RegWriteError {
  enum class Step { kCreateKey, kSetValue };
  Step step = Step::kCreateKey;
  std::uint32_t code = 0;
};

// Why the registry cannot be read at all, or nullopt while it can. Only the stand-in's file
// can be unreadable (malformed, or refused by the system): its readers then find no key,
// just as in an empty registry, and say nothing. The system's registry always answers
// nullopt.
std::optional<std::string> registry_unreadable();

// The names of the key's direct subkeys in the registry's enumeration order; nullopt
// when the key cannot be opened. An error during the enumeration keeps the names read
// before it, and a name longer than 255 UTF-16 units ends the enumeration there.
std::optional<std::vector<std::string>> registry_subkeys(RegRoot root, const std::string& key);

// One string value read as RegGetValueW with RRF_RT_REG_SZ reads it (an expandable
// string comes back expanded): the text before its first NUL. nullopt when the key or
// the value is missing, the value is not a string, or the read fails. An empty value is
// the empty text.
std::optional<std::string> read_registry_string(RegRoot root, const std::string& key,
                                                const std::optional<std::string>& name);

// One value with its type, unexpanded; nullopt when missing or of another type than the
// three above.
std::optional<RegValue> read_registry_value(RegRoot root, const std::string& key,
                                            const std::optional<std::string>& name);

// Creates the key with its missing parents, or opens it when it exists, and closes it.
// kRegOk or the status.
std::uint32_t create_registry_key(RegRoot root, const std::string& key);

// Creates the key as above and sets one value in it; nullopt on success.
std::optional<RegWriteError> write_registry_value(RegRoot root, const std::string& key,
                                                  const std::optional<std::string>& name,
                                                  const RegValue& value);

// Deletes one value; a missing key or value is kRegNotFound.
std::uint32_t delete_registry_value(RegRoot root, const std::string& key,
                                    const std::optional<std::string>& name);

// Deletes the key with all its subkeys and values; a missing key is kRegNotFound.
std::uint32_t delete_registry_tree(RegRoot root, const std::string& key);

}  // namespace lw::platform
