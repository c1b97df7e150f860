#include "frame/plugins/opener.h"

#include "frame/command_error.h"

#include <QDesktopServices>
#include <QUrl>

namespace halvo::frame::plugins {

void open_url_with_system(const std::string& url) {
  if (!QDesktopServices::openUrl(QUrl(QString::fromStdString(url), QUrl::StrictMode))) {
    throw CommandError("failed to open " + url);
  }
}

}  // namespace halvo::frame::plugins
