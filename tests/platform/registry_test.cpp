/*
 * Tests the registry layer: typed values, default values, case-insensitive names, subkey order,
 * separate roots and views, and deletion. It also tests the JSON registry file used off Windows,
 * with its parser, environment-string expansion, file location, modes and error reports.
 * write_registry_value returns an error only on failure, so a false result means success.
 * RegistryTest gives each test its own key, named after the test, under Software\LinkwardTest. The
 * RegistryFile tests work on an in-memory tree and its text.
 */
#include "platform/registry.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "platform/platform.h"
#include "platform/registry_file.h"
#include "support/sandbox.h"
#include "support/test_util.h"

namespace lw::platform {
namespace {

using lw::testing::Sandbox;
using lw::testing::ScopedEnv;

// A key of its own per test, removed at the end, so that runs never see each other.
class RegistryTest : public ::testing::Test {
 protected:
  // The key is cleared before the test as well as after, so anything a crashed earlier run of the
  // same test left behind is dropped first.
  void SetUp() override {
    base_ = "Software\\LinkwardTest\\" +
            std::string(::testing::UnitTest::GetInstance()->current_test_info()->name());
    for (RegRoot root : lw::testing::kAllRoots) delete_registry_tree(root, base_);
  }
  void TearDown() override {
    for (RegRoot root : lw::testing::kAllRoots) delete_registry_tree(root, base_);
  }
  // With no argument this gives the test's base key. key("x") gives the base key, a backslash,
  // then x.
  std::string key(const std::string& sub = "") const { return sub.empty() ? base_ : base_ + "\\" + sub; }

