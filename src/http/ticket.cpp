/*
 * Maps a label and request id to a weak reference to that request's FetchTicket, so the registry
 * never keeps a ticket alive while cancel can still reach a running request.
 */
#include "http/ticket.h"

#include <algorithm>

namespace halvo::http {

CancelRegistry::CancelRegistry() = default;
CancelRegistry::~CancelRegistry() = default;

std::shared_ptr<FetchTicket> CancelRegistry::open(const std::string& label, std::int64_t rid) {
  auto ticket = std::make_shared<FetchTicket>();
  std::lock_guard lock(mutex_);
  // Expired entries are pruned on each open, and a repeated key replaces the older ticket.
  std::erase_if(tickets_, [](const auto& entry) { return entry.second.expired(); });
  tickets_[{label, rid}] = ticket;
  return ticket;
}

std::shared_ptr<FetchTicket> CancelRegistry::find(const std::string& label, std::int64_t rid) {
  std::lock_guard lock(mutex_);
  auto it = tickets_.find({label, rid});
  return it == tickets_.end() ? nullptr : it->second.lock();
}

bool CancelRegistry::cancel(const std::string& label, std::int64_t rid) {
  std::shared_ptr<FetchTicket> ticket;
  {
    std::lock_guard lock(mutex_);
    auto it = tickets_.find({label, rid});
    if (it == tickets_.end()) return false;
    ticket = it->second.lock();
    tickets_.erase(it);
  }
  // Returns false when the ticket is already gone; otherwise the ticket is cancelled outside the
  // registry lock.
  if (!ticket) return false;
  ticket->cancel();
  return true;
}

}  // namespace halvo::http
