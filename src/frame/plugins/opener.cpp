/*
 * Opens URLs and reveals files with the desktop's handlers. open_url_with_system is exported
 * through the header and throws when Qt reports failure. opener_op checks each URL against the
 * call's permit before opening it, and for reveal_item_in_dir asks the file manager over D-Bus.
 */
#include "frame/plugins/opener.h"

#include "frame/command_error.h"
#include "frame/operation_call.h"
#include "frame/plugins/plugins.h"

#include <QDBusConnection>
#include <QDBusMessage>

#include <QDesktopServices>
#include <QUrl>

#include <filesystem>

namespace halvo::frame::plugins {

void open_url_with_system(const std::string& url) {
  // StrictMode makes QUrl reject malformed input, and openUrl returns false for an invalid URL, so
  // such a string throws.
  if (!QDesktopServices::openUrl(QUrl(QString::fromStdString(url), QUrl::StrictMode))) {
    throw CommandError("failed to open " + url);
  }
}

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

json opener_op(OperationCall& c) {
  if (c.name == "open_url") {
    std::string url = c.str("url");
    if (!c.permit.admits_url(url)) throw CommandError("Not allowed to open url " + url);
    open_url_with_system(url);
    return nullptr;
  }
  if (c.name == "reveal_item_in_dir") {
    fs::path path = c.str("path");
    if (!path.is_absolute()) throw CommandError("not an absolute path: " + path.string());
    std::error_code ec;
    if (!fs::exists(path, ec)) throw CommandError("no such file: " + path.string());
    auto uri = QUrl::fromLocalFile(QString::fromStdString(path.string())).toString();
    // ShowItems takes a list of file URIs and a startup id, which is sent empty. When the file
    // manager service answers with an error, the parent folder is opened instead.
    auto call = QDBusMessage::createMethodCall("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                               "org.freedesktop.FileManager1", "ShowItems");
    call << QStringList{uri} << QString();
    auto reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 3000);
    if (reply.type() == QDBusMessage::ErrorMessage) {
      QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(path.parent_path().string())));
    }
    return nullptr;
  }
  throw CommandError("opener." + c.name + " is not supported");
}

}  // namespace

void OpenerPlugin::register_operations(OperationTable& table) { table.add_answering("opener", opener_op); }

}  // namespace halvo::frame::plugins
