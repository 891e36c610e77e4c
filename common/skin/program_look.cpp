#include "common/skin/program_look.h"

#include <QApplication>
#include <QFile>
#include <QIcon>
#include <QLabel>
#include <QLibraryInfo>
#include <QLocale>
#include <QProxyStyle>
#include <QTranslator>

namespace {

// The application's style, except that dialog buttons carry no icons.
class CProgramStyle : public QProxyStyle {
public:
    explicit CProgramStyle(const QString& baseStyle) : QProxyStyle(baseStyle) {}

    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override {
        if (hint == SH_DialogButtonBox_ButtonsHaveIcons) {
            return 0;
        }
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

}  // namespace

QIcon LoadProgramIcon() {
    QIcon icon;
    const struct {
        const char* name;
        int size;
    } pictures[] = {{":/ICON/IDR_MAINFRAME_16", 16},
                    {":/ICON/IDR_MAINFRAME_32", 32},
                    {":/ICON/IDR_MAINFRAME_48", 48},
                    {":/ICON/IDR_MAINFRAME", 256}};
    for (const auto& picture : pictures) {
        const QString name = QLatin1String(picture.name);
        if (QFile::exists(name)) {
            icon.addFile(name, QSize(picture.size, picture.size));
        }
    }
    return icon;
}

bool PrepareProgramLook(QApplication& app) {
    QApplication::setStyle(new CProgramStyle(QApplication::style()->name()));

    // Owned by the application object.
    auto* translator = new QTranslator(&app);
    const bool loaded =
        translator->load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qtbase"),
                         QStringLiteral("_"), QLibraryInfo::path(QLibraryInfo::TranslationsPath));
    if (loaded) {
        QApplication::installTranslator(translator);
    } else {
        delete translator;
    }
    return loaded;
}

QMessageBox::StandardButton ShowMessageBox(QWidget* owner, const QString& text,
                                           const QString& caption,
                                           QMessageBox::StandardButtons buttons,
                                           QMessageBox::Icon icon, const QString& detail) {
    QMessageBox box(icon, caption, text, buttons, owner);
    box.setTextFormat(Qt::PlainText);
    if (!detail.isEmpty()) {
        box.setInformativeText(detail);
        // The cause is plain text as well (it may hold "<" or "&").
        if (auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"))) {
            label->setTextFormat(Qt::PlainText);
        }
    }
    return static_cast<QMessageBox::StandardButton>(box.exec());
}
