#pragma once
// One running request's cancellation, its response-body credit and the
// pieces of a request body the page sends.
#include "http/host_fetch.h"

#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace halvo::http {

// The answer to one "fetch_send": given exactly once, with an error text or
// none; a piece dropped unanswered answers that the request has ended.
class PieceReply {
 public:
  explicit PieceReply(SendDone done) : done_(std::move(done)) {}
  PieceReply(PieceReply&& other) noexcept : done_(std::move(other.done_)) { other.done_ = nullptr; }
  PieceReply& operator=(PieceReply&& other) noexcept {
    if (this != &other) {
      (*this)("the request has ended");
      done_ = std::move(other.done_);
      other.done_ = nullptr;
    }
    return *this;
  }
  ~PieceReply() { (*this)("the request has ended"); }
  void operator()(std::optional<std::string> error) {
    if (!done_) return;
    auto done = std::move(done_);
    done_ = nullptr;
    done(std::move(error));
  }

 private:
  SendDone done_;
};

struct UploadPiece {
  std::string data;
  bool last = false;
  PieceReply done;
};

// One request's cancellation, its response-body credit and the pieces of a
// request body the page sends: whoever cancels first wins, and the running
// request learns of it through its callback.
class FetchTicket {
 public:
  ~FetchTicket() {
    for (auto& piece : pieces_) piece.done("the request has ended");
  }
  void cancel() {
    std::function<void()> callback;
    std::function<void()> wake;
    {
      std::lock_guard lock(mutex_);
      if (cancelled_) return;
      cancelled_ = true;
      callback = std::move(on_cancel_);
      wake = wake_;
    }
    if (callback) callback();
    if (wake) wake();
  }
  bool cancelled() const {
    std::lock_guard lock(mutex_);
    return cancelled_;
  }
  // Runs `callback` on cancel, or at once when already cancelled.
  void on_cancel(std::function<void()> callback) {
    {
      std::lock_guard lock(mutex_);
      if (!cancelled_) {
        on_cancel_ = std::move(callback);
        return;
      }
    }
    callback();
  }
  // Called whenever credit or a body piece arrives.
  void on_wake(std::function<void()> wake) {
    std::lock_guard lock(mutex_);
    wake_ = std::move(wake);
  }

  void add_credit(std::size_t chunks) {
    std::function<void()> wake;
    {
      std::lock_guard lock(mutex_);
      credit_ += chunks;
      wake = wake_;
    }
    if (wake) wake();
  }
  bool take_credit() {
    std::lock_guard lock(mutex_);
    if (credit_ == 0) return false;
    --credit_;
    return true;
  }
  void return_credit() {
    std::lock_guard lock(mutex_);
    ++credit_;
  }

  // False, leaving `done` uncalled, when too many pieces wait already.
  bool push_piece(std::string data, bool last, SendDone done) {
    std::function<void()> wake;
    {
      std::lock_guard lock(mutex_);
      if (pieces_.size() >= kMaxPendingPieces) return false;
      pieces_.push_back(UploadPiece{std::move(data), last, PieceReply(std::move(done))});
      wake = wake_;
    }
    if (wake) wake();
    return true;
  }
  std::optional<UploadPiece> take_piece() {
    std::lock_guard lock(mutex_);
    if (pieces_.empty()) return std::nullopt;
    UploadPiece piece = std::move(pieces_.front());
    pieces_.pop_front();
    return piece;
  }

 private:
  static constexpr std::size_t kMaxPendingPieces = 4;
  mutable std::mutex mutex_;
  bool cancelled_ = false;
  std::function<void()> on_cancel_;
  std::function<void()> wake_;
  std::size_t credit_ = 0;
  std::deque<UploadPiece> pieces_;
};

}  // namespace halvo::http
