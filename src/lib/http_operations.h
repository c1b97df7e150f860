#pragma once
#include "frame/app.h"

namespace halvo::lib {

// The HTTP plugin's page operations ("plugin:http|fetch", "fetch_send",
// "fetch_read_body", "fetch_cancel"), served by the host's own HTTPS client;
// large bodies travel in bounded pieces, responses on the page's byte channel.
void serve_http_operation(frame::App& app, frame::Invocation& inv, const std::string& name,
                          const frame::Permit& permit);

}  // namespace halvo::lib
