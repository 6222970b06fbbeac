// Work on a thread of its own, for work deeper than the calling thread's stack may hold
// (on Windows a program's main thread has 1 MiB).
#pragma once

#include <cstddef>
#include <functional>

#include "base/result.h"

namespace lw::platform {

// Runs work on a new thread with a stack of stack_bytes and waits for it to end; the
// system error's text when the thread cannot be started (work has then not run).
Status run_on_own_stack(std::size_t stack_bytes, const std::function<void()>& work);

}  // namespace lw::platform
