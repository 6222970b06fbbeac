// The channel as a Unix domain socket. Who is first is decided by an exclusive lock on a
// file beside the socket, held for the instance's life: the socket alone cannot tell a
// live server from a stale file left by one that crashed.
//
// The socket lives in $XDG_RUNTIME_DIR when that is private to the user, else in
// "linkward" under the user's state folder ($XDG_STATE_HOME, else ~/.local/state). Never
// in the shared temporary folder: another user could take the name there first and hold
// every start off.
#include "platform/pipe.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <utility>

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
  std::atomic<bool> stopped{false};
};

struct PipeConn {
  int fd = -1;
  std::atomic<bool> interrupted{false};
  pid_t peer = 0;  // as the user check read it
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

using Clock = std::chrono::steady_clock;

struct Fd {
  int fd = -1;
  explicit Fd(int f = -1) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  int release() { return std::exchange(fd, -1); }
};

struct ChannelDir {
  std::string path;
  // The runtime folder is the session's and checked as given; our own folder is made
  // and checked here.
  bool ours = false;
};

std::string without_trailing_slashes(std::string s) {
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

// A folder of this user in which nobody else can make, remove or rename anything.
bool private_dir(const struct stat& st) {
  return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 0022) == 0;
}

bool private_runtime_dir(const std::string& dir) {
  struct stat st {};
  return ::stat(dir.c_str(), &st) == 0 && private_dir(st);
}

std::optional<ChannelDir> channel_dir() {
  if (auto x = get_env("XDG_RUNTIME_DIR"); x && x->starts_with("/") && private_runtime_dir(*x)) {
    return ChannelDir{without_trailing_slashes(*x), false};
  }
  std::string state;
  if (auto s = get_env("XDG_STATE_HOME"); s && s->starts_with("/")) {
    state = *s;
  } else if (auto h = get_env("HOME"); h && h->starts_with("/")) {
    state = without_trailing_slashes(*h) + "/.local/state";
  } else {
    return std::nullopt;
  }
  return ChannelDir{without_trailing_slashes(state) + "/linkward", true};
}

const char* const kNoDir =
    "there is no folder for the channel: XDG_RUNTIME_DIR is not a private folder of this "
    "user, and neither XDG_STATE_HOME nor HOME is set";

// Nobody but this user (and the system) may add, remove or rename entries in it; a
// sticky folder such as /tmp protects the entries of others.
Status check_not_others(const std::string& path, const struct stat& st) {
  if (st.st_uid != 0 && st.st_uid != ::geteuid()) return Error{path + " belongs to another user"};
  if ((st.st_mode & 0022) != 0 && (st.st_mode & S_ISVTX) == 0) {
    return Error{path + " can be changed by other users"};
  }
  return {};
}

// Creates the missing folders of path as private ones, then checks every folder from
// the root down.
Status make_safe_parents(const std::string& path) {
  if (Status s = create_private_dirs(path, false); !s)
    return Error{"Could not make " + path + ": " + s.error()};
  char resolved[PATH_MAX];
  if (!::realpath(path.c_str(), resolved)) return Error{path + ": " + last_error_text()};
  std::string real = resolved;
  for (std::size_t slash = 0; slash != std::string::npos; slash = real.find('/', slash + 1)) {
    std::string part = slash == 0 ? "/" : real.substr(0, slash);
    struct stat st {};
    if (::lstat(part.c_str(), &st) != 0) return Error{part + ": " + last_error_text()};
    if (Status s = check_not_others(part, st); !s) return s;
  }
  struct stat st {};
  if (::lstat(real.c_str(), &st) != 0) return Error{real + ": " + last_error_text()};
  return check_not_others(real, st);
}

// Opens the channel's folder for the server: our own one made if missing, and refused
// when it is a link, not a folder, another user's, or open to others.
Result<int> open_server_dir(const ChannelDir& dir) {
  if (dir.ours) {
    std::string parent = dir.path.substr(0, dir.path.rfind('/'));
    if (Status s = make_safe_parents(parent.empty() ? "/" : parent); !s) return Error{s.error()};
    if (::mkdir(dir.path.c_str(), 0700) != 0 && errno != EEXIST) {
      return Error{"Could not make " + dir.path + ": " + last_error_text()};
    }
  }
  int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (dir.ours ? O_NOFOLLOW : 0);
  Fd fd(::open(dir.path.c_str(), flags));
  if (fd.fd < 0) {
    int err = errno;
    std::string why = last_error_text();
    struct stat st {};
    if (::lstat(dir.path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      return Error{dir.path + " is a symbolic link"};
    }
    if (err == ENOTDIR) return Error{dir.path + " is not a folder"};
    return Error{dir.path + ": " + why};
  }
  struct stat st {};
  if (::fstat(fd.fd, &st) != 0) return Error{dir.path + ": " + last_error_text()};
  if (st.st_uid != ::geteuid()) return Error{dir.path + " belongs to another user"};
  if (!private_dir(st)) return Error{dir.path + " can be changed by other users"};
  return fd.release();
}

// The socket's address. A path too long for an address is reached through the folder's
// descriptor instead (/proc/self/fd/N/name), so that a deep home folder still works.
struct Address {
  sockaddr_un addr{};
  Fd dir;  // held while the address is used
};

Result<std::unique_ptr<Address>> address_of(const std::string& dir, const std::string& name, int open_dir) {
  auto a = std::make_unique<Address>();
  a->addr.sun_family = AF_UNIX;
  std::string path = dir + "/" + name;
  if (path.size() >= sizeof a->addr.sun_path) {
    a->dir.fd = open_dir >= 0 ? ::fcntl(open_dir, F_DUPFD_CLOEXEC, 0)
                              : ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (a->dir.fd < 0) return Error{dir + ": " + last_error_text()};
    path = "/proc/self/fd/" + std::to_string(a->dir.fd) + "/" + name;
    if (path.size() >= sizeof a->addr.sun_path) {
      return Error{"the channel's name is too long: " + name};
    }
  }
  std::memcpy(a->addr.sun_path, path.data(), path.size());
  return a;
}

// The peer's process id is kept, so that asking for it costs no second call.
bool peer_is_us(PipeConn& conn) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(conn.fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  conn.peer = cred.pid;
  return cred.uid == ::geteuid();
}

int ms_left(Clock::time_point until) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
  return left <= 0 ? 0 : left > INT_MAX ? INT_MAX : static_cast<int>(left);
}

// Waits for the events until the deadline; false when the time ran out.
Result<bool> wait_for(int fd, short events, Clock::time_point until) {
  for (;;) {
    pollfd p{fd, events, 0};
    int ready = ::poll(&p, 1, ms_left(until));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return Error{last_error_text()};
    return ready > 0;
  }
}

}  // namespace

