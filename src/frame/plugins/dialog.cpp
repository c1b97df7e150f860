// The dialog plugin: message boxes and file choosers, opened without a
// nested event loop; each call is answered when its dialog closes.
#include "frame/guard.h"
#include "frame/operation_call.h"
#include "frame/plugins/plugins.h"
#include "frame/window.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>

#include <filesystem>

namespace halvo::frame::plugins {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Handles every dialog name other than open and save. A missing or non-string kind gives the
// information icon, and a missing title gives the product name.
void message_dialog(OperationCall& c) {
  std::string kind = c.arg("kind").is_string() ? c.arg("kind").get<std::string>() : "info";
  auto icon = kind == "error"     ? QMessageBox::Critical
              : kind == "warning" ? QMessageBox::Warning
                                  : QMessageBox::Information;
  auto* box = new QMessageBox(
      icon,
      QString::fromStdString(c.arg("title").is_string() ? c.arg("title").get<std::string>()
                                                        : c.app.context().identity.product_name),
      QString::fromStdString(c.str("message")), QMessageBox::NoButton, c.app.windows().get(c.inv.window_label));
  box->setAttribute(Qt::WA_DeleteOnClose);
  // Reads a caller-supplied button label, keeping the default when the argument is missing or not
  // a string.
  auto label = [&](std::string_view key, const char* fallback) {
    return QString::fromStdString(c.arg(key).is_string() ? c.arg(key).get<std::string>() : fallback);
  };
  QAbstractButton* yes = nullptr;
  if (c.name == "message") {
    yes = box->addButton(label("okLabel", "OK"), QMessageBox::AcceptRole);
  } else {
    bool ask = c.name == "ask";
    yes = box->addButton(label("okLabel", ask ? "Yes" : "OK"), QMessageBox::AcceptRole);
    box->addButton(label("cancelLabel", ask ? "No" : "Cancel"), QMessageBox::RejectRole);
  }
  // The responder is copied out because c lives only until this function returns, while the dialog
  // answers later.
  auto responder = c.inv.responder;
  // A plain message resolves with null. Every other name resolves with whether the accept button
  // was the one clicked, so any other way of closing answers false.
  bool answer_bool = c.name != "message";
  // Opened without a nested event loop; the call is answered when it closes.
  QObject::connect(box, &QMessageBox::finished, box, [box, yes, responder, answer_bool](int) {
    guarded("a message dialog", [&] {
      if (answer_bool) {
        responder->resolve(box->clickedButton() == yes);
      } else {
        responder->resolve(nullptr);
      }
    });
  });
  // open() shows the box window-modal and returns at once, unlike exec(), so this operation
  // returns before the user answers.
  box->open();
}

// save selects AcceptSave and keeps the default file mode. Open picks a folder when directory is
// set, otherwise several or one existing file by multiple, with directory taking precedence.
void file_dialog(OperationCall& c) {
  auto* dialog = new QFileDialog(c.app.windows().get(c.inv.window_label));
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  bool save = c.name == "save";
  dialog->setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  if (!save) {
    dialog->setFileMode(c.flag("directory")  ? QFileDialog::Directory
                        : c.flag("multiple") ? QFileDialog::ExistingFiles
                                             : QFileDialog::ExistingFile);
  }
  if (c.arg("title").is_string()) dialog->setWindowTitle(QString::fromStdString(c.arg("title").get<std::string>()));
  // An existing folder becomes the start folder. Anything else is split: the folder is used only
  // when the path is absolute, and the file name is preselected. Example: /home/u/a.txt starts in
  // /home/u with a.txt selected, while a.txt alone only preselects a.txt.
  if (c.arg("defaultPath").is_string()) {
    QString path = QString::fromStdString(c.arg("defaultPath").get<std::string>());
    QFileInfo info(path);
    if (info.isDir()) {
      dialog->setDirectory(path);
    } else {
      if (info.isAbsolute()) dialog->setDirectory(info.absolutePath());
      dialog->selectFile(info.fileName());
    }
  }
  // Each filter becomes one Qt name filter: name Images with extensions png and jpg gives "Images
  // (*.png *.jpg)". With no filters the dialog keeps its default.
  QStringList filters;
  for (const auto& f : c.arg("filters")) {
    QStringList patterns;
    for (const auto& ext : f.value("extensions", json::array()))
      patterns << "*." + QString::fromStdString(ext.get<std::string>());
    filters << QString::fromStdString(f.value("name", "")) + " (" + patterns.join(' ') + ")";
  }
  if (!filters.isEmpty()) dialog->setNameFilters(filters);
  auto responder = c.inv.responder;
  bool multiple = !save && c.flag("multiple");
  QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, responder, multiple](int result) {
    guarded("a file dialog", [&] {
      QStringList files = dialog->selectedFiles();
      // Cancelling, or accepting with nothing selected, answers null; save always answers with a
      // single path.
      if (result != QDialog::Accepted || files.isEmpty()) {
        responder->resolve(nullptr);
      } else if (multiple) {
        json list = json::array();
        for (const auto& f : files) list.push_back(f.toStdString());
        responder->resolve(list);
      } else {
        responder->resolve(files.front().toStdString());
      }
    });
  });
  dialog->open();
}

}  // namespace

void DialogPlugin::register_operations(OperationTable& table) {
  table.add("dialog", [](App& app, Invocation& inv, const std::string& name, const Permit& permit) {
    OperationCall call{app, inv, name, permit};
    if (name == "open" || name == "save") {
      file_dialog(call);
    } else {
      message_dialog(call);
    }
  });
}

}  // namespace halvo::frame::plugins
