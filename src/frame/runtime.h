#pragma once
// The asynchronous runtime: one io_context served by a small pool of worker
// threads. Asynchronous commands and network tasks run here as coroutines;
// a worker never touches a Qt object.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <optional>
#include <thread>
#include <vector>

namespace halvo::frame {

class Runtime {
 public:
  explicit Runtime(unsigned threads);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  boost::asio::io_context& context() { return context_; }
  boost::asio::any_io_executor executor() { return context_.get_executor(); }
  // Stops every task and joins the workers. Idempotent.
  void stop();
  bool stopped() const { return joined_; }

 private:
  boost::asio::io_context context_;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
  std::vector<std::thread> workers_;
  bool joined_ = false;
};

// Two workers, or more on larger machines (never more than four).
unsigned default_runtime_threads();

}  // namespace halvo::frame
