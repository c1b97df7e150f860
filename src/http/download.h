#pragma once
// "plugin:http|download": the body of a GET streamed into a file on disk,
// for saves too large to pass through the page. The body goes into a
// temporary file beside the target (the one atomic file writer), which is
// renamed over the target once the whole body arrived and removed on any
// failure; the call answers only after the rename.
#include "http/host_fetch.h"

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>

namespace halvo::http {

// `url` is fetched as hostFetch does (with `server_trust` the trust-store
// check of the chat server, else system validation and public addresses
// only). Answers {path, size}; a status other than 2xx, a cut body or a
// failed write throws frame::CommandError and leaves no file behind (an
// existing target stays as it was).
boost::asio::awaitable<nlohmann::json> download_to_file(std::string url, bool server_trust,
                                                        std::filesystem::path target, std::filesystem::path data_dir,
                                                        frame::EventSink& events, CancelRegistry& registry,
                                                        std::string label, FetchLimits limits = {});

}  // namespace halvo::http
