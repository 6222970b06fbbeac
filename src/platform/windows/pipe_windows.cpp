// The channel as a named pipe with overlapped I/O, so that every wait can have a limit
// and be interrupted. The server keeps one instance waiting for the next client while it
// serves the ones connected before.
// The pipe's security descriptor grants the current user alone, remote clients are
// refused, and the client checks the server's user before it writes, so a pipe that
// another user created first under the same name never receives a link.
#include "platform/pipe.h"

#include <windows.h>

#include <sddl.h>

#include <memory>
#include <vector>

#include "platform/platform.h"
#include "platform/windows/wide.h"

namespace lw::platform {

struct PipeServer {
  std::wstring path;
  HANDLE claim = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  HANDLE waiting = INVALID_HANDLE_VALUE;  // the instance that waits for the next client
  HANDLE accepted = nullptr;              // signalled when a client connects to it
  HANDLE stop = nullptr;                  // set once the listener stops accepting
};

struct PipeConn {
  HANDLE handle = INVALID_HANDLE_VALUE;
  HANDLE done = nullptr;       // signalled when an operation on the handle completes
  HANDLE interrupt = nullptr;  // set to end every wait on the connection
};

void PipeServerClose::operator()(PipeServer* p) const {
  if (p->waiting != INVALID_HANDLE_VALUE) CloseHandle(p->waiting);
  if (p->accepted) CloseHandle(p->accepted);
  if (p->stop) CloseHandle(p->stop);
  if (p->descriptor) LocalFree(p->descriptor);
  if (p->claim) CloseHandle(p->claim);
  delete p;
}

void PipeConnClose::operator()(PipeConn* p) const {
  if (p->handle != INVALID_HANDLE_VALUE) CloseHandle(p->handle);
  if (p->done) CloseHandle(p->done);
  if (p->interrupt) CloseHandle(p->interrupt);
  delete p;
}

namespace {

struct HandleCloser {
  void operator()(HANDLE h) const {
    if (h && h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
};
using Handle = std::unique_ptr<void, HandleCloser>;

// The TOKEN_USER of a process; empty when it cannot be read.
std::vector<BYTE> token_user(HANDLE process) {
  HANDLE raw = nullptr;
  if (!OpenProcessToken(process, TOKEN_QUERY, &raw)) return {};
  Handle token(raw);
  DWORD size = 0;
  GetTokenInformation(raw, TokenUser, nullptr, 0, &size);
  if (size == 0) return {};
  std::vector<BYTE> buf(size);
  if (!GetTokenInformation(raw, TokenUser, buf.data(), size, &size)) return {};
  return buf;
}

PSID sid_of(std::vector<BYTE>& user) { return reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid; }

// A descriptor whose only entry gives the current user full access.
PSECURITY_DESCRIPTOR current_user_only() {
  std::vector<BYTE> me = token_user(GetCurrentProcess());
  if (me.empty()) return nullptr;
  LPWSTR sid = nullptr;
  if (!ConvertSidToStringSidW(sid_of(me), &sid)) return nullptr;
  std::wstring sddl = L"D:P(A;;GA;;;" + std::wstring(sid) + L")";
  LocalFree(sid);
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &sd, nullptr)) {
    return nullptr;
  }
  return sd;
}

HANDLE create_instance(const PipeServer& server, bool first) {
  SECURITY_ATTRIBUTES sa{sizeof sa, server.descriptor, FALSE};
  DWORD open_mode = PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED;
  if (first) open_mode |= FILE_FLAG_FIRST_PIPE_INSTANCE;
  DWORD pipe_mode = PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS;
  return CreateNamedPipeW(server.path.c_str(), open_mode, pipe_mode, PIPE_UNLIMITED_INSTANCES, 512, 512, 0,
                          &sa);
}

// Whether the process at the other end, whose id `pid_of` gives, runs as this user.
bool other_end_is_us(HANDLE pipe, BOOL(WINAPI* pid_of)(HANDLE, PULONG)) {
  ULONG pid = 0;
  if (!pid_of(pipe, &pid)) return false;
  Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process) return false;
  std::vector<BYTE> them = token_user(process.get());
  std::vector<BYTE> me = token_user(GetCurrentProcess());
  return !them.empty() && !me.empty() && EqualSid(sid_of(them), sid_of(me));
}

DWORD ms_left(ULONGLONG until) {
  ULONGLONG now = GetTickCount64();
  if (now >= until) return 0;
  ULONGLONG left = until - now;
  return left >= INFINITE ? INFINITE - 1 : static_cast<DWORD>(left);
}

// Runs one overlapped operation to its end, waiting at most timeout_ms and no longer
// than until `interrupt` is set; false with the error kept in GetLastError (WAIT_TIMEOUT
// for the time, ERROR_OPERATION_ABORTED for the interruption).
template <class Start>
bool complete(HANDLE h, HANDLE done, HANDLE interrupt, DWORD timeout_ms, DWORD& transferred, Start start) {
  OVERLAPPED ov{};
  ov.hEvent = done;
  transferred = 0;
  if (!start(&ov)) {
    if (GetLastError() != ERROR_IO_PENDING) return false;
    HANDLE waits[] = {done, interrupt};
    DWORD woke = WaitForMultipleObjects(2, waits, FALSE, timeout_ms);
    if (woke != WAIT_OBJECT_0) {
      CancelIoEx(h, &ov);
      GetOverlappedResult(h, &ov, &transferred, TRUE);
      SetLastError(woke == WAIT_OBJECT_0 + 1 ? ERROR_OPERATION_ABORTED : WAIT_TIMEOUT);
      return false;
    }
  }
  return GetOverlappedResult(h, &ov, &transferred, FALSE) != 0;
}

bool is_set(HANDLE event) { return WaitForSingleObject(event, 0) == WAIT_OBJECT_0; }

Result<PipeConnection> connection(HANDLE handle) {
  PipeConnection conn(new PipeConn{handle});
  conn->done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  conn->interrupt = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!conn->done || !conn->interrupt) return Error{last_error_text()};
  return conn;
}

