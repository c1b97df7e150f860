/*
 * Starts the desktop application. It installs the TLS provider, then registers plugins, managed
 * states, the command dispatcher, setup, the http operations and the web view's certificate check
 * on an AppBuilder. It builds the application context on a thread with an 8 MiB stack, then builds
 * and runs the app. Start-up failures it catches are printed to stderr and end the process at once
 * with code 101.
 */
#include "lib/run.h"

#include "frame/app.h"
#include "frame/plugins/single_instance.h"
#include "frame/window.h"
#include "lib/app_context.h"
#include "lib/commands.h"
#include "lib/http_operations.h"
#include "lib/setup.h"
#include "livekit_proxy/livekit_proxy_state.h"
#include "screenshare_audio/screenshare_audio_state.h"
#include "trust/tls_context.h"
#include "trust/trust_store.h"
#include "ws_proxy/ws_state.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>

namespace halvo::generated {
frame::AssetSet embedded_assets();
}

namespace halvo::lib {
namespace {

constexpr int kStartupFailure = 101;
// 8 MiB, the stack size given to the context-building thread.
constexpr std::size_t kContextStack = 8 * 1024 * 1024;

[[noreturn]] void fatal(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  // _Exit skips atexit handlers and static destructors, so no teardown runs after a start-up
  // failure.
  std::_Exit(kStartupFailure);
}

struct ContextJob {
  std::optional<frame::AppContext> result;
  std::string failure;
};

// Runs on its own thread. Only std::exception failures are caught, and their text is kept in the
// job for the caller.
void* build_context_thread(void* arg) {
  auto* job = static_cast<ContextJob*>(arg);
  // The name's 15 characters fit the 16-byte limit, terminator included, that Linux puts on thread
  // names.
  pthread_setname_np(pthread_self(), "gen-app-context");
  try {
    // Lets a test check how start-up ends when this thread fails.
    if (const char* fail = std::getenv("HALVO_TEST_FAIL_CONTEXT"); fail && std::string(fail) == "1") {
      throw std::runtime_error("context creation failed on request");
    }
    job->result = build_app_context(generated::embedded_assets());
  } catch (const std::exception& e) {
    job->failure = e.what();
  }
  return nullptr;
}

frame::AppContext build_context_on_big_stack() {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStack);
  ContextJob job;
  pthread_t thread;
  // job lives on this stack and the thread writes into it, so the join below must come before job
  // is read or leaves scope.
  int rc = pthread_create(&thread, &attr, build_context_thread, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) fatal("unable to create thread with 8MiB stack");
  pthread_join(thread, nullptr);
  // An empty result means the thread failed, and failure holds its text.
  if (!job.result) fatal("the generated application context failed fatally during creation: " + job.failure);
  return std::move(*job.result);
}

}  // namespace

void show_main_window(frame::App& app, const std::vector<std::string>&, const std::string&) {
  // A later launch's arguments and folder do not matter: it only brings
  // window "main" to the front.
  frame::WebWindow* main = app.windows().get("main");
  if (!main) return;
  main->show();
  // Clears only the minimized bit, keeping flags such as maximized or full-screen.
  main->setWindowState(main->windowState() & ~Qt::WindowMinimized);
  main->raise();
  main->activateWindow();
}

int run(int argc, char** argv) {
  // Every TLS client of the host is built from this provider.
  trust::install_default_tls_provider();
  frame::AppBuilder builder;
  builder.plugin(std::make_unique<frame::plugins::AutostartPlugin>(std::vector<std::string>{"--autostarted"}))
      .plugin(std::make_unique<frame::plugins::SingleInstancePlugin>(show_main_window))
      .plugin(std::make_unique<frame::plugins::GlobalShortcutPlugin>())
      .plugin(std::make_unique<frame::plugins::StorePlugin>())
      .plugin(std::make_unique<frame::plugins::NotificationPlugin>())
      .plugin(std::make_unique<frame::plugins::HttpPlugin>())
      .plugin(std::make_unique<frame::plugins::OpenerPlugin>(true))
      .plugin(std::make_unique<frame::plugins::DialogPlugin>())
      .plugin(std::make_unique<frame::plugins::FsPlugin>())
      .plugin(std::make_unique<frame::plugins::UpdaterPlugin>())
      .plugin(std::make_unique<frame::plugins::ProcessPlugin>());
  builder.manage(std::make_shared<ws_proxy::WsState>())
      .manage(std::make_shared<livekit_proxy::LiveKitProxyState>())
      .manage(std::make_shared<screenshare_audio::ScreenshareAudioState>());
  builder.invoke_handler(invoke_handler).setup(setup).operations("http", serve_http_operation);
  // The web view's own certificate errors: only the fingerprint trusted for
  // that address is accepted, under whichever form its key was stored.
  builder.certificate_check([](frame::App& app, const std::string& authority, const std::string& fingerprint) {
    auto trusted = trust::lookup_fingerprint_any_form(app.data_dir(), authority);
    // No stored fingerprint means rejection; otherwise the two strings must be equal.
    return trusted && *trusted == fingerprint;
  });

  // Built before the try block, so its failures exit through fatal inside the helper rather than
  // through the catches below.
  frame::AppContext context = build_context_on_big_stack();

  try {
    auto app = builder.build(std::move(context), argc, argv);
    // The app's run result becomes the process exit code.
    return app->run();
  } catch (const frame::StartupError& e) {
    fatal(e.what());
  } catch (const std::exception& e) {
    fatal(std::string("error while running the application: ") + e.what());
  }
}

}  // namespace halvo::lib
