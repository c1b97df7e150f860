#pragma once
// A window's web view asks its owner before a page gets the microphone or
// the camera. This engine has no prompt of its own: a request that nobody
// answers stays pending, so whoever takes a request must answer it.
#include <functional>
#include <stdexcept>
#include <string>

namespace halvo::frame {

class App;

enum class MediaKind { microphone, camera, microphone_and_camera };

struct MediaPermissionRequest {
  MediaKind kind;
  // The requesting document's origin as the engine gives it.
  std::string origin;
  // The request comes from the application's own top-level document: the
  // requesting origin and the window's current page are both of it.
  bool app_document = false;
};

// Answers one request: true allows it, false refuses it. Only the first call
// counts; a call after the window or its page is gone does nothing. Must be
// called on the event-loop thread.
using MediaPermissionAnswer = std::function<void(bool allow)>;

// Runs on the event-loop thread for every microphone or camera request of
// the window's pages. Other permission requests never reach it.
using MediaPermissionHandler = std::function<void(const MediaPermissionRequest&, MediaPermissionAnswer)>;

// What a closure given to `with_webview` may do with a window's web view.
class WebViewAccess {
 public:
  virtual ~WebViewAccess() = default;
  // Replaces the window's handler; it lives as long as the web view.
  virtual void set_media_permission_handler(MediaPermissionHandler handler) = 0;
};

// Why `with_webview` could not run its closure.
class WebViewUnavailable : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Runs `fn` with window `label`'s web view, at once, on the event-loop
// thread (the caller's). Throws WebViewUnavailable when there is no such
// window or it has no web view.
void with_webview(App& app, const std::string& label, const std::function<void(WebViewAccess&)>& fn);

}  // namespace halvo::frame
