/*
 * Serves the page's HTTP plugin operations by name. fetch and download check the url, and download
 * also its path, against the permit, then spawn a task whose completion answers the responder.
 * fetch_send, fetch_read_body and fetch_cancel act on requests already recorded in one
 * process-wide CancelRegistry under the window's label. A fetch with a byte channel resolves early
 * with the response head and sends body bytes on that channel; a shared flag then stops the
 * completion from answering again.
 */
#include "lib/http_operations.h"

#include "frame/command_error.h"
#include "frame/invocation.h"
#include "frame/runtime.h"
#include "http/download.h"
#include "http/host_fetch.h"
#include "lib/args.h"

#include <boost/asio/co_spawn.hpp>

namespace halvo::lib {
namespace {

// One registry for all windows, so later fetch_send, read and cancel calls can find a request that
// fetch or download started.
http::CancelRegistry& requests() {
  static http::CancelRegistry registry;
  return registry;
}

// The completion of a request task: its answer, or its error's text (`fallback`
// for an error that is no exception). Nothing once `answered` says the head
// already went back.
auto answer_when_done(std::shared_ptr<frame::Responder> responder, std::string fallback,
                      std::shared_ptr<bool> answered = nullptr) {
  return [responder = std::move(responder), fallback = std::move(fallback), answered = std::move(answered)](
             std::exception_ptr error, nlohmann::json answer) {
    // Returns without answering once the head has gone back, so the responder is resolved only
    // once per call.
    if (answered && *answered) return;
    if (!error) {
      responder->resolve(std::move(answer));
      return;
    }
    // Rethrowing is the way to reach the exception object held by an exception_ptr and read its
    // text.
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      responder->reject(e.what());
    } catch (...) {
      responder->reject(fallback);
    }
  };
}

}  // namespace

void serve_http_operation(frame::App& app, frame::Invocation& inv, const std::string& name,
                          const frame::Permit& permit) {
  if (name == "fetch") {
    std::string url;
    // A missing or non-string url leaves url empty, and the empty string is then checked by
    // admits_url as it is.
    if (inv.args.is_object() && inv.args.contains("url") && inv.args["url"].is_string()) url = inv.args["url"];
    if (!permit.admits_url(url)) throw frame::CommandError("url not allowed: " + url);
    auto responder = inv.responder;
    // With a byte channel the call is answered with the head and the body
    // follows on the channel.
    std::optional<http::BodyStream> stream;
    auto answered = std::make_shared<bool>(false);
    if (inv.args.is_object() && inv.args.contains("channel") && !inv.args["channel"].is_null()) {
      // The channel is parsed only when the key is present and not null. A malformed reference
      // throws here, before any task is spawned.
      const std::uint64_t channel = Args("plugin:http|fetch", inv.args).channel("channel");
      stream = http::BodyStream{[responder, answered](nlohmann::json head) {
                                  *answered = true;
                                  responder->resolve(std::move(head));
                                },
                                [&app, label = inv.window_label, channel](std::span<const std::uint8_t> bytes) {
                                  return app.send_bytes(label, channel, bytes);
                                }};
    }
    // host_fetch registers the request under (window, rid) before it returns,
    // so a cancel that comes at once still finds it.
    boost::asio::co_spawn(
        app.runtime().executor(),
        http::host_fetch(inv.args, app.data_dir(), app, requests(), inv.window_label, {}, std::move(stream)),
        // A streamed request was answered with its head already.
        answer_when_done(responder, "http request failed", answered));
    return;
  }
  if (name == "download") {
    const Args args("plugin:http|download", inv.args);
    const std::string url = args.string("url");
    const std::filesystem::path path = args.string("path");
    // serverTrust counts only when it is a boolean true. Absence or any other type means false.
    const auto server_trust = inv.args.is_object() && inv.args.contains("serverTrust") &&
                              inv.args["serverTrust"].is_boolean() && inv.args["serverTrust"].get<bool>();
    if (!permit.admits_url(url)) throw frame::CommandError("url not allowed: " + url);
    if (!permit.admits_path(path, app.log_dir())) throw frame::CommandError("forbidden path: " + path.string());
    auto responder = inv.responder;
    boost::asio::co_spawn(
        app.runtime().executor(),
        http::download_to_file(url, server_trust, path, app.data_dir(), app, requests(), inv.window_label),
        answer_when_done(responder, "download failed"));
    return;
  }
  if (name == "fetch_send") {
    // Holding a copy of the shared_ptr keeps the responder alive until host_fetch_send calls back.
    auto responder = inv.responder;
    http::host_fetch_send(requests(), inv.window_label, inv.args, [responder](std::optional<std::string> error) {
      if (error) {
        responder->reject(*error);
      } else {
        responder->resolve(nullptr);
      }
    });
    return;
  }
  if (name == "fetch_read_body") {
    // Answered at once with whatever the registry lookup returns for this window's request.
    inv.responder->resolve(http::host_fetch_read_body(requests(), inv.window_label, inv.args));
    return;
  }
  if (name == "fetch_cancel") {
    inv.responder->resolve(http::host_fetch_cancel(requests(), inv.window_label, inv.args));
    return;
  }
  // Any other operation name is rejected through the responder rather than thrown.
  inv.responder->reject("http." + name + " is not supported");
}

}  // namespace halvo::lib
