/*
 * Tests asset lookup order, decompression and MIME typing against an asset set built in memory.
 * stored_stream wraps each file in a hand-written brotli stream that stores the bytes
 * uncompressed. Fixture sorts the files, appends each stream to one blob and records its offset,
 * packed size and unpacked size in an entry.
 */
#include "frame/assets.h"

#include <brotli/decode.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace halvo::frame {
namespace {

// Brotli streams made of one uncompressed meta-block are valid input for the
// decoder; building them here keeps the fixture free of the encoder.
std::string stored_stream(const std::string& data) {
  // WBITS=16 (bit 0), then ISLAST=0, MNIBBLES=4, MLEN-1, ISUNCOMPRESSED=1,
  // padded to a byte; then the bytes; then an empty last meta-block.
  std::vector<unsigned char> out;
  std::uint64_t bits = 0;
  int nbits = 0;
  // Appends the n low bits of v, least significant first, and flushes each whole byte.
  auto put = [&](std::uint64_t v, int n) {
    bits |= v << nbits;
    nbits += n;
    while (nbits >= 8) {
      out.push_back(static_cast<unsigned char>(bits & 0xff));
      bits >>= 8;
      nbits -= 8;
    }
  };
  put(0, 1);                 // WBITS = 16
  put(0, 1);                 // ISLAST = 0
  put(0, 2);                 // MNIBBLES = 4
  // The length is stored minus one in 16 bits, so each file here must hold between 1 and 65536
  // bytes.
  put(data.size() - 1, 16);  // MLEN - 1
  put(1, 1);                 // ISUNCOMPRESSED
  // Stored bytes must start on a byte boundary, so the header is padded with zero bits.
  if (nbits) put(0, 8 - nbits);
  for (unsigned char c : data) out.push_back(c);
  put(1, 1);  // ISLAST
  put(1, 1);  // ISLASTEMPTY
  if (nbits) put(0, 8 - nbits);
  return std::string(out.begin(), out.end());
}

struct Fixture {
  std::string blob;
  std::vector<AssetEntry> entries;
  std::vector<std::string> paths;

  explicit Fixture(std::vector<std::pair<std::string, std::string>> files) {
    // AssetSet requires entries sorted by path, and pairs sort by path first.
    std::sort(files.begin(), files.end());
    // Reserving keeps paths from reallocating, which could move the strings whose c_str pointers
    // the entries hold.
    paths.reserve(files.size());
    for (auto& [path, data] : files) {
      auto packed = stored_stream(data);
      paths.push_back(path);
      // The offset is the blob's length before this stream is appended.
      entries.push_back({paths.back().c_str(), blob.size(), packed.size(), data.size()});
      blob += packed;
    }
  }
  // The set points into blob and entries, so it is valid only while the fixture lives.
  AssetSet set() const { return AssetSet(entries, reinterpret_cast<const unsigned char*>(blob.data()), {}); }
};

}  // namespace

TEST(AssetSet, LookupOrderFallsBackToBootPage) {
  Fixture f({{"/index.html", "boot"},
             {"/settings.html", "settings page"},
             {"/docs/index.html", "docs index"},
             {"/docs", "docs file"},
             {"/emoji/1f6e2_fe0f.svg", "<svg/>"}});
  auto set = f.set();
  struct Case {
    const char* request;
    const char* served;
  } cases[] = {
      {"", "/index.html"},
      {"/", "/index.html"},
      {"/settings", "/settings.html"},
      {"/docs", "/docs"},  // the path itself wins over its index page
      {"/docs/", "/docs/index.html"},
      {"/emoji/1f6e2_fe0f.svg", "/emoji/1f6e2_fe0f.svg"},
      {"/emoji/1f6e2.svg", "/index.html"},
      {"/no/such/page", "/index.html"},
  };
  // "/settings" has no entry and falls to "/settings.html"; for "/docs/", neither "/docs/" nor
  // "/docs/.html" exists, so the trimmed "/docs" plus "/index.html" is served.
  for (const auto& c : cases) {
    const AssetEntry* hit = set.resolve(c.request);
    ASSERT_NE(hit, nullptr) << c.request;
    EXPECT_STREQ(hit->path, c.served) << c.request;
  }
  // find matches exactly and never adds a suffix or falls back.
  EXPECT_EQ(set.find("/emoji/1f6e2"), nullptr);
}

TEST(AssetSet, ReadsAndRejectsDamagedStreams) {
  Fixture f(std::vector<std::pair<std::string, std::string>>{{"/index.html", "hello, asset"}});
  auto set = f.set();
  auto body = set.read(*set.find("/index.html"));
  ASSERT_TRUE(body);
  EXPECT_EQ(*body, "hello, asset");

  AssetEntry wrong_size = *set.find("/index.html");
  // One byte too many is enough to make read fail, since the decoded length must equal
  // unpacked_size.
  wrong_size.unpacked_size += 1;
  EXPECT_FALSE(set.read(wrong_size));
  const unsigned char junk[] = {0xff, 0xff, 0xff, 0xff};
  EXPECT_FALSE(brotli_decompress(junk, 4));
}

TEST(AssetSet, MimeTypes) {
  EXPECT_EQ(mime_type_for("/index.html"), "text/html");
  EXPECT_EQ(mime_type_for("/assets/index-abc.js"), "text/javascript");
  EXPECT_EQ(mime_type_for("/rnnoise.wasm"), "application/wasm");
  EXPECT_EQ(mime_type_for("/manifest.webmanifest"), "application/manifest+json");
  EXPECT_EQ(mime_type_for("/unknown.bin"), "application/octet-stream");
}

}  // namespace halvo::frame
