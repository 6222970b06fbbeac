// The channel claimed and served, as by a running instance.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "program/single_instance.h"
#include "platform/platform.h"

namespace lw::testing {

// An empty journal in a folder of its own under the temporary folder: a server with it
// answers what it takes as soon as it is queued.
inline std::shared_ptr<LinkJournal> test_journal() {
  static int made = 0;
  std::string folder = platform::temp_dir();
  if (!folder.ends_with(platform::kPathSep)) folder += platform::kPathSep;
  folder += "journal-";
  folder += std::to_string(++made);
  auto journal = std::make_shared<LinkJournal>(folder);
  auto left = journal->start();
  EXPECT_TRUE(left) << left.error();
  return journal;
}

// Null, with the test marked failed, when the channel cannot be claimed or served.
inline std::unique_ptr<IpcServer> serve_channel(IpcServerLimits limits = {},
                                                IpcServer::TakeHook before_take = {}) {
  auto listener = create_instance_listener();
  EXPECT_TRUE(listener) << listener.error();
  if (!listener) return nullptr;
  auto server = IpcServer::start(std::move(*listener), limits, std::move(before_take), test_journal());
  EXPECT_TRUE(server) << server.error();
  return server ? std::move(*server) : nullptr;
}

// The next message the server took, its id aside: the server gives one to a message that
// came without.
inline std::optional<IpcMessage> next_taken(IpcServer& server, std::chrono::milliseconds wait) {
  std::optional<IpcMessage> taken = server.next(wait);
  if (taken) taken->id.clear();
  return taken;
}

}  // namespace lw::testing
