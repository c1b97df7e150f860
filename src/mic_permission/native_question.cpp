// The question put to the user when a page of the application asks for the
// microphone or the camera and access was never granted.
#include "frame/guard.h"
#include "mic_permission/mic_permission.h"

#include <QLocale>
#include <QMessageBox>
#include <QPushButton>

namespace halvo::mic_permission {
namespace {

// The four strings of one question, picked together so title, question and buttons share a
// language.
struct Texts {
  QString title;
  QString question;
  QString allow;
  QString block;
};

Texts texts_for(frame::MediaKind kind) {
  // Only a Russian system locale gets Russian texts; every other language gets English.
  const bool russian = QLocale::system().language() == QLocale::Russian;
  QString what;
  QString title;
  switch (kind) {
    case frame::MediaKind::microphone:
      what = russian ? QStringLiteral("микрофон") : QStringLiteral("your microphone");
      title = russian ? QStringLiteral("Доступ к микрофону") : QStringLiteral("Microphone access");
      break;
    case frame::MediaKind::camera:
      what = russian ? QStringLiteral("камеру") : QStringLiteral("your camera");
      title = russian ? QStringLiteral("Доступ к камере") : QStringLiteral("Camera access");
      break;
    case frame::MediaKind::microphone_and_camera:
      what = russian ? QStringLiteral("микрофон и камеру") : QStringLiteral("your microphone and camera");
      title = russian ? QStringLiteral("Доступ к микрофону и камере") : QStringLiteral("Microphone and camera access");
      break;
  }
  // The ampersand marks the button's keyboard mnemonic, so Alt with the underlined letter presses
  // it.
  if (russian) {
    return {title, QStringLiteral("Разрешить приложению использовать %1?").arg(what), QStringLiteral("&Разрешить"),
            QStringLiteral("&Блокировать")};
  }
  return {title, QStringLiteral("Allow the application to use %1?").arg(what), QStringLiteral("&Allow"),
          QStringLiteral("&Block")};
}

}  // namespace

void ask_with_native_question(const frame::MediaPermissionRequest& request, frame::MediaPermissionAnswer answer) {
  const Texts t = texts_for(request.kind);
  // The main window may be hidden, so the question stands on its own.
  auto* box = new QMessageBox(QMessageBox::Question, t.title, t.question, QMessageBox::NoButton, nullptr,
                              Qt::Dialog | Qt::WindowStaysOnTopHint);
  box->setObjectName(QStringLiteral("mic-permission-question"));
  // The box deletes itself once closed, so nothing else owns or frees it.
  box->setAttribute(Qt::WA_DeleteOnClose);
  QPushButton* allow = box->addButton(t.allow, QMessageBox::AcceptRole);
  QPushButton* block = box->addButton(t.block, QMessageBox::RejectRole);
  // Enter and Escape both land on Block, so a stray key refuses rather than grants.
  box->setDefaultButton(block);
  box->setEscapeButton(block);
  // Only a click on Allow yields true; Block, Escape or closing the window leaves clickedButton
  // different from allow, so the answer is false. The lambda holds its own copy of answer for as
  // long as the box lives.
  QObject::connect(box, &QMessageBox::finished, box, [box, allow, answer](int) {
    frame::guarded("the media permission question", [&] { answer(box->clickedButton() == allow); });
  });
  // open returns at once, unlike exec, so the caller's event loop keeps running and answer is
  // called later from finished.
  box->open();
  box->raise();
  box->activateWindow();
}

}  // namespace halvo::mic_permission