std::string wait_error(DWORD err) {
  if (err == WAIT_TIMEOUT) return "timed out";
  if (err == ERROR_OPERATION_ABORTED) return "interrupted";
  return system_error_text(static_cast<int>(err));
}

}  // namespace

std::string pipe_path(const std::string& name) { return "\\\\.\\pipe\\" + name; }

Result<PipeListener> pipe_listen_first(const std::string& name) {
  PipeListener server(new PipeServer);
  server->path = to_wide(pipe_path(name));
  server->descriptor = current_user_only();
  if (!server->descriptor) return Error{last_error_text()};
  server->accepted = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  server->stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!server->accepted || !server->stop) return Error{last_error_text()};
  // FILE_FLAG_FIRST_PIPE_INSTANCE decides between users and sessions; a named mutex of
  // the session decides as well where that flag is not honoured (Wine ignores it).
  std::wstring claim = L"Local\\" + to_wide(name) + L".instance";
  server->claim = CreateMutexW(nullptr, FALSE, claim.c_str());
  if (!server->claim) return Error{last_error_text()};
  if (GetLastError() == ERROR_ALREADY_EXISTS) return Error{"another instance runs"};
  server->waiting = create_instance(*server, true);
  if (server->waiting == INVALID_HANDLE_VALUE) return Error{last_error_text()};
  return server;
}

Result<PipeConnection> pipe_accept(PipeServer& listener) {
  if (is_set(listener.stop)) return Error{"the channel is closed"};
  if (listener.waiting == INVALID_HANDLE_VALUE) {
    listener.waiting = create_instance(listener, false);
    if (listener.waiting == INVALID_HANDLE_VALUE) return Error{last_error_text()};
  }
  HANDLE h = listener.waiting;
  DWORD ignored = 0;
  bool connected = complete(h, listener.accepted, listener.stop, INFINITE, ignored,
                            [&](OVERLAPPED* ov) { return ConnectNamedPipe(h, ov) != 0; });
  if (!connected) {
    DWORD err = GetLastError();
    if (is_set(listener.stop)) return Error{"the channel is closed"};
    // Connected already: before the wait began, and perhaps gone again since writing.
    if (err != ERROR_PIPE_CONNECTED && err != ERROR_NO_DATA) {
      // A broken instance is replaced so that the next wait has a chance.
      DisconnectNamedPipe(h);
      return Error{system_error_text(static_cast<int>(err))};
    }
  }
  // The next client finds an instance waiting while this one is served.
  HANDLE next = create_instance(listener, false);
  if (next == INVALID_HANDLE_VALUE) return Error{last_error_text()};
  listener.waiting = next;
  auto conn = connection(h);
  if (!conn) return conn;
  if (!other_end_is_us(h, GetNamedPipeClientProcessId)) return Error{"client runs as another user"};
  return conn;
}

