#pragma once
// The system clipboard's text, read on a path of its own that never waits
// longer than it is told: a clipboard owner that does not answer costs at
// most the deadline, and nothing of the toolkit's event loop.
#include <chrono>
#include <optional>
#include <string>

namespace halvo::platform {

// The clipboard's text as its owner hands it over (UTF-8 bytes, unchecked),
// or nothing: no owner, no text, no answer before `deadline`, no display.
// Callable from any thread; each call uses its own connection to `display`
// (the default display when null).
std::optional<std::string> read_clipboard_text(std::chrono::milliseconds deadline, const char* display = nullptr);

}  // namespace halvo::platform
