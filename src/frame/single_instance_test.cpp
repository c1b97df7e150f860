#include "frame/plugins/single_instance.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace halvo::frame::plugins {

TEST(SingleInstance, OneClaimUntilReleasedAndNoProfileBesideASilentOwner) {
  auto folder = std::filesystem::temp_directory_path() / ("halvo-claim-" + std::to_string(::getpid()));
  SingleInstanceClaim owner(folder, "com.halvo.client-test");
  ASSERT_TRUE(owner.try_take());

  // The owner holds the claim but nothing answers on its socket: a later
  // launch waits out its patience and does not take the claim.
  auto check = check_single_instance(folder, "com.halvo.client-test", handover_message("/", {"halvo"}),
                                     std::chrono::milliseconds(300));
  EXPECT_EQ(check.role, InstanceRole::owner_unresponsive);
  EXPECT_EQ(check.claim, nullptr);

  owner.release();
  auto after = check_single_instance(folder, "com.halvo.client-test", handover_message("/", {"halvo"}),
                                     std::chrono::milliseconds(300));
  EXPECT_EQ(after.role, InstanceRole::first);
  ASSERT_NE(after.claim, nullptr);
  EXPECT_TRUE(after.claim->held());
  after.claim.reset();
  std::filesystem::remove_all(folder);
}

TEST(SingleInstance, HandoverMessageIsOneJsonLine) {
  auto message = handover_message("/home/u", {"/usr/bin/halvo", "--autostarted", "line\nbreak"});
  EXPECT_EQ(message.back(), '\n');
  EXPECT_EQ(message.find('\n'), message.size() - 1);
  auto parsed = nlohmann::json::parse(message);
  EXPECT_EQ(parsed["args"][2], "line\nbreak");
}

}  // namespace halvo::frame::plugins
