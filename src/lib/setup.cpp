#include "lib/setup.h"

#include "frame/logging.h"

namespace halvo::lib {

void setup(frame::App&) {
  // Nothing is logged before this point.
  frame::install_logging();
}

}  // namespace halvo::lib
