/*
 * Streams the body of a GET into a file through host_fetch. The head callback checks the status
 * and opens the atomic writer. The message callback writes data frames and asks for more body.
 * After the fetch returns, the shared state decides the outcome: any recorded failure or a missing
 * end frame drops the writer and throws, otherwise the writer commits. The state sits in a
 * shared_ptr because the coroutine and both stored callbacks all reach it.
 */
#include "http/download.h"

#include "base/atomic_file.h"
#include "frame/command_error.h"

#include <atomic>
#include <memory>
#include <optional>

namespace halvo::http {
namespace {

using frame::CommandError;
using nlohmann::json;

// `failure` keeps the first error recorded, since later paths set it only while it is empty;
// `size` counts payload bytes written.
struct SaveState {
  std::optional<base::AtomicFileWriter> writer;
  std::uint64_t size = 0;
  std::size_t messages = 0;
  bool ended = false;
  std::optional<std::string> failure;
};

// Starts at 1 and is atomic, so concurrent downloads get distinct rids.
std::int64_t next_rid() {
  static std::atomic<std::int64_t> rid{1};
  return rid++;
}

}  // namespace

boost::asio::awaitable<json> download_to_file(std::string url, bool server_trust, std::filesystem::path target,
                                              std::filesystem::path data_dir, frame::EventSink& events,
                                              CancelRegistry& registry, std::string label, FetchLimits limits) {
  if (!target.is_absolute()) throw CommandError("download failed: the target path must be absolute");
  target = target.lexically_normal();
  if (!target.has_filename()) throw CommandError("download failed: the target path names no file");
  // The requests of saves have their own label, so a page's rid never meets one.
  const std::string key = "download:" + label;
  const std::int64_t rid = next_rid();
  auto state = std::make_shared<SaveState>();
  const json grant{{"rid", rid}};
  // Grants one more read of the body; a throw means the request already ended, so it is ignored.
  auto more = [&registry, key, grant] {
    try {
      host_fetch_read_body(registry, key, grant);
    } catch (const std::exception&) {
      // The request has ended; nothing more comes.
    }
  };
  // Calls more() even after a bad status, so the next data frame is refused and the request ends.
  // For example, a 404 records "server returned 404" and writes nothing.
  BodyStream stream{[state, target, more](json head) {
                      const int status = head.value("status", 0);
                      if (status < 200 || status > 299) {
                        state->failure = "download failed: server returned " + std::to_string(status);
                      } else {
                        try {
                          state->writer.emplace(target, 0644);
                        } catch (const std::exception& e) {
                          state->failure = std::string("download failed: ") + e.what();
                        }
                      }
                      more();
                    },
                    [state, more](std::span<const std::uint8_t> message) {
                      if (message.empty()) return false;
                      // The first byte is the frame kind and the rest is its payload.
                      const std::string_view bytes(reinterpret_cast<const char*>(message.data()) + 1,
                                                   message.size() - 1);
                      switch (message[0]) {
                        case kFrameData:
                          // Refusing a message ends the request, so no unwanted byte is read.
                          if (state->failure || !state->writer) return false;
                          try {
                            state->writer->write(bytes);
                          } catch (const std::exception& e) {
                            state->failure = std::string("download failed: ") + e.what();
                            return false;
                          }
                          state->size += bytes.size();
                          // Asks for more only after each kReadCredit data frames, so reading
                          // stays paced to writing.
                          if (++state->messages % kReadCredit == 0) more();
                          return true;
                        case kFrameEnd:
                          state->ended = true;
                          return true;
                        default:
                          // Any other frame kind carries error text from the fetch.
                          if (!state->failure) state->failure = "download failed: " + std::string(bytes);
                          return true;
                      }
                    }};
  json request{{"rid", rid},      {"url", url},
               {"method", "GET"}, {"headers", json::array()},
               {"body", nullptr}, {"serverTrust", server_trust}};
  try {
    co_await host_fetch(request, data_dir, events, registry, key, limits, std::move(stream));
  } catch (const std::exception& e) {
    if (!state->failure) state->failure = std::string("download failed: ") + e.what();
  }
  // A fetch that returned without an end frame counts as a cut body.
  if (!state->failure && !state->ended) state->failure = "download failed: the body ended early";
  if (state->failure) {
    state->writer.reset();  // removes the temporary file
    throw CommandError(*state->failure);
  }
  try {
    // If commit throws, resetting the writer removes the temporary file and leaves the target
    // untouched.
    state->writer->commit();
  } catch (const std::exception& e) {
    state->writer.reset();
    throw CommandError(std::string("download failed: ") + e.what());
  }
  co_return json{{"path", target.string()}, {"size", state->size}};
}

}  // namespace halvo::http