  Sandbox sandbox_;
  std::string base_;
};

TEST_F(RegistryTest, StringReads) {
  ScopedEnv var("LW_REGISTRY_TEST_DIR", "C:\\Apps");
  // An embedded NUL ends the string read, and %VAR% is replaced only when the variable is set. A
  // dword value or a missing name both read as nullopt rather than as text.
  struct Case {
    const char* name;
    std::optional<RegValue> stored;
    std::optional<std::string> read;
  } cases[] = {
      {"plain", RegValue::string("C:\\Br\\br.exe"), "C:\\Br\\br.exe"},
      {"empty", RegValue::string(""), ""},
      {"unicode", RegValue::string("Brows\xC3\xA9r \xF0\x9F\x8C\x90"), "Brows\xC3\xA9r \xF0\x9F\x8C\x90"},
      {"embedded-nul", RegValue::string(std::string("before\0after", 12)), "before"},
      {"expanded", RegValue::expand("%LW_REGISTRY_TEST_DIR%\\br.exe"), "C:\\Apps\\br.exe"},
      {"unknown-variable", RegValue::expand("%LW_REGISTRY_TEST_UNSET%\\br.exe"),
       "%LW_REGISTRY_TEST_UNSET%\\br.exe"},
      {"number", RegValue::dword(7), std::nullopt},
      {"missing", std::nullopt, std::nullopt},
  };
  // Every value is written before any is read, so a later write that disturbed an earlier value
  // would show up.
  for (const Case& c : cases) {
    if (c.stored) {
      ASSERT_FALSE(write_registry_value(RegRoot::kCurrentUser, key(), c.name, *c.stored)) << c.name;
    }
  }
  for (const Case& c : cases) {
    EXPECT_EQ(read_registry_string(RegRoot::kCurrentUser, key(), c.name), c.read) << c.name;
  }
  // A name under a key that does not exist reads as nullopt, not as an error.
  EXPECT_EQ(read_registry_string(RegRoot::kCurrentUser, key("absent"), "plain"), std::nullopt);
}

TEST_F(RegistryTest, TypedValuesKeepTheirType) {
  // 4294967295 is the largest value a dword holds, so the round trip would show any truncation or
  // sign change. The expand value comes back from read_registry_value unexpanded.
  const RegValue values[] = {RegValue::string("a"), RegValue::expand("%X%"), RegValue::dword(4294967295u)};
  for (const RegValue& v : values) {
    // Every pass overwrites the same name v, so the stored type must change along with the data.
    ASSERT_FALSE(write_registry_value(RegRoot::kCurrentUser, key(), "v", v));
    EXPECT_EQ(read_registry_value(RegRoot::kCurrentUser, key(), "v"), v);
  }
}

// A nullopt name and an empty name both address the key's default value. A write under either one
// is read back under the other.
TEST_F(RegistryTest, DefaultValueIsTheUnnamedOne) {
  ASSERT_FALSE(write_registry_value(RegRoot::kCurrentUser, key(), std::nullopt, RegValue::string("default")));
  EXPECT_EQ(read_registry_string(RegRoot::kCurrentUser, key(), std::nullopt), "default");
  EXPECT_EQ(read_registry_string(RegRoot::kCurrentUser, key(), ""), "default");
  ASSERT_FALSE(write_registry_value(RegRoot::kCurrentUser, key(), "", RegValue::string("again")));
  EXPECT_EQ(read_registry_string(RegRoot::kCurrentUser, key(), std::nullopt), "again");
}

// Lookups ignore case, but the first spelling is kept. The second write, with differently cased
// key and value names, updates the existing entries instead of adding siblings, and
// registry_subkeys still reports MixedCase.
TEST_F(RegistryTest, NamesIgnoreCaseAndKeepIt) {
  ASSERT_FALSE(
      write_registry_value(RegRoot::kCurrentUser, key("MixedCase"), "ValueName", RegValue::string("x")));
  EXPECT_EQ(read_registry_string(RegRoot::kCurrentUser, key("MIXEDCASE"), "valuename"), "x");
  ASSERT_FALSE(
      write_registry_value(RegRoot::kCurrentUser, key("mixedcase"), "VALUENAME", RegValue::string("y")));
  EXPECT_EQ(registry_subkeys(RegRoot::kCurrentUser, key()), std::vector<std::string>{"MixedCase"});
  EXPECT_EQ(read_registry_string(RegRoot::kCurrentUser, key("MixedCase"), "ValueName"), "y");
}

// Names are compared ignoring case: Alpha sorts before ALPHA1 as its prefix, and beta before
// Beta2. A key without subkeys gives an empty list, while a missing key gives nullopt.
TEST_F(RegistryTest, SubkeysComeInNameOrderIgnoringCase) {
  for (const char* name : {"beta", "Alpha", "gamma", "Beta2", "ALPHA1"}) {
    ASSERT_EQ(create_registry_key(RegRoot::kCurrentUser, key(name)), kRegOk);
  }
  std::vector<std::string> expected = {"Alpha", "ALPHA1", "beta", "Beta2", "gamma"};
  EXPECT_EQ(registry_subkeys(RegRoot::kCurrentUser, key()), expected);
  EXPECT_EQ(registry_subkeys(RegRoot::kCurrentUser, key("Alpha")), std::vector<std::string>{});
  EXPECT_EQ(registry_subkeys(RegRoot::kCurrentUser, key("missing")), std::nullopt);
}

// The three roots hold separate copies. Deleting the key in the 32-bit view leaves the
// kLocalMachine copy intact.
TEST_F(RegistryTest, RootsAndViewsAreSeparate) {
  ASSERT_FALSE(write_registry_value(RegRoot::kCurrentUser, key(), "where", RegValue::string("user")));
  ASSERT_FALSE(write_registry_value(RegRoot::kLocalMachine, key(), "where", RegValue::string("machine")));
  ASSERT_FALSE(write_registry_value(RegRoot::kLocalMachine32, key(), "where", RegValue::string("machine32")));
  EXPECT_EQ(read_registry_string(RegRoot::kCurrentUser, key(), "where"), "user");
  EXPECT_EQ(read_registry_string(RegRoot::kLocalMachine, key(), "where"), "machine");
  EXPECT_EQ(read_registry_string(RegRoot::kLocalMachine32, key(), "where"), "machine32");
  ASSERT_EQ(delete_registry_tree(RegRoot::kLocalMachine32, key()), kRegOk);
  EXPECT_EQ(read_registry_string(RegRoot::kLocalMachine32, key(), "where"), std::nullopt);
  EXPECT_EQ(read_registry_string(RegRoot::kLocalMachine, key(), "where"), "machine");
}

// Deleting a value or a tree a second time reports kRegNotFound. Deleting a tree removes its
// subkeys with it.
TEST_F(RegistryTest, Deleting) {
  ASSERT_FALSE(write_registry_value(RegRoot::kCurrentUser, key("a\\b"), "v", RegValue::string("x")));
  ASSERT_FALSE(write_registry_value(RegRoot::kCurrentUser, key("a\\b"), "w", RegValue::string("y")));
  EXPECT_EQ(delete_registry_value(RegRoot::kCurrentUser, key("a\\b"), "v"), kRegOk);
  EXPECT_EQ(delete_registry_value(RegRoot::kCurrentUser, key("a\\b"), "v"), kRegNotFound);
  EXPECT_EQ(read_registry_string(RegRoot::kCurrentUser, key("a\\b"), "v"), std::nullopt);
  EXPECT_EQ(read_registry_string(RegRoot::kCurrentUser, key("a\\b"), "w"), "y");
  EXPECT_EQ(delete_registry_tree(RegRoot::kCurrentUser, key("a")), kRegOk);
  EXPECT_EQ(registry_subkeys(RegRoot::kCurrentUser, key("a")), std::nullopt);
  EXPECT_EQ(delete_registry_tree(RegRoot::kCurrentUser, key("a")), kRegNotFound);
}

// The stand-in's file, read and written by any build.
TEST(RegistryFile, RoundTripKeepsOrderCaseAndTypes) {
  RegistryFile file;
  // The two paths differ only in case, so they merge into one Software\Clients key holding Zeta
  // and alpha.
  create_registry_key_in(file.local_machine32, {"Software", "Clients", "Zeta"});
  create_registry_key_in(file.local_machine32, {"SOFTWARE", "clients", "alpha"});
  RegKeyNode* k = find_registry_key(file.local_machine32, "Software\\Clients\\zeta");
  ASSERT_NE(k, nullptr);
  k->values = {{"", RegValue::string("z")}, {"Cmd", RegValue::expand("%A%")}, {"N", RegValue::dword(3)}};
  // After a round trip through text, subkeys come out sorted ignoring case, alpha before Zeta,
  // with their spelling kept. The values keep their order and types.
  auto parsed = parse_registry_file(serialize_registry_file(file));
  ASSERT_TRUE(parsed) << parsed.error();
  const RegKeyNode* clients = find_registry_key(parsed->local_machine32, "software\\CLIENTS");
  ASSERT_NE(clients, nullptr);
  ASSERT_EQ(clients->keys.size(), 2u);
  EXPECT_EQ(clients->keys[0].name, "alpha");
  EXPECT_EQ(clients->keys[1].name, "Zeta");
  EXPECT_EQ(clients->keys[1].values, k->values);
  // Only local_machine32 was filled, so the local_machine tree is still empty after parsing.
  EXPECT_EQ(find_registry_key(parsed->local_machine, "Software"), nullptr);
}

TEST(RegistryFile, MalformedFilesAreRefused) {
  // These cases are refused: text that is no JSON object; a root that is not an object; a key with
  // no name, an empty name or a backslash in its name; two names differing only in case; a number
  // outside 0 to 4294967295; an unknown type; data of the wrong kind; and numbers too large to
  // read.
  const char* cases[] = {
      "",
      "[]",
      "{\"HKEY_CURRENT_USER\": []}",
      "{\"HKEY_CURRENT_USER\": {\"keys\": [{\"keys\": []}]}}",
      "{\"HKEY_CURRENT_USER\": {\"keys\": [{\"name\": \"\"}]}}",
      "{\"HKEY_CURRENT_USER\": {\"keys\": [{\"name\": \"a\\\\b\"}]}}",
      "{\"HKEY_CURRENT_USER\": {\"keys\": [{\"name\": \"A\"}, {\"name\": \"a\"}]}}",
      "{\"HKEY_CURRENT_USER\": {\"values\": [{\"name\": \"v\", \"type\": \"number\", \"data\": -1}]}}",
      "{\"HKEY_CURRENT_USER\": {\"values\": [{\"name\": \"v\", \"type\": \"number\", \"data\": "
      "4294967296}]}}",
      "{\"HKEY_CURRENT_USER\": {\"values\": [{\"name\": \"v\", \"type\": \"binary\", \"data\": \"\"}]}}",
      "{\"HKEY_CURRENT_USER\": {\"values\": [{\"name\": \"v\", \"type\": \"string\", \"data\": 1}]}}",
      "{\"HKEY_CURRENT_USER\": {\"values\": [{\"name\": \"V\", \"type\": \"string\", \"data\": \"\"},"
      " {\"name\": \"v\", \"type\": \"string\", \"data\": \"\"}]}}",
      // A number beyond what a double holds is refused, not thrown.
      "{\"HKEY_CURRENT_USER\": {\"values\": [{\"name\": \"v\", \"type\": \"number\", \"data\": 1E999}]}}",
      "\t555555555555555555555555555555555555555552E5555555555555555",
  };
  for (const char* text : cases) EXPECT_FALSE(parse_registry_file(text)) << text;
  // An empty object is accepted as an empty registry.
  EXPECT_TRUE(parse_registry_file("{}"));
}

TEST(RegistryFile, DepthIsBounded) {
  std::string deep;
  // The loop runs from 0 through kMaxRegistryDepth + 1, nesting kMaxRegistryDepth + 2 keys. That
  // is deeper than the bound, so parsing must fail instead of recursing without limit.
  for (std::size_t i = 0; i <= kMaxRegistryDepth + 1; ++i) deep += "{\"keys\": [{\"name\": \"k\", ";
  deep += "\"values\": []";
  for (std::size_t i = 0; i <= kMaxRegistryDepth + 1; ++i) deep += "}]}";
  EXPECT_FALSE(parse_registry_file("{\"HKEY_CURRENT_USER\": " + deep + "}"));
}

// A name between percent signs is replaced only while that variable is set. An unset name keeps
// its percent signs, and a lone or doubled % stays literal. In the fifth case the scan resumes
// after the unset name's closing %, so the following name still expands to x.
TEST(RegistryFile, EnvironmentStringsExpandLikeTheSystem) {
  ScopedEnv a("LW_EXPAND_A", "x");
  ScopedEnv unset("LW_EXPAND_UNSET", std::nullopt);
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"%LW_EXPAND_A%\\b", "x\\b"},
      {"%LW_EXPAND_A%%LW_EXPAND_A%", "xx"},
      {"100%", "100%"},
      {"%%", "%%"},
      {"%LW_EXPAND_UNSET%%LW_EXPAND_A%", "%LW_EXPAND_UNSET%x"},
      {"a%LW_EXPAND_UNSET% %LW_EXPAND_A%", "a%LW_EXPAND_UNSET% x"},
  };
  for (const Case& c : cases) EXPECT_EQ(expand_environment_strings(c.in), c.out) << c.in;
}

