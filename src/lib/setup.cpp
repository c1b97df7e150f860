#include "lib/setup.h"

#include "frame/logging.h"
#include "frame/window.h"
#include "mic_permission/mic_permission.h"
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
  // Microphone and camera requests of window "main" are answered by the
  // host's own record; the hook never fails the setup.
  if (app.windows().get("main")) mic_permission::attach_mic_permission_handler(app, "main");
}

}  // namespace halvo::lib