std::string pipe_path(const std::string& name) {
  auto dir = channel_dir();
  return dir ? dir->path + "/" + name : std::string();
}

Result<PipeListener> pipe_listen_first(const std::string& name, bool* lasting) {
  if (lasting) *lasting = true;
  auto dir = channel_dir();
  if (!dir) return Error{kNoDir};
  Result<int> opened = open_server_dir(*dir);
  if (!opened) return Error{opened.error()};
  if (lasting) *lasting = false;
  Fd dir_fd(*opened);
  auto address = address_of(dir->path, name, dir_fd.fd);
  if (!address) return Error{address.error()};

  PipeListener server(new PipeServer);
  std::string lock_name = name + ".lock";
  server->lock_fd =
      ::openat(dir_fd.fd, lock_name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
  if (server->lock_fd < 0) return Error{dir->path + "/" + lock_name + ": " + last_error_text()};
  struct stat st {};
  if (::fstat(server->lock_fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
    return Error{dir->path + "/" + lock_name + " belongs to another user"};
  }
  if (::flock(server->lock_fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return Error{"another instance runs"};
    return Error{last_error_text()};
  }

  // Holding the lock, any socket file left here belongs to an instance that is gone.
  ::unlinkat(dir_fd.fd, name.c_str(), 0);
  server->socket_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (server->socket_fd < 0) return Error{last_error_text()};
  const sockaddr_un& addr = (*address)->addr;
  if (::bind(server->socket_fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    return Error{"Could not make " + dir->path + "/" + name + ": " + last_error_text()};
  }
  ::fchmodat(dir_fd.fd, name.c_str(), 0600, 0);
  if (::listen(server->socket_fd, SOMAXCONN) != 0) return Error{last_error_text()};
  return server;
}

Result<PipeConnection> pipe_accept(PipeServer& listener) {
  int fd;
  do {
    fd = ::accept4(listener.socket_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  } while (fd < 0 && errno == EINTR && !listener.stopped);
  PipeConnection conn(new PipeConn{fd});
  if (listener.stopped) return Error{"the channel is closed"};
  if (fd < 0) return Error{last_error_text()};
  if (!peer_is_us(*conn)) return Error{"client runs as another user"};
  return conn;
}

void pipe_stop_accepting(PipeServer& listener) {
  listener.stopped = true;
  // Wakes an accept that waits: it fails once the socket no longer takes connections.
  ::shutdown(listener.socket_fd, SHUT_RDWR);
}

Result<PipeConnection> pipe_connect(const std::string& name, std::chrono::milliseconds deadline) {
  const auto until = Clock::now() + deadline;
  auto dir = channel_dir();
  if (!dir) return Error{kNoDir};
  auto address = address_of(dir->path, name, -1);
  if (!address) return Error{address.error()};
  const std::string path = dir->path + "/" + name;

  // Only a socket this user made can be the instance's: one that another user put in its
  // place is never written to.
  struct stat st {};
  int at = (*address)->dir.fd >= 0 ? (*address)->dir.fd : AT_FDCWD;
  const char* stat_name = at == AT_FDCWD ? path.c_str() : name.c_str();
  if (::fstatat(at, stat_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return Error{"no running instance"};
    return Error{path + ": " + last_error_text()};
  }
  if (!S_ISSOCK(st.st_mode)) return Error{path + " is not a socket"};
  if (st.st_uid != ::geteuid()) return Error{path + " belongs to another user"};

  PipeConnection conn(new PipeConn{::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)});
  if (conn->fd < 0) return Error{last_error_text()};
  const sockaddr_un& addr = (*address)->addr;
  for (;;) {
    if (::connect(conn->fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) break;
    if (errno == EINTR) continue;
    if (errno == ECONNREFUSED || errno == ENOENT) return Error{"no running instance"};
    // A full backlog: the instance has not taken the connections before this one yet.
    if (errno != EAGAIN) return Error{last_error_text()};
    if (Clock::now() >= until) return Error{"the running instance takes no connection"};
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (!peer_is_us(*conn)) return Error{"the running instance belongs to another user"};
  return conn;
}

std::optional<std::uint32_t> pipe_server_process(PipeConn& conn) {
  if (conn.peer <= 0) return std::nullopt;
  return static_cast<std::uint32_t>(conn.peer);
}

Result<PipeRead> pipe_read_some(PipeConn& conn, std::span<char> buf, std::chrono::milliseconds wait) {
  const auto until = Clock::now() + wait;
  for (;;) {
    if (conn.interrupted) return Error{"interrupted"};
    Result<bool> ready = wait_for(conn.fd, POLLIN, until);
    if (!ready) return Error{ready.error()};
    // An interruption wakes the wait as an end of stream would; it is not one.
    if (conn.interrupted) return Error{"interrupted"};
    if (!*ready) return PipeRead{0, true};
    ssize_t n = ::read(conn.fd, buf.data(), buf.size());
    if (n >= 0) {
      if (conn.interrupted) return Error{"interrupted"};
      return PipeRead{static_cast<std::size_t>(n)};
    }
    if (errno == EINTR || errno == EAGAIN) continue;
    // The other end went with bytes of ours unread: for us the stream has ended.
    if (errno == ECONNRESET) return PipeRead{};
    return Error{last_error_text()};
  }
}

Status pipe_write_all(PipeConn& conn, std::string_view bytes, std::chrono::milliseconds deadline) {
  const auto until = Clock::now() + deadline;
  while (!bytes.empty()) {
    if (conn.interrupted) return Error{"interrupted"};
    ssize_t n = ::send(conn.fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n == 0 || errno != EAGAIN) return Error{n == 0 ? "nothing written" : last_error_text()};
    Result<bool> ready = wait_for(conn.fd, POLLOUT, until);
    if (!ready) return Error{ready.error()};
    if (!*ready) return Error{"timed out"};
  }
  return {};
}

void pipe_interrupt(PipeConn& conn) {
  conn.interrupted = true;
  ::shutdown(conn.fd, SHUT_RDWR);
}

}  // namespace lw::platform
