/*
 * Holds the single push-to-talk state as a function-local static, created on the first call.
 */
#include "desktop/ptt_state.h"

namespace halvo::desktop {

PttState& ptt_state() {
  static PttState state;
  return state;
}

}  // namespace halvo::desktop
