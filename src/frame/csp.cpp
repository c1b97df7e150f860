/*
 * Prepares an HTML page together with the Content-Security-Policy it is served with. Nonce
 * placeholders in the HTML are replaced by the given number, which is then added to style-src and
 * script-src along with the given script hashes. The escaped policy is inserted as a meta tag
 * after the head tag. fresh_nonce supplies that number from OpenSSL's random generator.
 */
#include "frame/csp.h"

#include <openssl/rand.h>

#include <stdexcept>

namespace halvo::frame {
namespace {

bool replace_all(std::string& text, std::string_view from, std::string_view to) {
  bool any = false;
  // The next search starts after the inserted text, so a replacement that contains `from` is not
  // replaced again.
  for (std::size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size())) {
    text.replace(pos, from.size(), to);
    any = true;
  }
  return any;
}

// Escapes the characters that could end or break a double-quoted attribute value.
std::string attribute_escape(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace

// Splits the policy on ";", drops empty parts and leading spaces, and rejoins the parts with "; ".
// The sources are appended to every directive named `name`, or a new directive is added at the end
// if there is none. For example, "default-src 'self'; script-src 'self'" with script-src and
// "'nonce-7'" gives "default-src 'self'; script-src 'self' 'nonce-7'".
std::string extend_directive(std::string_view policy, std::string_view name, std::string_view sources) {
  std::string out;
  bool found = false;
  std::size_t start = 0;
  // The loop runs while start is at most the size, so the part after the last ";" is also taken;
  // start then becomes size+1 and the loop stops.
  while (start <= policy.size()) {
    std::size_t end = policy.find(';', start);
    if (end == std::string_view::npos) end = policy.size();
    std::string_view part = policy.substr(start, end - start);
    while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
    if (!part.empty()) {
      if (!out.empty()) out += "; ";
      out += part;
      std::string_view head = part.substr(0, part.find(' '));
      if (head == name) {
        out += ' ';
        out += sources;
        found = true;
      }
    }
    start = end + 1;
  }
  if (!found) {
    if (!out.empty()) out += "; ";
    out += name;
    out += ' ';
    out += sources;
  }
  return out;
}

PreparedPage prepare_page(std::string html, std::string_view base_policy,
                          std::span<const std::string_view> script_hashes, std::uint64_t nonce) {
  std::string policy(base_policy);
  const std::string nonce_text = std::to_string(nonce);
  const std::string nonce_source = "'nonce-" + nonce_text + "'";
  // style-src gains the nonce only when the page actually used the style placeholder.
  if (replace_all(html, kStyleNoncePlaceholder, nonce_text))
    policy = extend_directive(policy, "style-src", nonce_source);
  std::string script_sources;
  // script-src gets the nonce if the placeholder was present, plus every hash; with neither,
  // script-src is left as it was.
  if (replace_all(html, kScriptNoncePlaceholder, nonce_text)) script_sources = nonce_source;
  for (auto hash : script_hashes) {
    if (!script_sources.empty()) script_sources += ' ';
    script_sources += hash;
  }
  if (!script_sources.empty()) policy = extend_directive(policy, "script-src", script_sources);

  const std::string meta = "<meta http-equiv=\"Content-Security-Policy\" content=\"" + attribute_escape(policy) + "\">";
  // The policy must come before every element it governs: right after <head>.
  std::size_t head = html.find("<head");
  // The tag goes right after the ">" of the first "<head"; a page without one gets the tag at its
  // very start.
  std::size_t insert_at = head == std::string::npos ? std::string::npos : html.find('>', head);
  if (insert_at == std::string::npos) {
    html.insert(0, meta);
  } else {
    html.insert(insert_at + 1, meta);
  }
  return {std::move(html), std::move(policy)};
}

std::uint64_t fresh_nonce() {
  std::uint64_t value = 0;
  // RAND_bytes returns 1 only on success; on failure this throws rather than use a predictable
  // nonce.
  if (RAND_bytes(reinterpret_cast<unsigned char*>(&value), sizeof value) != 1) {
    throw std::runtime_error("no random bytes for the page nonce");
  }
  return value;
}

}  // namespace halvo::frame