#ifndef _WIN32
// With LINKWARD_REGISTRY unset, the file goes to state/linkward in the sandbox. With
// XDG_STATE_HOME also unset, it falls back to home/.local/state. No registry.json.tmp may be left
// beside it.
TEST(RegistryStandIn, FileLocation) {
  Sandbox dir;
  ScopedEnv reg("LINKWARD_REGISTRY", std::nullopt);
  ASSERT_FALSE(write_registry_value(RegRoot::kCurrentUser, "Software\\T", "v", RegValue::string("x")));
  EXPECT_TRUE(path_exists(dir.path("state/linkward/registry.json")));
  EXPECT_FALSE(path_exists(dir.path("state/linkward/registry.json.tmp")));
  {
    ScopedEnv state("XDG_STATE_HOME", std::nullopt);
    ASSERT_FALSE(write_registry_value(RegRoot::kCurrentUser, "Software\\T", "v", RegValue::string("x")));
    EXPECT_TRUE(path_exists(dir.path("home/.local/state/linkward/registry.json")));
  }
}

// A file that fails to parse makes reads give nullopt and writes fail at the key-creation step
// with kRegBadDatabase. The file's bytes stay as they were.
TEST(RegistryStandIn, UnreadableFileIsNeverOverwritten) {
  Sandbox dir;
  ASSERT_TRUE(write_file(dir.registry_file(), "{ not json", false));
  EXPECT_EQ(registry_subkeys(RegRoot::kCurrentUser, ""), std::nullopt);
  auto err = write_registry_value(RegRoot::kCurrentUser, "Software\\T", "v", RegValue::string("x"));
  ASSERT_TRUE(err);
  EXPECT_EQ(err->step, RegWriteError::Step::kCreateKey);
  EXPECT_EQ(err->code, kRegBadDatabase);
  EXPECT_EQ(lw::testing::read_all(dir.registry_file()), "{ not json");
}

