/*
 * Collects the bodies of inline script elements from an HTML page and turns a script into a
 * content-security hash source. inline_scripts searches a lowercased copy so tags match in any
 * case, then cuts text from the original at the same offsets, since per-byte lowering keeps
 * lengths equal; sha256_source hashes the exact bytes with SHA-256 and base64-encodes the digest.
 */
#include "page_hash.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cctype>

namespace halvo::tools {
namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

bool has_src_attribute(std::string_view tag) {
  // tag is the text between "<script" and ">".
  std::string t = lower(tag);
  // A match counts only when "src" starts the tag text or follows whitespace and its next
  // non-space character is '=', so "data-src=" fails on the '-' and "\nsrc='b.js'" passes.
  for (std::size_t pos = t.find("src"); pos != std::string::npos; pos = t.find("src", pos + 1)) {
    bool starts = pos == 0 || std::isspace(static_cast<unsigned char>(t[pos - 1]));
    std::size_t after = pos + 3;
    while (after < t.size() && std::isspace(static_cast<unsigned char>(t[after]))) ++after;
    if (starts && after < t.size() && t[after] == '=') return true;
  }
  return false;
}

}  // namespace

std::vector<std::string> inline_scripts(std::string_view html) {
  std::vector<std::string> scripts;
  std::string lowered = lower(html);
  std::size_t pos = 0;
  while ((pos = lowered.find("<script", pos)) != std::string::npos) {
    std::size_t tag_end = lowered.find('>', pos);
    if (tag_end == std::string::npos) throw std::runtime_error("unterminated <script> tag");
    std::size_t close = lowered.find("</script", tag_end);
    if (close == std::string::npos) throw std::runtime_error("<script> without </script>");
    // Adding 7 skips the characters of "<script", leaving only the attribute text.
    std::string_view tag = html.substr(pos + 7, tag_end - pos - 7);
    if (!has_src_attribute(tag)) scripts.emplace_back(html.substr(tag_end + 1, close - tag_end - 1));
    pos = close;
  }
  return scripts;
}

std::string sha256_source(std::string_view script) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(script.data()), script.size(), digest);
  // The 32 digest bytes need 4*((32+2)/3) = 44 base64 characters, plus one for the NUL that
  // EVP_EncodeBlock writes after them.
  unsigned char b64[4 * ((SHA256_DIGEST_LENGTH + 2) / 3) + 1];
  int n = EVP_EncodeBlock(b64, digest, SHA256_DIGEST_LENGTH);
  return "'sha256-" + std::string(reinterpret_cast<char*>(b64), n) + "'";
}

}  // namespace halvo::tools