void pipe_stop_accepting(PipeServer& listener) { SetEvent(listener.stop); }

Result<PipeConnection> pipe_connect(const std::string& name, std::chrono::milliseconds deadline) {
  const ULONGLONG until = GetTickCount64() + static_cast<ULONGLONG>(deadline.count());
  std::wstring path = to_wide(pipe_path(name));
  HANDLE raw;
  for (;;) {
    raw = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                      OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (raw != INVALID_HANDLE_VALUE) break;
    DWORD err = GetLastError();
    if (err == ERROR_FILE_NOT_FOUND) return Error{"no running instance"};
    if (err != ERROR_PIPE_BUSY) return Error{system_error_text(static_cast<int>(err))};
    // Every instance is taken; the server makes the next one as soon as it accepts.
    DWORD left = ms_left(until);
    if (left == 0) return Error{"the running instance takes no connection"};
    WaitNamedPipeW(path.c_str(), left);
  }
  auto conn = connection(raw);
  if (!conn) return conn;
  if (!other_end_is_us(raw, GetNamedPipeServerProcessId))
    return Error{"the running instance belongs to another user"};
  return conn;
}

std::optional<std::uint32_t> pipe_server_process(PipeConn& conn) {
  ULONG pid = 0;
  if (!GetNamedPipeServerProcessId(conn.handle, &pid) || pid == 0) return std::nullopt;
  return static_cast<std::uint32_t>(pid);
}

Result<std::size_t> pipe_read_some(PipeConn& conn, std::span<char> buf, std::chrono::milliseconds wait) {
  if (is_set(conn.interrupt)) return Error{"interrupted"};
  DWORD got = 0;
  DWORD size = buf.size() > 65536 ? 65536 : static_cast<DWORD>(buf.size());
  bool ok =
      complete(conn.handle, conn.done, conn.interrupt, static_cast<DWORD>(wait.count()), got,
               [&](OVERLAPPED* ov) { return ReadFile(conn.handle, buf.data(), size, nullptr, ov) != 0; });
  if (ok) return static_cast<std::size_t>(got);
  DWORD err = GetLastError();
  // The client has closed its end.
  if (err == ERROR_BROKEN_PIPE || err == ERROR_NO_DATA || err == ERROR_PIPE_NOT_CONNECTED) {
    return std::size_t{0};
  }
  return Error{wait_error(err)};
}

Status pipe_write_all(PipeConn& conn, std::string_view bytes, std::chrono::milliseconds deadline) {
  const ULONGLONG until = GetTickCount64() + static_cast<ULONGLONG>(deadline.count());
  while (!bytes.empty()) {
    if (is_set(conn.interrupt)) return Error{"interrupted"};
    DWORD left = ms_left(until);
    if (left == 0) return Error{"timed out"};
    DWORD written = 0;
    DWORD size = bytes.size() > 65536 ? 65536 : static_cast<DWORD>(bytes.size());
    bool ok = complete(conn.handle, conn.done, conn.interrupt, left, written, [&](OVERLAPPED* ov) {
      return WriteFile(conn.handle, bytes.data(), size, nullptr, ov) != 0;
    });
    if (!ok) return Error{wait_error(GetLastError())};
    if (written == 0) return Error{"nothing written"};
    bytes.remove_prefix(written);
  }
  return {};
}

void pipe_interrupt(PipeConn& conn) { SetEvent(conn.interrupt); }

}  // namespace lw::platform
