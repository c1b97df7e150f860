#pragma once
#include "frame/app.h"

namespace halvo::lib {

// Runs once on the event-loop thread when window "main" exists. Throws to
// end the program.
void setup(frame::App& app);

}  // namespace halvo::lib
