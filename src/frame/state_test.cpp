/*
 * Checks that StateRegistry keeps the first instance of each type, and that AsyncLocked hands its
 * lock to waiting coroutines in the order they asked for it.
 */
#include "frame/state.h"
#include "frame/async_mutex.h"

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

namespace halvo::frame {

TEST(StateRegistry, OneInstancePerType) {
  StateRegistry states;
  auto first = std::make_shared<int>(1);
  EXPECT_TRUE(states.manage(first));
  EXPECT_FALSE(states.manage(std::make_shared<int>(2)));
  EXPECT_EQ(states.try_get<int>(), first);
  EXPECT_EQ(states.try_get<double>(), nullptr);
}

TEST(AsyncMutex, WaitersGetTheLockInArrivalOrder) {
  boost::asio::io_context io;
  AsyncLocked<std::vector<int>> shared;
  auto holder = std::make_shared<std::optional<AsyncLocked<std::vector<int>>::Access>>();
  // The first coroutine takes the lock and stores the Access in holder, so the lock stays held
  // after that coroutine ends.
  boost::asio::co_spawn(
      io, [&]() -> boost::asio::awaitable<void> { holder->emplace(co_await shared.lock()); }, boost::asio::detached);
  io.run_one();
  io.restart();
  for (int i = 0; i < 5; ++i) {
    boost::asio::co_spawn(
        io,
        [&, i]() -> boost::asio::awaitable<void> {
          auto access = co_await shared.lock();
          access->push_back(i);
        },
        boost::asio::detached);
  }
  // poll runs each new coroutine until it waits on the lock. The vector is then read without the
  // lock, which holder still has.
  io.poll();
  EXPECT_TRUE(shared.unsafe_peek().empty());  // all five are waiting
  holder->reset();                            // the first holder lets go
  io.run();
  EXPECT_EQ(shared.unsafe_peek(), (std::vector<int>{0, 1, 2, 3, 4}));
}

}  // namespace halvo::frame
