// The notification plugin: desktop notifications through the session's
// notification service.
#include "frame/operation_call.h"
#include "frame/plugins/plugins.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QStringList>
#include <QVariantMap>

#include <filesystem>

namespace halvo::frame::plugins {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Availability means a connected session bus on which org.freedesktop.Notifications is registered.
// There is no separate permission, so every permission query reports this.
bool notifications_available() {
  auto bus = QDBusConnection::sessionBus();
  return bus.isConnected() && bus.interface() &&
         bus.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.Notifications")).value();
}

json notification_op(OperationCall& c) {
  if (c.name == "is_permission_granted") return notifications_available();
  if (c.name == "request_permission" || c.name == "permission_state") {
    return notifications_available() ? "granted" : "denied";
  }
  if (c.name == "notify" || c.name == "show") {
    // Title and body are read from an options object when one is given, otherwise from the call's
    // top-level arguments; missing fields become empty strings.
    const json& o = c.arg("options").is_object() ? c.arg("options") : c.inv.args;
    auto call = QDBusMessage::createMethodCall("org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                                               "org.freedesktop.Notifications", "Notify");
    // Notify's arguments in order: application name, replaces id 0 (a new notification), empty
    // icon, summary, body, no actions, no hints, and expire timeout -1, which leaves the duration
    // to the server.
    call << QString::fromStdString(c.app.context().identity.product_name) << 0u << QString()
         << QString::fromStdString(o.value("title", "")) << QString::fromStdString(o.value("body", "")) << QStringList()
         << QVariantMap() << -1;
    // Blocks this thread for up to 3000 ms waiting for the reply; an error reply, including a
    // timeout, becomes a CommandError.
    auto reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 3000);
    if (reply.type() == QDBusMessage::ErrorMessage) {
      throw CommandError("failed to show the notification: " + reply.errorMessage().toStdString());
    }
    return nullptr;
  }
  throw CommandError("notification." + c.name + " is not supported");
}

}  // namespace

void NotificationPlugin::register_operations(OperationTable& table) {
  table.add_answering("notification", notification_op);
}

}  // namespace halvo::frame::plugins
