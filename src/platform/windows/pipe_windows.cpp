// The channel as a named pipe with overlapped I/O, so that every wait can have a limit
// and be interrupted. The server keeps several instances listening at once, each replaced
// as soon as it is taken, so that a burst of starts finds one free while it serves the
// ones connected before.
// The pipe's security descriptor grants the current user alone, remote clients are
// refused, and the client checks the server's user before it writes, so a pipe that
// another user created first under the same name never receives a link.
#include "platform/pipe.h"

#include <windows.h>

#include <sddl.h>

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "platform/windows/wide.h"

namespace lw::platform {

namespace {

// One pipe instance waiting for a client with its own overlapped ConnectNamedPipe.
struct Listening {
  enum class State { kEmpty, kPending, kDone };
  HANDLE pipe = INVALID_HANDLE_VALUE;
  HANDLE done = nullptr;  // signalled once the connect has an outcome
  OVERLAPPED ov{};
  State state = State::kEmpty;
  DWORD error = ERROR_SUCCESS;  // the outcome, once done
};

// Eight let a burst of starts in while the instance serves the ones before them, and cost
// an idle instance next to nothing.
constexpr std::size_t kListening = 8;

// How long a start waits for a busy channel to free a way in, and in all.
constexpr std::chrono::milliseconds kBusyStall{10000};
constexpr std::chrono::milliseconds kBusyBound{60000};

}  // namespace

struct PipeServer {
  std::wstring path;
  HANDLE claim = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  std::mutex accepting;  // one accept at a time takes from the instances
  std::array<Listening, kListening> listening;
  std::size_t next = 0;   // where the next accept starts looking, so none waits behind the others
  HANDLE stop = nullptr;  // set once the listener stops accepting
};

struct PipeConn {
  HANDLE handle = INVALID_HANDLE_VALUE;
  HANDLE done = nullptr;       // signalled when an operation on the handle completes
  HANDLE interrupt = nullptr;  // set to end every wait on the connection
};

namespace {

// Ends the instance's connect, if any, before its OVERLAPPED goes.
void close_listening(Listening& l) {
  if (l.state == Listening::State::kPending) {
    DWORD ignored = 0;
    CancelIoEx(l.pipe, &l.ov);
    GetOverlappedResult(l.pipe, &l.ov, &ignored, TRUE);
  }
  if (l.pipe != INVALID_HANDLE_VALUE) CloseHandle(l.pipe);
  l.pipe = INVALID_HANDLE_VALUE;
  l.state = Listening::State::kEmpty;
}

}  // namespace

void PipeServerClose::operator()(PipeServer* p) const {
  for (Listening& l : p->listening) {
    close_listening(l);
    if (l.done) CloseHandle(l.done);
  }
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

// Starts the instance's connect; a client that came before it gives the outcome at once.
void listen(Listening& l) {
  l.ov = {};
  l.ov.hEvent = l.done;
  l.state = Listening::State::kPending;
  if (ConnectNamedPipe(l.pipe, &l.ov)) return;
  DWORD err = GetLastError();
  if (err == ERROR_IO_PENDING) return;
  l.state = Listening::State::kDone;
  l.error = err;
  SetEvent(l.done);
}

// Makes the instance of this place and lets it listen; false, with the error kept in
// GetLastError, when it cannot be made.
bool start_listening(const PipeServer& server, Listening& l, bool first) {
  l.pipe = create_instance(server, first);
  if (l.pipe == INVALID_HANDLE_VALUE) return false;
  listen(l);
  return true;
}

// How the connect of a place whose event is signalled ended: ERROR_SUCCESS for a client.
DWORD outcome(Listening& l) {
  if (l.state == Listening::State::kDone) return l.error;
  l.state = Listening::State::kDone;
  DWORD ignored = 0;
  l.error = GetOverlappedResult(l.pipe, &l.ov, &ignored, FALSE) ? ERROR_SUCCESS : GetLastError();
  return l.error;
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

// Nothing here fails for good: a pipe another process holds is let go when it ends.
Result<PipeListener> pipe_listen_first(const std::string& name, bool* lasting) {
  if (lasting) *lasting = false;
  PipeListener server(new PipeServer);
  server->path = to_wide(pipe_path(name));
  server->descriptor = current_user_only();
  if (!server->descriptor) return Error{last_error_text()};
  server->stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!server->stop) return Error{last_error_text()};
  for (Listening& l : server->listening) {
    l.done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!l.done) return Error{last_error_text()};
  }
  // FILE_FLAG_FIRST_PIPE_INSTANCE decides between users and sessions; a named mutex of
  // the session decides as well where that flag is not honoured (Wine ignores it).
  std::wstring claim = L"Local\\" + to_wide(name) + L".instance";
  server->claim = CreateMutexW(nullptr, FALSE, claim.c_str());
  if (!server->claim) return Error{last_error_text()};
  if (GetLastError() == ERROR_ALREADY_EXISTS) return Error{"another instance runs"};
  if (!start_listening(*server, server->listening[0], true)) return Error{last_error_text()};
  // The others are made again by the next accept if they cannot be made now.
  for (std::size_t i = 1; i < kListening; ++i) (void)start_listening(*server, server->listening[i], false);
  return server;
}

Result<PipeConnection> pipe_accept(PipeServer& listener) {
  std::lock_guard lock(listener.accepting);
  for (;;) {
    if (is_set(listener.stop)) return Error{"the channel is closed"};
    // The stop comes first: WaitForMultipleObjects names the first of those signalled.
    std::array<HANDLE, kListening + 1> waits{listener.stop};
    std::array<std::size_t, kListening + 1> slot{};
    DWORD count = 1;
    DWORD failed = ERROR_SUCCESS;
    for (std::size_t k = 0; k < kListening; ++k) {
      std::size_t i = (listener.next + k) % kListening;
      Listening& l = listener.listening[i];
      if (l.state == Listening::State::kEmpty && !start_listening(listener, l, false)) {
        failed = GetLastError();
        continue;
      }
      slot[count] = i;
      waits[count++] = l.done;
    }
    if (count == 1) return Error{system_error_text(static_cast<int>(failed))};
    DWORD woke = WaitForMultipleObjects(count, waits.data(), FALSE, INFINITE);
    if (woke == WAIT_OBJECT_0) return Error{"the channel is closed"};
    if (woke <= WAIT_OBJECT_0 || woke >= WAIT_OBJECT_0 + count) return Error{last_error_text()};
    std::size_t i = slot[woke - WAIT_OBJECT_0];
    Listening& l = listener.listening[i];
    listener.next = (i + 1) % kListening;
    DWORD err = outcome(l);
    // Windows ends a thread's pending I/O with the thread: the accept that started this
    // connect belonged to a thread that has served its client and gone.
    if (err == ERROR_OPERATION_ABORTED) {
      listen(l);
      continue;
    }
    HANDLE h = std::exchange(l.pipe, INVALID_HANDLE_VALUE);
    l.state = Listening::State::kEmpty;
    // Connected already before the connect began, and perhaps gone again since writing.
    if (err != ERROR_SUCCESS && err != ERROR_PIPE_CONNECTED && err != ERROR_NO_DATA) {
      CloseHandle(h);
      return Error{system_error_text(static_cast<int>(err))};
    }
    // The next client finds this place listening again while this one is served; made
    // again by the next accept if it cannot be made now.
    (void)start_listening(listener, l, false);
    auto conn = connection(h);
    if (!conn) return conn;
    if (!other_end_is_us(h, GetNamedPipeClientProcessId)) return Error{"client runs as another user"};
    return conn;
  }
}

void pipe_stop_accepting(PipeServer& listener) { SetEvent(listener.stop); }

Result<PipeConnection> pipe_connect(const std::string& name, std::chrono::milliseconds deadline) {
  // Busy is the one answer that proves a live instance: every way in is taken by starts
  // before this one, and it frees one with each it accepts. So the start waits its turn
  // for as long as ways in keep coming free, which a burst of starts on a slow machine
  // needs far beyond any one deadline; only an instance that frees none for a while, or
  // keeps the start waiting past the bound, is given up.
  const ULONGLONG began = GetTickCount64();
  const ULONGLONG bound = began + static_cast<ULONGLONG>(std::max(deadline, kBusyBound).count());
  const ULONGLONG stall = static_cast<ULONGLONG>(std::max(deadline, kBusyStall).count());
  ULONGLONG until = began + stall;
  std::wstring path = to_wide(pipe_path(name));
  HANDLE raw;
  for (;;) {
    raw = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                      OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (raw != INVALID_HANDLE_VALUE) break;
    DWORD err = GetLastError();
    if (err == ERROR_FILE_NOT_FOUND) return Error{"no running instance"};
    if (err != ERROR_PIPE_BUSY) return Error{system_error_text(static_cast<int>(err))};
    DWORD left = ms_left(std::min(until, bound));
    if (left == 0) return Error{"the running instance takes no connection"};
    // Succeeds once a way in is free, though another start may take it first.
    if (WaitNamedPipeW(path.c_str(), left)) until = GetTickCount64() + stall;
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

Result<PipeRead> pipe_read_some(PipeConn& conn, std::span<char> buf, std::chrono::milliseconds wait) {
  if (is_set(conn.interrupt)) return Error{"interrupted"};
  DWORD got = 0;
  DWORD size = buf.size() > 65536 ? 65536 : static_cast<DWORD>(buf.size());
  bool ok =
      complete(conn.handle, conn.done, conn.interrupt, static_cast<DWORD>(wait.count()), got,
               [&](OVERLAPPED* ov) { return ReadFile(conn.handle, buf.data(), size, nullptr, ov) != 0; });
  if (ok) return PipeRead{static_cast<std::size_t>(got)};
  DWORD err = GetLastError();
  // The client has closed its end.
  if (err == ERROR_BROKEN_PIPE || err == ERROR_NO_DATA || err == ERROR_PIPE_NOT_CONNECTED) return PipeRead{};
  if (err == WAIT_TIMEOUT) return PipeRead{0, true};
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
