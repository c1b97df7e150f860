#pragma once
// A command body reports failure by throwing CommandError with the text the
// page receives unchanged.
#include <stdexcept>
#include <string>

namespace halvo::frame {

class CommandError : public std::runtime_error {
 public:
  explicit CommandError(const std::string& text) : std::runtime_error(text) {}
};

}  // namespace halvo::frame
