/*
 * Runs one io_context on a fixed set of named worker threads. A work guard keeps each run() going
 * while the queue is empty; stop drops the guard, stops the context and joins every worker.
 */
#include "frame/runtime.h"

#include "frame/logging.h"

#include <pthread.h>
#include <algorithm>
#include <exception>

namespace halvo::frame {

Runtime::Runtime(unsigned threads) : context_(static_cast<int>(threads)) {
  work_.emplace(context_.get_executor());
  for (unsigned i = 0; i < threads; ++i) {
    workers_.emplace_back([this, i] {
      std::string name = "halvo-rt-" + std::to_string(i);
      pthread_setname_np(pthread_self(), name.c_str());
      // run() is entered again after a task throws; a normal return means the context was stopped.
      for (;;) {
        try {
          context_.run();
          return;
        } catch (const std::exception& e) {
          // A task that lets an exception escape must not take the runtime down.
          logger("halvo_client_lib::runtime")->error("task failed: {}", e.what());
        }
      }
    });
  }
}

Runtime::~Runtime() { stop(); }

void Runtime::stop() {
  if (joined_) return;
  work_.reset();
  context_.stop();
  for (auto& t : workers_) {
    if (t.joinable()) t.join();
  }
  joined_ = true;
}

// Half the hardware threads, held between 2 and 4: 16 gives 4, 6 gives 3, and an unknown count (0)
// gives 2.
unsigned default_runtime_threads() { return std::clamp(std::thread::hardware_concurrency() / 2, 2u, 4u); }

}  // namespace halvo::frame
