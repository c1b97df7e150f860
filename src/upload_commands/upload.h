#pragma once
// "upload_file_native": one file from the local disk to the chat server's
// upload endpoint as a multipart POST over the one trust-checked connect
// path, with "upload-progress" events while the file is being sent.
#include "frame/events.h"

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace halvo::upload_commands {

struct UploadArgs {
  std::string file_path;
  std::string upload_url;
  std::string token;
  std::string upload_id;
};

struct UploadLimits {
  // Resolution, TCP and the TLS handshake together.
  std::chrono::milliseconds connect{30'000};
  // Once connected: the longest time without a byte moving either way.
  std::chrono::milliseconds idle{60'000};
  // The file's size by path; tests replace it to make the size unreadable.
  std::function<std::optional<std::uint64_t>(const std::filesystem::path&)> file_size;
};

// Bytes read from the file at a time; the progress events count these reads.
inline constexpr std::size_t kReadPiece = 4096;
// Reads are collected into chunks of this size before they are written.
inline constexpr std::size_t kWriteChunk = 64 * 1024;
// The most of the server's answer body that is read.
inline constexpr std::size_t kMaxAnswerBody = 64 * 1024;

// The final component of `path` ("/" and "\" both separate), or "file" when
// there is none or it is not valid UTF-8.
std::string upload_name(std::string_view path);
// The MIME type for the text after the name's last "." (the whole name
// without one), matched lower-cased.
std::string mime_for_extension(std::string_view name);
// The name as a form's filename parameter: '"', CR and LF percent-encoded, as
// the page's forms send them, so a name cannot end the parameter or add a line.
std::string form_filename(std::string_view name);
// Bytes between two progress events: a hundredth of the size (at least 1),
// 512 KiB without a size.
std::uint64_t progress_step(std::optional<std::uint64_t> total);

// Runs one upload and answers {id, url, filename}; failures throw
// frame::CommandError with the text the page shows.
boost::asio::awaitable<nlohmann::json> upload_file_native(UploadArgs args, std::filesystem::path data_dir,
                                                          frame::EventSink& events, UploadLimits limits = {});

}  // namespace halvo::upload_commands
