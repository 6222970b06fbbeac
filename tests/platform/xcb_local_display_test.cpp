// The static front program's connection to an X display on this machine: the display
// names it reaches and those it leaves alone, and the cookie it shows a server that asks
// for one.
#include "platform/posix/xcb_local_display.h"

#include <gtest/gtest.h>

#include <X11/Xauth.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/own_x_server.h"
#include "support/test_util.h"

namespace lw::platform {
namespace {

constexpr char kCookieName[] = "MIT-MAGIC-COOKIE-1";

// An authority file holding one cookie for display number on this host (the entry `xauth
// add :N` writes); no entry at all for an empty cookie.
void write_authority(const std::string& path, const std::string& number, std::string cookie) {
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_TRUE(f);
  if (!cookie.empty()) {
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    std::string name = kCookieName, num = number;
    Xauth entry{FamilyLocal,  static_cast<unsigned short>(std::strlen(host)),
                host,         static_cast<unsigned short>(num.size()),
                num.data(),   static_cast<unsigned short>(name.size()),
                name.data(),  static_cast<unsigned short>(cookie.size()),
                cookie.data()};
    EXPECT_EQ(XauWriteAuth(f, &entry), 1);
  }
  std::fclose(f);
}

// An Xvfb of the test's own that lets in only clients showing the cookie kCookie. It does
// not reset as its last client leaves, which would turn the next one away.
constexpr char kCookie[] = "0123456789abcdef";

class CookieServer : public lw::testing::OwnXServer {
 public:
  explicit CookieServer(const lw::testing::TempDir& dir)
      : OwnXServer({"-noreset", "-auth", authority(dir)}) {}

 private:
  static std::string authority(const lw::testing::TempDir& dir) {
    const std::string auth = dir.file("server-authority");
    write_authority(auth, "0", kCookie);
    return auth;
  }
};

class LocalDisplay : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists("/usr/bin/Xvfb")) GTEST_SKIP() << "needs Xvfb";
    ASSERT_FALSE(server_.number().empty()) << "Xvfb did not start";
  }
  // Whether the display is reached with the user's authority file holding cookie, and
  // the screen the connection reports.
  std::optional<int> connect(const std::string& display, const std::string& cookie) {
    write_authority(client_auth_, server_.number(), cookie);
    lw::testing::ScopedEnv env("XAUTHORITY", client_auth_);
    int screen = -1;
    xcb_connection_t* c = connect_local_display(display.c_str(), &screen);
    const bool ok = !xcb_connection_has_error(c) && xcb_get_setup(c)->roots_len > 0;
    xcb_disconnect(c);
    return ok ? std::optional<int>(screen) : std::nullopt;
  }

  lw::testing::TempDir dir_;
  CookieServer server_{dir_};
  std::string client_auth_ = dir_.file("authority");
};

TEST_F(LocalDisplay, ReachesTheSocketOfEveryLocalFormWithTheUsersCookie) {
  const std::string n = server_.number();
  struct Case {
    std::string display;
    std::optional<int> screen;  // nullopt: not reached
  };
  // clang-format off
  const Case cases[] = {
      {":" + n,                  0},
      {":" + n + ".0",           0},
      {"unix:" + n,              0},
      {"unix:" + n + ".2",       2},
      {"localhost:" + n,         std::nullopt},  // over TCP
      {"127.0.0.1:" + n + ".0",  std::nullopt},
      {"",                       std::nullopt},
      {":",                      std::nullopt},
      {":" + n + ".",            std::nullopt},
      {":" + n + "x",            std::nullopt},
      {n,                        std::nullopt},
  };
  // clang-format on
  for (const Case& c : cases) EXPECT_EQ(connect(c.display, kCookie), c.screen) << c.display;
}

TEST_F(LocalDisplay, ServerThatAsksForACookieLetsInOnlyTheRightOne) {
  const std::string display = ":" + server_.number();
  EXPECT_EQ(connect(display, kCookie), 0);
  EXPECT_EQ(connect(display, "fedcba9876543210"), std::nullopt);
  EXPECT_EQ(connect(display, ""), std::nullopt);
}

TEST(LocalDisplayFailures, UnreachableDisplayGivesAConnectionInError) {
  int screen = -1;
  for (const char* display : {static_cast<const char*>(nullptr), ":65000", "remote.example:0"}) {
    xcb_connection_t* c = connect_local_display(display, &screen);
    ASSERT_TRUE(c);
    EXPECT_TRUE(xcb_connection_has_error(c)) << (display ? display : "(null)");
    xcb_disconnect(c);
  }
  EXPECT_EQ(screen, -1);
}

}  // namespace
}  // namespace lw::platform
