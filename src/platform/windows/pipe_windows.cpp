// The channel as a named pipe with overlapped I/O, so that every wait can have a limit.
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
};

struct PipeConn {
  HANDLE handle = INVALID_HANDLE_VALUE;
};

void PipeServerClose::operator()(PipeServer* p) const {
  if (p->waiting != INVALID_HANDLE_VALUE) CloseHandle(p->waiting);
  if (p->descriptor) LocalFree(p->descriptor);
  if (p->claim) CloseHandle(p->claim);
  delete p;
}

void PipeConnClose::operator()(PipeConn* p) const {
  if (p->handle != INVALID_HANDLE_VALUE) CloseHandle(p->handle);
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
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &sd,
                                                            nullptr)) {
    return nullptr;
  }
  return sd;
}

HANDLE create_instance(const PipeServer& server, bool first) {
  SECURITY_ATTRIBUTES sa{sizeof sa, server.descriptor, FALSE};
  DWORD open_mode = PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED;
  if (first) open_mode |= FILE_FLAG_FIRST_PIPE_INSTANCE;
  DWORD pipe_mode = PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS;
  return CreateNamedPipeW(server.path.c_str(), open_mode, pipe_mode, PIPE_UNLIMITED_INSTANCES,
                          512, 512, 0, &sa);
}

bool server_is_us(HANDLE pipe) {
  ULONG pid = 0;
  if (!GetNamedPipeServerProcessId(pipe, &pid)) return false;
  Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process) return false;
  std::vector<BYTE> them = token_user(process.get());
  std::vector<BYTE> me = token_user(GetCurrentProcess());
  return !them.empty() && !me.empty() && EqualSid(sid_of(them), sid_of(me));
}

bool client_is_us(HANDLE pipe) {
  ULONG pid = 0;
  if (!GetNamedPipeClientProcessId(pipe, &pid)) return false;
  Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process) return false;
  std::vector<BYTE> them = token_user(process.get());
  std::vector<BYTE> me = token_user(GetCurrentProcess());
  return !them.empty() && !me.empty() && EqualSid(sid_of(them), sid_of(me));
}

// Runs one overlapped operation to its end; false with the error kept in GetLastError.
template <class Start>
bool complete(HANDLE h, DWORD timeout_ms, DWORD& transferred, Start start) {
  Handle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!event) return false;
  OVERLAPPED ov{};
  ov.hEvent = event.get();
  if (!start(&ov)) {
    if (GetLastError() != ERROR_IO_PENDING) return false;
    if (WaitForSingleObject(ov.hEvent, timeout_ms) != WAIT_OBJECT_0) {
      CancelIoEx(h, &ov);
      GetOverlappedResult(h, &ov, &transferred, TRUE);
      SetLastError(WAIT_TIMEOUT);
      return false;
    }
  }
  return GetOverlappedResult(h, &ov, &transferred, FALSE) != 0;
}

}  // namespace

std::string pipe_path(const std::string& name) { return "\\\\.\\pipe\\" + name; }

Result<PipeListener> pipe_listen_first(const std::string& name) {
  PipeListener server(new PipeServer);
  server->path = to_wide(pipe_path(name));
  server->descriptor = current_user_only();
  if (!server->descriptor) return Error{last_error_text()};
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

bool pipe_send(const std::string& name, std::string_view bytes) {
  std::wstring path = to_wide(pipe_path(name));
  auto open = [&] {
    return CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                       FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                       FILE_FLAG_OVERLAPPED, nullptr);
  };
  HANDLE raw = open();
  while (raw == INVALID_HANDLE_VALUE && GetLastError() == ERROR_PIPE_BUSY) {
    if (!WaitNamedPipeW(path.c_str(), NMPWAIT_WAIT_FOREVER)) return false;
    raw = open();
  }
  if (raw == INVALID_HANDLE_VALUE) return false;
  Handle pipe(raw);
  if (!server_is_us(raw)) return false;

  // Each write completes once its bytes are in the pipe; the pipe keeps them for the
  // server after the handle is closed, so nothing here waits for the server to read.
  while (!bytes.empty()) {
    DWORD written = 0;
    bool ok = complete(raw, INFINITE, written, [&](OVERLAPPED* ov) {
      return WriteFile(raw, bytes.data(), static_cast<DWORD>(bytes.size()), nullptr, ov) != 0;
    });
    if (!ok || written == 0) return false;
    bytes.remove_prefix(written);
  }
  return true;
}

Result<PipeConnection> pipe_accept(PipeServer& listener) {
  if (listener.waiting == INVALID_HANDLE_VALUE) {
    listener.waiting = create_instance(listener, false);
    if (listener.waiting == INVALID_HANDLE_VALUE) return Error{last_error_text()};
  }
  HANDLE h = listener.waiting;
  DWORD ignored = 0;
  bool connected = complete(h, INFINITE, ignored, [&](OVERLAPPED* ov) {
    return ConnectNamedPipe(h, ov) != 0;
  });
  if (!connected) {
    DWORD err = GetLastError();
    // Connected already: before the wait began, and perhaps gone again since writing.
    if (err != ERROR_PIPE_CONNECTED && err != ERROR_NO_DATA) {
      // A broken instance is replaced so that the next wait has a chance.
      DisconnectNamedPipe(h);
      return Error{system_error_text(static_cast<int>(err))};
    }
  }
  HANDLE next = create_instance(listener, false);
  if (next == INVALID_HANDLE_VALUE) return Error{last_error_text()};
  listener.waiting = next;
  PipeConnection conn(new PipeConn{h});
  if (!client_is_us(h)) return Error{"client runs as another user"};
  return conn;
}

Result<std::string> pipe_read_line(PipeConn& conn, std::size_t max_bytes,
                                   std::chrono::milliseconds deadline) {
  const ULONGLONG until = GetTickCount64() + static_cast<ULONGLONG>(deadline.count());
  std::string line;
  char buf[8192];
  for (;;) {
    ULONGLONG now = GetTickCount64();
    if (now >= until) return Error{"client too slow"};
    DWORD got = 0;
    bool ok = complete(conn.handle, static_cast<DWORD>(until - now), got, [&](OVERLAPPED* ov) {
      return ReadFile(conn.handle, buf, sizeof buf, nullptr, ov) != 0;
    });
    if (!ok) {
      DWORD err = GetLastError();
      if (err == ERROR_BROKEN_PIPE || err == ERROR_NO_DATA || err == ERROR_PIPE_NOT_CONNECTED) {
        return line;
      }
      if (err != ERROR_MORE_DATA) return Error{system_error_text(static_cast<int>(err))};
    }
    if (got == 0) return line;
    std::string_view chunk(buf, got);
    auto lf = chunk.find('\n');
    if (lf != std::string_view::npos) chunk = chunk.substr(0, lf + 1);
    if (line.size() + chunk.size() > max_bytes) return Error{"line too long"};
    line += chunk;
    if (lf != std::string_view::npos) return line;
  }
}

}  // namespace lw::platform
