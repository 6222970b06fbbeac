// The channel claimed and served, as by a running instance.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "program/single_instance.h"

namespace lw::testing {

// Null, with the test marked failed, when the channel cannot be claimed or served.
inline std::unique_ptr<IpcServer> serve_channel(IpcServerLimits limits = {},
                                                IpcServer::TakeHook before_take = {}) {
  auto listener = create_instance_listener();
  EXPECT_TRUE(listener) << listener.error();
  if (!listener) return nullptr;
  auto server = IpcServer::start(std::move(*listener), limits, std::move(before_take));
  EXPECT_TRUE(server) << server.error();
  return server ? std::move(*server) : nullptr;
}

}  // namespace lw::testing
