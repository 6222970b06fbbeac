/*
 * Runs a function to completion on a new thread whose stack size the caller chooses, blocking
 * until that thread ends.
 */
#include <windows.h>

#include "platform/platform.h"
#include "platform/thread.h"

namespace lw::platform {

namespace {

DWORD WINAPI run_work(void* data) {
  (*static_cast<const std::function<void()>*>(data))();
  return 0;
}

}  // namespace

Status run_on_own_stack(std::size_t stack_bytes, const std::function<void()>& work) {
  // The thread reads work through its address, so the wait below must come before returning;
  // stack_bytes reserves the stack rather than committing it.
  HANDLE thread = CreateThread(nullptr, stack_bytes, &run_work, const_cast<std::function<void()>*>(&work),
                               STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (!thread) return Error{last_error_text()};
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  return {};
}

}  // namespace lw::platform
