/*
 * Tests base64 round trips and refusals, and hex output with and without a separator. It also
 * tests the atomic writer in three cases: a replace with the requested mode, a write that fails
 * part way, and a target that cannot be renamed over.
 */
#include "base/atomic_file.h"
#include "base/base64.h"
#include "base/hex.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <fstream>
#include <sstream>

namespace halvo::base {
namespace {

namespace fs = std::filesystem;

TEST(Base64, RoundTripsEveryLengthAndRefusesMalformedText) {
  std::string bytes;
  // Bytes counting down from 255 put high bytes into every prefix, and lengths 0 to 7 hit each
  // remainder mod 3 at least twice.
  for (int i = 0; i < 256; ++i) bytes += static_cast<char>(255 - i);
  for (std::size_t len = 0; len <= 7; ++len) {
    auto encoded = base64_encode(std::string_view(bytes).substr(0, len));
    EXPECT_EQ(base64_decode(encoded), bytes.substr(0, len)) << encoded;
  }
  EXPECT_EQ(base64_encode("Man"), "TWFu");
  EXPECT_EQ(base64_encode("Ma"), "TWE=");
  EXPECT_EQ(base64_encode("M"), "TQ==");
  EXPECT_EQ(base64_encode(bytes), base64_encode(*base64_decode(base64_encode(bytes))));
  // Each is refused for a different reason: length not a multiple of 4, data after '=', a '=' in
  // the second place, padding before the last group, '-' outside the alphabet, and a trailing
  // newline.
  for (const char* bad : {"abc", "TQ=A", "T===", "TQ==TQ==", "TW-u", "TWFu\n"}) {
    EXPECT_EQ(base64_decode(bad), std::nullopt) << bad;
  }
}

TEST(Hex, PairsWithAndWithoutSeparator) {
  const unsigned char bytes[] = {0x00, 0x0f, 0xa0, 0xff};
  EXPECT_EQ(to_hex(bytes), "000fa0ff");
  EXPECT_EQ(to_hex(bytes, ":"), "00:0f:a0:ff");
  EXPECT_EQ(to_hex({}), "");
}

class AtomicFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/halvo-base-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::size_t entries(const fs::path& p) {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(p), fs::directory_iterator()));
  }
  fs::path dir_;
};

TEST_F(AtomicFileTest, ReplacesWithTheModeAskedAndLeavesNoTemporaryFile) {
  const auto target = dir_ / "sub" / "entry.desktop";
  write_file_atomically(target, "first");
  EXPECT_EQ(read(target), "first");
  // The default mode 0600 applies even though the folder sub had to be created first.
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  write_file_atomically(target, std::string("second\0with nul", 15), 0644);
  EXPECT_EQ(read(target), std::string("second\0with nul", 15));
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  // Only the target remains, so neither write left a .entry.desktop.XXXXXX file behind.
  EXPECT_EQ(entries(dir_ / "sub"), 1u);
}

TEST_F(AtomicFileTest, FailedWriteLeavesTheOldFileIntact) {
  const auto target = dir_ / "store.json";
  write_file_atomically(target, "old content");
  // Writes beyond 64 bytes fail, as on a full disk.
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit small = saved;
  small.rlim_cur = 64;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  std::string error;
  try {
    write_file_atomically(target, std::string(4096, 'n'));
  } catch (const AtomicWriteError& e) {
    error = e.what();
  }
  // The limit is restored before the test reads any file again.
  setrlimit(RLIMIT_FSIZE, &saved);
  EXPECT_TRUE(error.starts_with("failed to write " + (dir_ / ".store.json.").string())) << error;
  EXPECT_EQ(read(target), "old content");
  // The single entry is the old store.json, with no temporary file left.
  EXPECT_EQ(entries(dir_), 1u);
}

TEST_F(AtomicFileTest, TargetThatCannotBeReplacedIsReported) {
  fs::create_directory(dir_ / "busy");
  std::ofstream(dir_ / "busy" / "keep") << "kept";
  // rename refuses to replace a directory with a file, so commit throws and the destructor removes
  // the temporary file.
  EXPECT_THROW(write_file_atomically(dir_ / "busy", "x"), AtomicWriteError);
  EXPECT_EQ(read(dir_ / "busy" / "keep"), "kept");
  EXPECT_EQ(entries(dir_), 1u);
}

}  // namespace
}  // namespace halvo::base
