// The channel as a Unix domain socket. Who is first is decided by an exclusive lock on a
// file beside the socket, held for the instance's life: the socket alone cannot tell a
// live server from a stale file left by one that crashed.
#include "platform/pipe.h"

#include <cerrno>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/platform.h"

namespace lw::platform {

struct PipeServer {
  int lock_fd = -1;
  int socket_fd = -1;
};

struct PipeConn {
  int fd = -1;
};

void PipeServerClose::operator()(PipeServer* p) const {
  if (p->socket_fd >= 0) ::close(p->socket_fd);
  if (p->lock_fd >= 0) ::close(p->lock_fd);
  delete p;
}

void PipeConnClose::operator()(PipeConn* p) const {
  if (p->fd >= 0) ::close(p->fd);
  delete p;
}

namespace {

// $XDG_RUNTIME_DIR is private to the user by definition; the fallback under the
// temporary folder is made private here and refused when someone else owns it.
std::string channel_dir() {
  if (auto x = get_env("XDG_RUNTIME_DIR"); x && x->starts_with("/")) return *x;
  std::string tmp = temp_dir();
  while (tmp.size() > 1 && tmp.back() == '/') tmp.pop_back();
  return tmp + "/linkward-" + std::to_string(::geteuid());
}

Status ensure_private_dir(const std::string& dir) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return Error{last_error_text()};
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return Error{last_error_text()};
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return Error{dir + " is not ours"};
  if ((st.st_mode & 0077) != 0 && !get_env("XDG_RUNTIME_DIR")) {
    return Error{dir + " is open to other users"};
  }
  return {};
}

bool fill_address(const std::string& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.data(), path.size());
  return true;
}

bool peer_is_us(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  return cred.uid == ::geteuid();
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

std::string pipe_path(const std::string& name) { return channel_dir() + "/" + name; }

Result<PipeListener> pipe_listen_first(const std::string& name) {
  std::string dir = channel_dir();
  if (auto s = ensure_private_dir(dir); !s) return Error{s.error()};
  std::string path = dir + "/" + name;
  sockaddr_un addr;
  if (!fill_address(path, addr)) return Error{"socket path too long: " + path};

  PipeListener server(new PipeServer);
  std::string lock_path = path + ".lock";
  server->lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (server->lock_fd < 0) return Error{last_error_text()};
  if (::flock(server->lock_fd, LOCK_EX | LOCK_NB) != 0) return Error{last_error_text()};

  // Holding the lock, any socket file left here belongs to an instance that is gone.
  ::unlink(path.c_str());
  server->socket_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (server->socket_fd < 0) return Error{last_error_text()};
  if (::bind(server->socket_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    return Error{last_error_text()};
  }
  ::chmod(path.c_str(), 0600);
  if (::listen(server->socket_fd, 64) != 0) return Error{last_error_text()};
  return server;
}

bool pipe_send(const std::string& name, std::string_view bytes) {
  std::string path = pipe_path(name);
  sockaddr_un addr;
  if (!fill_address(path, addr)) return false;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) || st.st_uid != ::geteuid()) {
    return false;
  }
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // A full backlog makes a blocking connect wait for room, as a busy pipe would.
  int rc;
  do {
    rc = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  } while (rc != 0 && errno == EINTR);
  bool ok = rc == 0 && peer_is_us(fd) && write_all(fd, bytes);
  // The kernel keeps what was written for the server after the close.
  ::close(fd);
  return ok;
}

Result<PipeConnection> pipe_accept(PipeServer& listener) {
  int fd;
  do {
    fd = ::accept4(listener.socket_fd, nullptr, nullptr, SOCK_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return Error{last_error_text()};
  PipeConnection conn(new PipeConn{fd});
  if (!peer_is_us(fd)) return Error{"client runs as another user"};
  return conn;
}

Result<std::string> pipe_read_line(PipeConn& conn, std::size_t max_bytes,
                                   std::chrono::milliseconds deadline) {
  using Clock = std::chrono::steady_clock;
  const auto until = Clock::now() + deadline;
  std::string line;
  char buf[8192];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    if (left.count() <= 0) return Error{"client too slow"};
    pollfd p{conn.fd, POLLIN, 0};
    int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return Error{last_error_text()};
    if (ready == 0) return Error{"client too slow"};
    ssize_t n = ::read(conn.fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == ECONNRESET) return line;
    if (n < 0) return Error{last_error_text()};
    if (n == 0) return line;
    std::string_view chunk(buf, static_cast<std::size_t>(n));
    auto lf = chunk.find('\n');
    if (lf != std::string_view::npos) chunk = chunk.substr(0, lf + 1);
    if (line.size() + chunk.size() > max_bytes) return Error{"line too long"};
    line += chunk;
    if (lf != std::string_view::npos) return line;
  }
}

}  // namespace lw::platform
