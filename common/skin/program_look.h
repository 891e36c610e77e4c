// What both programs set up alike, apart from the skin itself: the program's icon, the language
// of their texts, the look of dialog buttons, and message boxes.
#pragma once

#include <QMessageBox>
#include <QString>

class QApplication;
class QIcon;
class QLocale;
class QWidget;

// The program's icon from its resources (":/ICON/IDR_MAINFRAME", 256 pixels, and its 16, 32 and
// 48-pixel versions); each picture is decoded only when a size of it is needed. An empty icon
// when the program carries none.
QIcon LoadProgramIcon();

// The languages the programs speak. Their texts are written in Chinese; English is a translation.
enum class ProgramLanguage { Chinese, English };

// English where the locale's language is English (LANG=en_US.UTF-8, en_GB, ...), Chinese for
// every other locale, also an unknown one ("C").
ProgramLanguage ProgramLanguageFor(const QLocale& locale);

// Makes the application speak `language`, in place of the language it spoke before (texts made
// earlier stay as they are):
// - Chinese: the programs' own texts as written, Qt's own texts (message-box buttons, the print
//   dialog, the text fields' context menu) from the system's Qt translations (qtbase_zh_CN;
//   English when they are not installed);
// - English: the programs' English texts (":/i18n/qalmex_en.qm", built from
//   translations/qalmex_en.ts), Qt's own texts as they are.
// True when the translation was found.
bool UseProgramLanguage(ProgramLanguage language);

// The application's style, but for dialog buttons without the style's tick and cross icons.
void UseProgramStyle();

// The language UseProgramLanguage made the application speak last (Chinese before any).
ProgramLanguage CurrentProgramLanguage();

// The label of a button that shows or hides a failure's technical text ("详细信息"), and what it
// does, for screen readers: the same in every dialog of both programs.
QString DetailsButtonText();
QString DetailsButtonDescription();

// Prepares the application object of either program:
// - the language of the system's locale (UseProgramLanguage);
// - dialog buttons without the style's tick and cross icons.
// Call once, right after the application object is made. True when the translation was found.
bool PrepareProgramLook(QApplication& app);

// Shows a modal message box owned by `owner` with a plain (never markup) text, a caption, the
// standard buttons and an icon; `detail`, when given, is a second, smaller line under the text
// (the cause of a failure); `technical`, when given, the failure's technical text, which the
// box's "详细信息" button shows as selectable text. Returns the button that closed it.
QMessageBox::StandardButton ShowMessageBox(QWidget* owner, const QString& text,
                                           const QString& caption,
                                           QMessageBox::StandardButtons buttons,
                                           QMessageBox::Icon icon,
                                           const QString& detail = QString(),
                                           const QString& technical = QString());
