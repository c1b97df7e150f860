#include "lib/setup.h"

#include "frame/logging.h"
#include "tray/tray.h"

namespace halvo::lib {

void setup(frame::App& app) {
  // Nothing is logged before this point.
  frame::install_logging();
  // A failure to create the icon ends the program.
  app.states().manage(tray::create_tray(app));
  // Without a notification area, closing window "main" ends the program,
  // since the menu's Quit cannot be reached.
  tray::end_on_main_close_without_tray(app);
  // The microphone permission handler of window "main" comes with voice,
  // which is not available yet.
}

}  // namespace halvo::lib
