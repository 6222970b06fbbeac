/*
 * Runs work on a new thread with a stack of stack_bytes and waits for it to end; the system's
 * error text comes back when the thread cannot be started.
 */
#include <pthread.h>

#include "platform/platform.h"
#include "platform/thread.h"

namespace lw::platform {

Status run_on_own_stack(std::size_t stack_bytes, const std::function<void()>& work) {
  pthread_attr_t attr;
  if (int err = pthread_attr_init(&attr)) return Error{system_error_text(err)};
  pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_t thread;
  int err = pthread_create(
      &thread, &attr,
      [](void* data) -> void* {
        (*static_cast<const std::function<void()>*>(data))();
        return nullptr;
      },
      const_cast<std::function<void()>*>(&work));
  pthread_attr_destroy(&attr);
  if (err) return Error{system_error_text(err)};
  pthread_join(thread, nullptr);
  return {};
}

}  // namespace lw::platform
