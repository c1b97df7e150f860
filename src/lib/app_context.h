#pragma once
#include "frame/app_context.h"

namespace halvo::lib {

// The application context: the build-time configuration under config/,
// the embedded asset set and the default window icon. Runs on the context
// thread of start-up; never varies.
frame::AppContext build_app_context(frame::AssetSet assets);

}  // namespace halvo::lib
