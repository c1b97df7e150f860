/*
 * Tests read_clipboard_text against a private X display, with ClipboardOwner acting as another
 * program that owns CLIPBOARD. The owner answers on its own connection and thread: at once, in
 * INCR pieces when the text is longer than its piece size, or not at all. This lets the tests show
 * each outcome of the reader: no owner, whole text, pieced text, empty text and a deadline that
 * passes.
 */
#include "platform/clipboard.h"

#include "platform/testing/private_display.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

// Xlib's macros (None, Bool, Status) last, after every C++ header.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace halvo::platform {
namespace {

// Another program owning the clipboard on its own connection: it hands over
// `text` as UTF-8, in pieces of `piece` bytes when the text is longer, or
// never answers at all.
class ClipboardOwner {
 public:
  ClipboardOwner(const std::string& display, std::string text, bool answers, std::size_t piece = 1 << 20)
      : text_(std::move(text)), answers_(answers), piece_(piece) {
    // A connection of its own, so events for the owner's window never reach the reader's
    // connection.
    d_ = XOpenDisplay(display.c_str());
    window_ = XCreateSimpleWindow(d_, DefaultRootWindow(d_), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(d_, XInternAtom(d_, "CLIPBOARD", False), window_, CurrentTime);
    // XSync makes the ownership take effect on the server before the constructor returns, so the
    // reader that follows finds an owner.
    XSync(d_, False);
    // The constructor's Xlib calls come before the thread starts; after that only serve uses d_
    // until the destructor has joined.
    thread_ = std::thread([this] { serve(); });
  }
  ~ClipboardOwner() {
    stop_ = true;
    thread_.join();
    XCloseDisplay(d_);
  }

 private:
  void serve() {
    const Atom utf8 = XInternAtom(d_, "UTF8_STRING", False);
    const Atom incr = XInternAtom(d_, "INCR", False);
    Window requestor = 0;
    Atom property = 0;
    std::size_t sent = 0;
    bool sending = false;
    while (!stop_) {
      // Polls instead of blocking in XNextEvent so that stop_ is seen within about 2 ms.
      if (XPending(d_) == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        continue;
      }
      XEvent e;
      XNextEvent(d_, &e);
      // With answers_ false every request is read and dropped, so the reader hears nothing before
      // its deadline.
      if (e.type == SelectionRequest && answers_) {
        const auto& r = e.xselectionrequest;
        XEvent reply{};
        reply.xselection.type = SelectionNotify;
        reply.xselection.requestor = r.requestor;
        reply.xselection.selection = r.selection;
        reply.xselection.target = r.target;
        reply.xselection.time = r.time;
        // A property of 0 in the reply refuses any target other than UTF8_STRING.
        reply.xselection.property = r.target == utf8 ? r.property : 0;
        if (r.target == utf8 && text_.size() <= piece_) {
          XChangeProperty(d_, r.requestor, r.property, utf8, 8, PropModeReplace,
                          reinterpret_cast<const unsigned char*>(text_.data()), static_cast<int>(text_.size()));
        } else if (r.target == utf8) {
          long size = static_cast<long>(text_.size());
          // Watching the requestor's window lets the owner see the reader delete the property,
          // which is the signal for the next piece.
          XSelectInput(d_, r.requestor, PropertyChangeMask);
          // The INCR property holds the total size as one 32-bit item; the reader deleting it asks
          // for the first piece.
          XChangeProperty(d_, r.requestor, r.property, incr, 32, PropModeReplace,
                          reinterpret_cast<const unsigned char*>(&size), 1);
          requestor = r.requestor;
          property = r.property;
          sent = 0;
          sending = true;
        }
        XSendEvent(d_, r.requestor, False, 0, &reply);
        XFlush(d_);
      } else if (e.type == PropertyNotify && sending && e.xproperty.window == requestor &&
                 e.xproperty.atom == property && e.xproperty.state == PropertyDelete) {
        // With 70000 bytes and pieces of 16384 this sends four full pieces, then 4464 bytes, then
        // a zero-length piece, which ends the transfer and clears sending.
        const std::size_t n = std::min(piece_, text_.size() - sent);
        XChangeProperty(d_, requestor, property, utf8, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(text_.data() + sent), static_cast<int>(n));
        XFlush(d_);
        sent += n;
        if (n == 0) sending = false;
      }
    }
  }

  Display* d_ = nullptr;
  Window window_ = 0;
  std::string text_;
  bool answers_;
  std::size_t piece_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST(Clipboard, ReadsWhatTheOwnerHandsOverWholeOrInPieces) {
  testing::PrivateDisplay server;
  const char* name = server.name().c_str();
  EXPECT_EQ(read_clipboard_text(std::chrono::milliseconds(500), name), std::nullopt);  // no owner

  {
    // The text holds multi-byte UTF-8, so any lost or changed byte would show.
    ClipboardOwner owner(server.name(), "héllo \xF0\x9F\x98\x80", true);
    EXPECT_EQ(read_clipboard_text(std::chrono::seconds(3), name), "héllo \xF0\x9F\x98\x80");
  }
  {
    std::string big;
    for (int i = 0; i < 70000; ++i) big += static_cast<char>('a' + i % 26);
    ClipboardOwner owner(server.name(), big, true, 16384);
    EXPECT_EQ(read_clipboard_text(std::chrono::seconds(3), name), big);
  }
  {
    // An empty text still counts as an answer: the reader returns "" rather than nothing.
    ClipboardOwner owner(server.name(), "", true);
    EXPECT_EQ(read_clipboard_text(std::chrono::seconds(3), name), "");
  }
}

TEST(Clipboard, AnOwnerThatNeverAnswersGivesNothingOnceTheDeadlinePasses) {
  testing::PrivateDisplay server;
  ClipboardOwner owner(server.name(), "never sent", false);
  EXPECT_EQ(read_clipboard_text(std::chrono::milliseconds(200), server.name().c_str()), std::nullopt);
}

}  // namespace
}  // namespace halvo::platform
