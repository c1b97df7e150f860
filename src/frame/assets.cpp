/*
 * Looks up, decompresses and types the embedded web assets. find binary-searches the path-sorted
 * entry table, and resolve chains several find calls into a fixed fallback order. read
 * decompresses an entry's slice of the blob to its recorded size, and mime_type_for picks a
 * content type by suffix.
 */
#include "frame/assets.h"

#include <brotli/decode.h>

#include <algorithm>

namespace halvo::frame {

const AssetEntry* AssetSet::find(std::string_view path) const {
  // lower_bound needs entries sorted in byte order of their paths; unsorted entries make lookups
  // miss.
  auto it = std::lower_bound(entries_.begin(), entries_.end(), path,
                             [](const AssetEntry& e, std::string_view p) { return std::string_view(e.path) < p; });
  if (it == entries_.end() || std::string_view(it->path) != path) return nullptr;
  return &*it;
}

const AssetEntry* AssetSet::resolve(std::string_view request_path) const {
  std::string path(request_path.empty() || request_path == "/" ? "/index.html" : request_path);
  // A path without a leading slash gets one, so "settings" is looked up as "/settings".
  if (path.front() != '/') path.insert(path.begin(), '/');
  if (const auto* hit = find(path)) return hit;
  if (const auto* hit = find(path + ".html")) return hit;
  std::string base = path;
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  if (const auto* hit = find(base + "/index.html")) return hit;
  // Null only when the set has no "/index.html".
  return find("/index.html");
}

std::optional<std::string> AssetSet::read(const AssetEntry& entry) const {
  return brotli_decompress(packed(entry), entry.unpacked_size);
}

std::vector<std::string_view> AssetSet::page_hashes(std::string_view path) const {
  std::vector<std::string_view> out;
  for (const auto& h : hashes_) {
    if (path == h.path) out.emplace_back(h.source);
  }
  return out;
}

std::optional<std::string> brotli_decompress(std::span<const unsigned char> packed, std::size_t unpacked_size) {
  // On return, decoded holds the bytes actually written; a stream that fails, or that yields a
  // different length, gives nullopt.
  std::string out(unpacked_size, '\0');
  std::size_t decoded = unpacked_size;
  auto result =
      BrotliDecoderDecompress(packed.size(), packed.data(), &decoded, reinterpret_cast<std::uint8_t*>(out.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != unpacked_size) return std::nullopt;
  return out;
}

std::string_view mime_type_for(std::string_view path) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {".html", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".ico", "image/x-icon"},
      {".wasm", "application/wasm"},
      {".ogg", "audio/ogg"},
      {".json", "application/json"},
      {".webmanifest", "application/manifest+json"},
      {".md", "text/markdown"},
      {".woff2", "font/woff2"},
  };
  for (const auto& [ext, type] : kTypes) {
    // The first matching suffix in table order wins, and the match is case-sensitive, so "/A.HTML"
    // gets application/octet-stream.
    if (path.size() >= ext.size() && path.substr(path.size() - ext.size()) == ext) return type;
  }
  return "application/octet-stream";
}

}  // namespace halvo::frame
