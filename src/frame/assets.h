#pragma once
// The embedded asset set: every file of the built web application, each a
// brotli stream inside one blob linked into the program, plus the
// content-security hash sources of the pages' inline scripts.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace halvo::frame {

struct AssetEntry {
  const char* path;  // "/index.html", "/emoji/1f425.svg"
  std::size_t offset;
  std::size_t size;           // packed bytes
  std::size_t unpacked_size;  // bytes after decompression
};

struct PageHash {
  const char* path;
  const char* source;  // "'sha256-...'"
};

class AssetSet {
 public:
  AssetSet() = default;
  // `entries` must be sorted by path.
  AssetSet(std::span<const AssetEntry> entries, const unsigned char* blob, std::span<const PageHash> hashes)
      : entries_(entries), blob_(blob), hashes_(hashes) {}

  const AssetEntry* find(std::string_view path) const;
  // The entry served for a request path: the path itself (empty or "/" is
  // "/index.html"), then path + ".html", then path + "/index.html", and
  // finally the boot page, so that any unknown path shows the application.
  const AssetEntry* resolve(std::string_view request_path) const;
  std::span<const unsigned char> packed(const AssetEntry& entry) const { return {blob_ + entry.offset, entry.size}; }
  // Decompressed bytes; nullopt when the stream is damaged.
  std::optional<std::string> read(const AssetEntry& entry) const;
  std::vector<std::string_view> page_hashes(std::string_view path) const;
  std::span<const AssetEntry> entries() const { return entries_; }

 private:
  std::span<const AssetEntry> entries_;
  const unsigned char* blob_ = nullptr;
  std::span<const PageHash> hashes_;
};

// Decompresses one brotli stream whose decompressed size is known.
std::optional<std::string> brotli_decompress(std::span<const unsigned char> packed, std::size_t unpacked_size);

// A MIME type for an asset path, by extension.
std::string_view mime_type_for(std::string_view path);

}  // namespace halvo::frame
