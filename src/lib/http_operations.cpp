#include "lib/http_operations.h"

#include "frame/command_error.h"
#include "frame/invocation.h"
#include "frame/runtime.h"
#include "http/host_fetch.h"

#include <boost/asio/co_spawn.hpp>

namespace halvo::lib {
namespace {

http::CancelRegistry& requests() {
  static http::CancelRegistry registry;
  return registry;
}

}  // namespace

void serve_http_operation(frame::App& app, frame::Invocation& inv, const std::string& name,
                          const frame::Permit& permit) {
  if (name == "fetch") {
    std::string url;
    if (inv.args.is_object() && inv.args.contains("url") && inv.args["url"].is_string()) url = inv.args["url"];
    if (!permit.admits_url(url)) throw frame::CommandError("url not allowed: " + url);
    auto responder = inv.responder;
    // host_fetch registers the request under (window, rid) before it returns,
    // so a cancel that comes at once still finds it.
    boost::asio::co_spawn(app.runtime().executor(),
                          http::host_fetch(inv.args, app.data_dir(), app, requests(), inv.window_label),
                          [responder](std::exception_ptr error, nlohmann::json answer) {
                            if (!error) {
                              responder->resolve(std::move(answer));
                              return;
                            }
                            try {
                              std::rethrow_exception(error);
                            } catch (const std::exception& e) {
                              responder->reject(e.what());
                            } catch (...) {
                              responder->reject("http request failed");
                            }
                          });
    return;
  }
  if (name == "fetch_cancel") {
    inv.responder->resolve(http::host_fetch_cancel(requests(), inv.window_label, inv.args));
    return;
  }
  inv.responder->reject("http." + name + " is not supported");
}

}  // namespace halvo::lib
