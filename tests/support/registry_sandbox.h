// A registry the tests may write freely: on Windows the registry of the test prefix, with
// the browser clients of Software\Clients\StartMenuInternet cleared before and after; on
// other systems a stand-in file of its own. Fixtures are tables of writes, loaded the
// same way into either.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <string>
#include <vector>

#include "platform/registry.h"
#include "support/test_util.h"

namespace lw::testing {

struct RegWrite {
  platform::RegRoot root;
  std::string key;
  std::optional<std::string> name;  // nullopt: the default value
  platform::RegValue value;
};

inline constexpr platform::RegRoot kAllRoots[] = {
    platform::RegRoot::CurrentUser,
    platform::RegRoot::LocalMachine,
    platform::RegRoot::LocalMachine32,
};

class RegistrySandbox {
 public:
  // Without clients, the browser clients are left alone (for tests of keys of their own).
  explicit RegistrySandbox(bool clients = true)
      : clients_(clients), env_("LINKWARD_REGISTRY", dir_.file("registry.json")) {
    if (clients_) clear_clients();
  }
  ~RegistrySandbox() {
    if (clients_) clear_clients();
  }
  RegistrySandbox(const RegistrySandbox&) = delete;
  RegistrySandbox& operator=(const RegistrySandbox&) = delete;

  // Fails the test at the first write the registry refuses.
  static void load(const std::vector<RegWrite>& writes) {
    for (const RegWrite& w : writes) {
      auto err = platform::write_registry_value(w.root, w.key, w.name, w.value);
      ASSERT_FALSE(err) << w.key << " (error " << err->code << ")";
    }
  }

  std::string file() const { return dir_.file("registry.json"); }

 private:
  // The program's own client key under HKEY_CURRENT_USER belongs to the registration,
  // whose tests may run at the same time; the tests here never write it.
  static void clear_clients() {
    const std::string base = "Software\\Clients\\StartMenuInternet";
    for (platform::RegRoot root : kAllRoots) {
      auto names = platform::registry_subkeys(root, base);
      if (!names) continue;
      for (const std::string& name : *names) {
        std::string lower = name;
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        bool own = lower == "linkward";
        if (root == platform::RegRoot::CurrentUser && own) continue;
        platform::delete_registry_tree(root, base + "\\" + name);
      }
    }
  }

  bool clients_;
  TempDir dir_;
  ScopedEnv env_;
};

}  // namespace lw::testing
