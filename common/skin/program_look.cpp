#include "common/skin/program_look.h"

#include "common/skin/skin_accessible.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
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

// The object name of the translator UseProgramLanguage installed.
const QString kTranslatorName = QStringLiteral("ProgramTranslator");
// Its property naming the language it speaks.
constexpr char kLanguageProperty[] = "programLanguage";

// The button that shows a message box's detailed text reads "详细信息", as the failure dialog's
// does, in place of Qt's "显示详情..."/"Show Details...": the box's own, the one button of the
// action role in its button box. Qt names it anew on every click (it toggles the text); the
// name is put back after Qt's.
void LabelDetailsButton(QMessageBox& box) {
    auto* buttons = box.findChild<QDialogButtonBox*>(QStringLiteral("qt_msgbox_buttonbox"));
    if (buttons == nullptr) {
        return;
    }
    for (QAbstractButton* button : buttons->buttons()) {
        if (buttons->buttonRole(button) != QDialogButtonBox::ActionRole) {
            continue;
        }
        button->setObjectName(QStringLiteral("MessageBoxDetailsButton"));
        const auto label = [button] { button->setText(DetailsButtonText()); };
        label();
        button->setAccessibleDescription(DetailsButtonDescription());
        // After the box's own handling of the click, which is connected to the same signal of
        // the button box first.
        QObject::connect(buttons, &QDialogButtonBox::clicked, button,
                         [button, label](QAbstractButton* clicked) {
                             if (clicked == button) {
                                 label();
                             }
                         });
    }
}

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

ProgramLanguage ProgramLanguageFor(const QLocale& locale) {
    return locale.language() == QLocale::English ? ProgramLanguage::English
                                                 : ProgramLanguage::Chinese;
}

ProgramLanguage CurrentProgramLanguage() {
    const QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr) {
        return ProgramLanguage::Chinese;
    }
    for (const QTranslator* translator : app->findChildren<QTranslator*>(kTranslatorName)) {
        if (translator->property(kLanguageProperty).toInt() ==
            static_cast<int>(ProgramLanguage::English)) {
            return ProgramLanguage::English;
        }
    }
    return ProgramLanguage::Chinese;
}

QString DetailsButtonText() {
    return QCoreApplication::translate("MessageBox", "详细信息");
}

QString DetailsButtonDescription() {
    return QCoreApplication::translate("MessageBox", "显示或隐藏技术细节");
}

bool UseProgramLanguage(ProgramLanguage language) {
    QCoreApplication* app = QCoreApplication::instance();
    for (QTranslator* old : app->findChildren<QTranslator*>(kTranslatorName)) {
        QCoreApplication::removeTranslator(old);
        delete old;
    }
    // Owned by the application object.
    auto* translator = new QTranslator(app);
    translator->setObjectName(kTranslatorName);
    translator->setProperty(kLanguageProperty, static_cast<int>(language));
    const bool loaded = language == ProgramLanguage::English
                            ? translator->load(QStringLiteral(":/i18n/qalmex_en.qm"))
                            : translator->load(QLocale(QLocale::Chinese, QLocale::China),
                                               QStringLiteral("qtbase"), QStringLiteral("_"),
                                               QLibraryInfo::path(QLibraryInfo::TranslationsPath));
    if (!loaded) {
        delete translator;
        return false;
    }
    QCoreApplication::installTranslator(translator);
    return true;
}

void UseProgramStyle() {
    QApplication::setStyle(new CProgramStyle(QApplication::style()->name()));
}

bool PrepareProgramLook(QApplication& app) {
    Q_UNUSED(app);
    UseProgramStyle();
    InstallSkinAccessibility();
    return UseProgramLanguage(ProgramLanguageFor(QLocale::system()));
}

QMessageBox::StandardButton ShowMessageBox(QWidget* owner, const QString& text,
                                           const QString& caption,
                                           QMessageBox::StandardButtons buttons,
                                           QMessageBox::Icon icon, const QString& detail,
                                           const QString& technical) {
    QMessageBox box(icon, caption, text, buttons, owner);
    box.setTextFormat(Qt::PlainText);
    if (!detail.isEmpty()) {
        box.setInformativeText(detail);
        // The cause is plain text as well (it may hold "<" or "&").
        if (auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"))) {
            label->setTextFormat(Qt::PlainText);
        }
    }
    if (!technical.isEmpty()) {
        box.setDetailedText(technical);
        LabelDetailsButton(box);
    }
    return static_cast<QMessageBox::StandardButton>(box.exec());
}
