#pragma once
// One call of a page into the host: the command's name, its JSON arguments,
// the calling window and the responder that carries exactly one answer back.
#include <nlohmann/json.hpp>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

namespace halvo::frame {

class Responder {
 public:
  // `deliver(ok, value)` sends the answer; it is called at most once, from
  // whichever thread answers, and must itself be thread-safe.
  using Deliver = std::function<void(bool ok, nlohmann::json value)>;
  explicit Responder(Deliver deliver) : deliver_(std::move(deliver)) {}
  ~Responder() {
    // A call must never hang: one that is dropped unanswered is refused.
    if (!answered_.exchange(true)) deliver_(false, "the command ended without an answer");
  }
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;

  void resolve(nlohmann::json value) {
    if (!answered_.exchange(true)) deliver_(true, std::move(value));
  }
  void reject(const std::string& error) {
    if (!answered_.exchange(true)) deliver_(false, error);
  }
  bool answered() const { return answered_.load(); }

 private:
  Deliver deliver_;
  std::atomic<bool> answered_{false};
};

struct Invocation {
  std::string window_label;
  std::string command;
  nlohmann::json args;         // the page's argument object (any JSON value)
  bool bytes_payload = false;  // the page sent raw bytes instead of JSON
  std::shared_ptr<Responder> responder;
};

}  // namespace halvo::frame
