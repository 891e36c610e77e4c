// What both programs set up alike, apart from the skin itself: the program's icon, Qt's own texts
// in Chinese, the look of dialog buttons, and message boxes.
#pragma once

#include <QMessageBox>
#include <QString>

class QApplication;
class QIcon;
class QWidget;

// The program's icon from its resources (":/ICON/IDR_MAINFRAME", 256 pixels, and its 16, 32 and
// 48-pixel versions); each picture is decoded only when a size of it is needed. An empty icon
// when the program carries none.
QIcon LoadProgramIcon();

// Prepares the application object of either program:
// - Qt's own texts (message-box buttons, the print dialog, the text fields' context menu) in
//   Chinese, from the system's Qt translations (qtbase_zh_CN; nothing changes when they are not
//   installed);
// - dialog buttons without the style's tick and cross icons.
// Call once, right after the application object is made. True when the translations were found.
bool PrepareProgramLook(QApplication& app);

// Shows a modal message box owned by `owner` with a plain (never markup) text, a caption, the
// standard buttons and an icon; `detail`, when given, is a second, smaller line under the text
// (the cause of a failure). Returns the button that closed it.
QMessageBox::StandardButton ShowMessageBox(QWidget* owner, const QString& text,
                                           const QString& caption,
                                           QMessageBox::StandardButtons buttons,
                                           QMessageBox::Icon icon,
                                           const QString& detail = QString());
