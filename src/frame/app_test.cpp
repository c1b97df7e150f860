/*
 * Checks that an app made for tests, with no live window, refuses both event emits and channel
 * sends.
 */
#include "frame/app.h"

#include <gtest/gtest.h>

namespace halvo::frame {

TEST(App, AnEmitWithNoWindowToReceiveItReportsThatNothingWasDelivered) {
  auto app = App::for_tests();
  EXPECT_FALSE(app->emit_to_all("ws-state", "open"));
  const std::uint8_t bytes[] = {1, 2, 3};
  EXPECT_FALSE(app->send_bytes("main", 1, bytes));
}

}  // namespace halvo::frame
