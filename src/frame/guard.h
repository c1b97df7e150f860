#pragma once
// Runs the body of a Qt slot or callback so that no exception leaves it: an
// exception that escapes into the toolkit's event loop ends the program.
#include "frame/logging.h"

#include <exception>
#include <string_view>

namespace halvo::frame {

// Runs `body`; an exception it throws is logged under `what` and dropped.
// Returns false when it threw.
template <typename Body>
bool guarded(std::string_view what, Body&& body) noexcept {
  try {
    body();
    return true;
  } catch (const std::exception& e) {
    try {
      logger("halvo_client_lib::frame")->error("{} failed: {}", what, e.what());
    } catch (...) {
    }
  } catch (...) {
    try {
      logger("halvo_client_lib::frame")->error("{} failed", what);
    } catch (...) {
    }
  }
  return false;
}

}  // namespace halvo::frame