TEST(RegistryStandIn, SaysWhyItCannotBeRead) {
  Sandbox dir;
  const std::string file = dir.registry_file();
  EXPECT_EQ(registry_unreadable(), std::nullopt);  // no file: an empty registry
  struct Case {
    const char* text;
    std::optional<std::string> why;
  } cases[] = {
      {"{}", std::nullopt},
      {"{\"HKEY_CURRENT_USER\": {}}\n\n,",
       "parse error at line 3, column 1: syntax error while parsing value - "
       "unexpected ','; expected end of input"},
      {"[]", "the file holds no JSON object"},
      {"{\"HKEY_CURRENT_USER\": {\"keys\": [{\"name\": \"A\"}, {\"name\": \"a\"}]}}",
       "the file holds two keys named \"a\""},
      {"{\"HKEY_CURRENT_USER\": {\"values\": [{\"name\": \"v\", \"type\": \"binary\", \"data\": \"\"}]}}",
       "the file holds the value \"v\" has the type \"binary\", not string, expand or number"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(write_file(file, c.text, false));
    std::optional<std::string> expected;
    if (c.why) expected = "Could not read the registry file " + file + ": " + *c.why;
    EXPECT_EQ(registry_unreadable(), expected) << c.text;
  }
}

TEST(RegistryStandIn, AFolderItMakesIsForThisUserAlone) {
  Sandbox dir;
  // With umask 022, new folders would get 0755 and files 0644. The expected 0700 and 0600 show
  // that the code sets these modes itself on what it creates.
  mode_t old = ::umask(022);
  {
    ScopedEnv reg("LINKWARD_REGISTRY", dir.path("made/here/registry.json"));
    ASSERT_FALSE(write_registry_value(RegRoot::kCurrentUser, "Software\\T", "v", RegValue::string("x")));
  }
  // A folder the user chose keeps its own mode.
  ASSERT_TRUE(create_dirs(dir.path("chosen")));
  ASSERT_EQ(::chmod(dir.path("chosen").c_str(), 0755), 0);
  {
    ScopedEnv reg("LINKWARD_REGISTRY", dir.path("chosen/registry.json"));
    ASSERT_FALSE(write_registry_value(RegRoot::kCurrentUser, "Software\\T", "v", RegValue::string("x")));
  }
  ::umask(old);
  auto mode = [](const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    // Masking with 07777 keeps the permission and special bits and drops the file type.
    return st.st_mode & 07777;
  };
  EXPECT_EQ(mode(dir.path("made")), 0700u);
  EXPECT_EQ(mode(dir.path("made/here")), 0700u);
  EXPECT_EQ(mode(dir.path("made/here/registry.json")), 0600u);
  EXPECT_EQ(mode(dir.path("chosen")), 0755u);
}

TEST(RegistryStandIn, FailedWriteNamesTheStep) {
  Sandbox dir;
  // A folder where the file should be makes the replacement fail.
  ScopedEnv reg("LINKWARD_REGISTRY", dir.path("missing-parent-is-a-file/registry.json"));
  // A plain file is written at the path meant as the registry file's folder. The failure is
  // reported at the set-value step with kRegCantWrite, not at key creation.
  ASSERT_TRUE(write_file(dir.path("missing-parent-is-a-file"), "", false));
  auto err = write_registry_value(RegRoot::kCurrentUser, "Software\\T", "v", RegValue::string("x"));
  ASSERT_TRUE(err);
  EXPECT_EQ(err->step, RegWriteError::Step::kSetValue);
  EXPECT_EQ(err->code, kRegCantWrite);
}
#endif

}  // namespace
}  // namespace lw::platform
