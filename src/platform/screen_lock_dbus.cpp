/*
 * Answers screen_locked by calling GetActive on each screen-saver service over the session bus, in
 * table order. A service that is not registered, or whose call fails, is skipped. The first valid
 * boolean answer is returned, and nullopt comes back when every service is skipped.
 */
#include "platform/desktop_activity.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>

namespace halvo::platform {
namespace {

// Kept short: the query runs on the event-loop thread.
constexpr int kCallTimeoutMs = 250;

// Bus name, object path and interface of one screen-saver service.
struct ScreenSaverService {
  const char* service;
  const char* path;
  const char* interface;
};

constexpr ScreenSaverService kServices[] = {
    {"org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver"},
    {"org.gnome.ScreenSaver", "/org/gnome/ScreenSaver", "org.gnome.ScreenSaver"},
};

}  // namespace

std::optional<bool> screen_locked() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected() || !bus.interface()) return std::nullopt;
  for (const auto& s : kServices) {
    const QString service = QString::fromLatin1(s.service);
    // Asking a name that is only activatable would start its service.
    QDBusReply<bool> registered = bus.interface()->isServiceRegistered(service);
    // An invalid reply to the registration check counts as not registered.
    if (!registered.isValid() || !registered.value()) continue;
    QDBusMessage call = QDBusMessage::createMethodCall(service, QString::fromLatin1(s.path),
                                                       QString::fromLatin1(s.interface), QStringLiteral("GetActive"));
    // Blocks for at most kCallTimeoutMs; a timeout, an error or a non-boolean answer gives an
    // invalid reply and moves on to the next service.
    QDBusReply<bool> active = bus.call(call, QDBus::Block, kCallTimeoutMs);
    if (active.isValid()) return active.value();
  }
  return std::nullopt;
}

}  // namespace halvo::platform
