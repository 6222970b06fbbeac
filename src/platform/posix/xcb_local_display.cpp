/*
 * Opens an XCB connection to an X display on this machine over its local socket, authorised with
 * the cookie the authority file holds for that display. local_display_socket parses the display
 * name and tries the abstract socket, then the filesystem one. connect_local_display hands the
 * socket and any cookie to xcb_connect_to_fd.
 */
#include "platform/posix/xcb_local_display.h"

#include <X11/Xauth.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <charconv>
#include <cstddef>
#include <cstring>

namespace lw::platform {
namespace {

bool all_digits(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

}  // namespace

int local_display_socket(std::string_view display, std::string& number, int& screen) {
  // The last colon splits host from display, so ":0" gives an empty host, and "unix:1.2" gives
  // host unix, display 1 and screen 2.
  const size_t colon = display.rfind(':');
  if (colon == std::string_view::npos) return -1;
  const std::string_view host = display.substr(0, colon);
  if (!host.empty() && host != "unix") return -1;
  const std::string_view rest = display.substr(colon + 1);
  const size_t dot = rest.find('.');
  const std::string_view digits = rest.substr(0, dot);
  // Without a screen part the screen is 0.
  const std::string_view screen_digits = dot == std::string_view::npos ? "0" : rest.substr(dot + 1);
  if (!all_digits(digits) || !all_digits(screen_digits)) return -1;
  int screen_number = 0;
  if (std::from_chars(screen_digits.data(), screen_digits.data() + screen_digits.size(), screen_number).ec !=
      std::errc()) {
    return -1;
  }

  const std::string path = "/tmp/.X11-unix/X" + std::string(digits);
  for (const size_t offset : {1, 0}) {  // 1: the abstract name, after a zero byte
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // sun_path is zeroed, so offset 1 leaves its first byte zero, which marks an abstract name.
    std::memcpy(addr.sun_path + offset, path.data(), path.size());
    // The length covers only the name's bytes, with no terminator, since an abstract name is
    // matched by its exact length.
    const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + path.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), size) == 0) {
      number = std::string(digits);
      screen = screen_number;
      return fd;
    }
    ::close(fd);
  }
  return -1;
}

xcb_connection_t* connect_local_display(const char* display, int* screen) {
  std::string number;
  int screen_number = 0;
  // A null display is treated as empty, which has no colon and so fails.
  const int fd = local_display_socket(display ? display : "", number, screen_number);
  // The connection in error that xcb_connect gives for a display it cannot reach.
  if (fd < 0) return xcb_connect_to_fd(-1, nullptr);
  if (screen) *screen = screen_number;
  // The entry XCB itself would choose: this host's local address and the display number.
  char host[256] = {};
  ::gethostname(host, sizeof host - 1);
  char cookie_name[] = "MIT-MAGIC-COOKIE-1";
  char* names[] = {cookie_name};
  const int name_lengths[] = {static_cast<int>(sizeof cookie_name - 1)};
  Xauth* auth = XauGetBestAuthByAddr(FamilyLocal, std::strlen(host), host, number.size(), number.c_str(), 1,
                                     names, name_lengths);
  xcb_auth_info_t info{};
  if (auth) info = {auth->name_length, auth->name, auth->data_length, auth->data};
  // The setup request carries the cookie before this returns; on failure XCB closes fd.
  xcb_connection_t* c = xcb_connect_to_fd(fd, auth ? &info : nullptr);
  if (auth) XauDisposeAuth(auth);
  return c;
}

}  // namespace lw::platform
