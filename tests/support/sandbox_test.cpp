/*
 * Tests of Sandbox. The first resolves each folder the program finds through the environment
 * (data, temporary, pipe, registry file, autostart entry) and checks that it lands inside the
 * sandbox. The second checks that variables, whether set or unset before, come back and that the
 * folder goes when the sandbox ends, with a nested sandbox placed beside the first. On POSIX the
 * third starts a shell to check that started programs see the same variables.
 */
#include "support/sandbox.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/pipe.h"
#include "platform/platform.h"
#include "platform/registry.h"
#include "program/ipc.h"
#include "routing/data_files.h"
#include "support/test_util.h"

#ifndef _WIN32
#include "platform/autostart.h"
#include "support/run_program.h"
#endif

namespace lw {
namespace {

using testing::Sandbox;
using testing::ScopedEnv;

// A plain prefix comparison of the two path strings.
bool inside(const std::string& path, const Sandbox& sandbox) { return path.starts_with(sandbox.str()); }

// Everything the program keeps of the user's lands in the sandbox, none of it in the
// developer's own folders.
TEST(Sandbox, HoldsEveryFolderTheProgramFinds) {
  Sandbox sandbox;
  const std::string root = sandbox.str();
  // The space and the capital come from the folder prefix "Lw Sandbox-" that Sandbox passes to
  // TempDir.
  EXPECT_NE(root.find(' '), std::string::npos) << root;
  EXPECT_NE(root.find('L'), std::string::npos) << root;

  EXPECT_EQ(data_dir(), sandbox.data_dir());
  EXPECT_TRUE(inside(platform::temp_dir(), sandbox)) << platform::temp_dir();
  EXPECT_TRUE(platform::is_dir(platform::temp_dir()));
  EXPECT_EQ(platform::get_env("LOCALAPPDATA"), sandbox.local_app_data());
  // The sandbox's USERNAME is unique per sandbox, so the instance's channel name must carry it.
  EXPECT_NE(instance_pipe_name().find(sandbox.user()), std::string::npos) << instance_pipe_name();
#ifdef _WIN32
  EXPECT_EQ(platform::pipe_path(instance_pipe_name()), "\\\\.\\pipe\\" + instance_pipe_name());
#else
  EXPECT_EQ(platform::pipe_path(instance_pipe_name()), sandbox.runtime_dir() + "/" + instance_pipe_name());
  // ASSERT_FALSE because the write returns an error only on failure; the value should land in the
  // LINKWARD_REGISTRY file.
  ASSERT_FALSE(platform::write_registry_value(platform::RegRoot::kCurrentUser, "Software\\T", "v",
                                              platform::RegValue::string("x")));
  EXPECT_TRUE(platform::path_exists(sandbox.registry_file()));
  platform::SystemAutostart autostart("/usr/bin/linkward", {});
  ASSERT_TRUE(autostart.enable());
  EXPECT_TRUE(platform::path_exists(sandbox.path("config/autostart/linkward.desktop")));
#endif
}

TEST(Sandbox, GivesBackTheEnvironmentAndRemovesItsFolder) {
  ScopedEnv set("APPDATA", "before");
  // One variable set and one absent beforehand, so that both kinds of restoring are checked.
  ScopedEnv unset("XDG_CACHE_HOME", std::nullopt);
  const std::optional<std::string> user = platform::get_env("USERNAME");
  std::string root, first_user;
  {
    Sandbox sandbox;
    root = sandbox.str();
    first_user = sandbox.user();
    // Made while the first still exists: its base is the temporary folder captured before any
    // sandbox, so it lands beside the first.
    Sandbox nested;
    EXPECT_NE(nested.str(), root);
    EXPECT_FALSE(nested.str().starts_with(root + platform::kPathSep)) << "nested inside " << root;
    EXPECT_NE(nested.user(), first_user);
    // While both live, the later sandbox's variables are the ones in effect.
    EXPECT_EQ(data_dir(), nested.data_dir());
  }
  EXPECT_EQ(platform::get_env("APPDATA"), "before");
  EXPECT_EQ(platform::get_env("XDG_CACHE_HOME"), std::nullopt);
  EXPECT_EQ(platform::get_env("USERNAME"), user);
  EXPECT_FALSE(platform::path_exists(root));
}

#ifndef _WIN32
TEST(Sandbox, ProgramsStartedInheritIt) {
  Sandbox sandbox;
  for (const char* name : {"APPDATA", "HOME", "XDG_RUNTIME_DIR", "TMPDIR", "LINKWARD_REGISTRY", "USERNAME"}) {
    const std::string value = platform::get_env(name).value_or("");
    // The value goes in as $0 rather than into the script text, so it needs no quoting; test exits
    // 0 only when printenv prints exactly that value.
    EXPECT_EQ(testing::run_program("/bin/sh",
                                   {"-c", "test \"$(printenv " + std::string(name) + ")\" = \"$0\"", value}),
              0)
        << name;
  }
}
#endif

}  // namespace
}  // namespace lw
