// Checks of what a window shows in a language: every text comes from the translation file in that
// language (names, numbers and addresses filled in), no English sentence in Chinese and no Chinese
// in English, and no text clipped by its control.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QStyle>
#include <QWidget>
#include <QXmlStreamReader>

#include "common/skin/program_look.h"
#include "common/skin/skin_button.h"

namespace qltest {

// Chinese characters and the full-width punctuation that goes with them.
inline const QRegularExpression& Cjk() {
    static const QRegularExpression cjk(
        QStringLiteral("[\\x{3000}-\\x{303f}\\x{4e00}-\\x{9fff}\\x{ff00}-\\x{ffef}]"));
    return cjk;
}

// Two English words in a row, once addresses, hosts and the names that stay as they are are
// taken out: an English phrase in a Chinese text.
inline bool HasEnglishPhrase(QString text) {
    static const QRegularExpression addresses(
        QStringLiteral("\\b(?:https?://\\S*|[\\w-]+(?:\\.[\\w-]+)+\\S*)"));
    static const QRegularExpression names(
        QStringLiteral("\\b(?:Qalmex|QALMEX|Velcor|Shift|Enter|Esc|shell|MB|KB|GB)\\b"));
    static const QRegularExpression phrase(QStringLiteral("[A-Za-z]{2,}[\\s,:;]+[A-Za-z]{2,}"));
    text.remove(addresses);
    text.remove(names);
    return phrase.match(text).hasMatch();
}

// The texts of the translation file in one language, as one pattern: a shown text matches when it
// is one or more of them in a row, each placeholder (%1 ...) filled with anything but Chinese.
class TranslationTexts {
public:
    TranslationTexts(const QString& tsFile, ProgramLanguage language) {
        QFile file(tsFile);
        if (!file.open(QIODevice::ReadOnly)) {
            ADD_FAILURE() << "cannot read " << tsFile.toStdString();
            return;
        }
        QXmlStreamReader xml(&file);
        QStringList alternatives;
        QString source;
        while (!xml.atEnd()) {
            if (xml.readNext() != QXmlStreamReader::StartElement) {
                continue;
            }
            if (xml.name() == QLatin1String("source")) {
                source = xml.readElementText();
            } else if (xml.name() == QLatin1String("translation")) {
                const QString text =
                    language == ProgramLanguage::Chinese ? source : xml.readElementText();
                alternatives << Pattern(text);
                if (!text.contains(QRegularExpression(QStringLiteral("%\\d")))) {
                    m_whole << text;
                }
            }
        }
        std::sort(alternatives.begin(), alternatives.end(),
                  [](const QString& a, const QString& b) { return a.size() > b.size(); });
        m_pattern = QRegularExpression(
            QStringLiteral("^(?:") + alternatives.join(QLatin1Char('|')) + QStringLiteral(")+$"),
            QRegularExpression::DotMatchesEverythingOption);
        EXPECT_TRUE(m_pattern.isValid()) << m_pattern.errorString().toStdString();
    }

    bool Contains(const QString& shown) const {
        if (m_pattern.match(shown).hasMatch()) {
            return true;
        }
        // A placeholder may hold another text of the file ("（大小未知）").
        for (const QString& inner : m_whole) {
            if (inner.size() > 1 && shown.contains(inner)) {
                const QString filled = QString(shown).replace(inner, QStringLiteral("\u00b7"));
                if (m_pattern.match(filled).hasMatch()) {
                    return true;
                }
            }
        }
        return false;
    }

private:
    static QString Pattern(const QString& text) {
        static const QRegularExpression placeholder(QStringLiteral("%\\d+"));
        const QStringList parts = text.split(placeholder);
        QStringList escaped;
        for (const QString& part : parts) {
            escaped << QRegularExpression::escape(part);
        }
        return escaped.join(
            QStringLiteral("[^\\x{3000}-\\x{303f}\\x{4e00}-\\x{9fff}\\x{ff00}-\\x{ffef}]*?"));
    }

    QRegularExpression m_pattern;
    QStringList m_whole;  // the texts without placeholders
};

// One text a window shows, with where it was found.
struct ShownText {
    QString where;
    QString text;
    bool ours = true;  // false: Qt's own (a message box's buttons), checked for language only
};

// The texts of `window` and its visible children: window title, labels, buttons, accessible names
// and descriptions. Widgets named in `skip` (portal content, technical details) are left out.
inline std::vector<ShownText> ShownTexts(QWidget& window, const QStringList& skip = {}) {
    std::vector<ShownText> texts;
    const auto add = [&texts](const QWidget* widget, const QString& what, const QString& text,
                              bool ours = true) {
        if (!text.trimmed().isEmpty()) {
            texts.push_back({widget->metaObject()->className() + QStringLiteral(" ") +
                                 widget->objectName() + QStringLiteral(" ") + what,
                             text, ours});
        }
    };
    add(&window, QStringLiteral("title"), window.windowTitle());
    QList<QWidget*> widgets = window.findChildren<QWidget*>();
    widgets.prepend(&window);
    for (const QWidget* widget : widgets) {
        if (!widget->isVisible() || skip.contains(widget->objectName())) {
            continue;
        }
        // Qt's own texts: the buttons of a message box's button box, but for its details button,
        // which is the programs' own ("详细信息").
        const bool qts =
            widget->parentWidget() != nullptr &&
            widget->parentWidget()->objectName() == QLatin1String("qt_msgbox_buttonbox") &&
            widget->objectName() != QLatin1String("MessageBoxDetailsButton");
        if (const auto* label = qobject_cast<const QLabel*>(widget)) {
            add(widget, QStringLiteral("text"), label->text());
        } else if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) {
            add(widget, QStringLiteral("text"), QString(button->text()).remove(QLatin1Char('&')),
                !qts);
        }
        add(widget, QStringLiteral("accessible name"), widget->accessibleName(), !qts);
        add(widget, QStringLiteral("accessible description"), widget->accessibleDescription());
    }
    return texts;
}

// Every text in `language`, from the translation file: an address or a name alone (a program's
// name as a caption) passes, and so does a sign without letters ("✕").
inline void ExpectTextsIn(ProgramLanguage language, const std::vector<ShownText>& texts,
                          const TranslationTexts& translations) {
    static const QRegularExpression addressOnly(QStringLiteral("^(?:https?://\\S+|[\\w.-]+)$"));
    static const QRegularExpression letter(QStringLiteral("\\p{L}"));
    for (const ShownText& shown : texts) {
        const std::string where = shown.where.toStdString() + ": " + shown.text.toStdString();
        if (language == ProgramLanguage::English) {
            EXPECT_FALSE(Cjk().match(shown.text).hasMatch()) << "Chinese in English: " << where;
        } else {
            EXPECT_FALSE(HasEnglishPhrase(shown.text)) << "English in Chinese: " << where;
        }
        if (shown.ours && !addressOnly.match(shown.text.trimmed()).hasMatch() &&
            letter.match(shown.text).hasMatch()) {
            EXPECT_TRUE(translations.Contains(shown.text))
                << "not from the translations: " << where;
        }
    }
}

// No visible label or button of `window` cuts its text: a wrapped label is as tall as its lines, a
// label on one line and a skinned button as wide as their text, a push button as wide as its text
// and the style's margin.
inline void ExpectNothingClipped(QWidget& window) {
    QList<QWidget*> widgets = window.findChildren<QWidget*>();
    for (const QWidget* widget : widgets) {
        if (!widget->isVisible()) {
            continue;
        }
        const std::string where = widget->metaObject()->className() + std::string(" ") +
                                  widget->objectName().toStdString();
        if (const auto* label = qobject_cast<const QLabel*>(widget)) {
            if (label->text().isEmpty() || label->textFormat() == Qt::RichText) {
                continue;
            }
            const QRect inside = label->contentsRect();
            if (label->wordWrap()) {
                EXPECT_LE(label->heightForWidth(label->width()), label->height())
                    << where << ": " << label->text().toStdString();
            } else {
                for (const QString& line : label->text().split(QLatin1Char('\n'))) {
                    EXPECT_LE(label->fontMetrics().horizontalAdvance(line), inside.width())
                        << where << ": " << line.toStdString();
                }
            }
        } else if (const auto* button = qobject_cast<const CSkinButton*>(widget)) {
            if (!button->text().isEmpty()) {
                EXPECT_LE(QFontMetrics(button->Look().m_hFont).horizontalAdvance(button->text()),
                          button->width())
                    << where << ": " << button->text().toStdString();
            }
        } else if (const auto* push = qobject_cast<const QPushButton*>(widget)) {
            const QString text = QString(push->text()).remove(QLatin1Char('&'));
            if (!text.isEmpty()) {
                const int margin =
                    push->style()->pixelMetric(QStyle::PM_ButtonMargin, nullptr, push);
                EXPECT_LE(push->fontMetrics().horizontalAdvance(text) + margin, push->width())
                    << where << ": " << text.toStdString();
            }
        }
    }
}

// Keeps a picture of `window` as <build>/i18n-screens/<name>-<zh|en>.png, at 1x only (the runs at
// other scales check the same windows).
inline void SaveScreen(QWidget& window, const QString& name, ProgramLanguage language) {
    if (!qEnvironmentVariableIsEmpty("QT_SCALE_FACTOR")) {
        return;
    }
    const QString folder = QStringLiteral(QL_BINARY_DIR "/i18n-screens");
    QDir().mkpath(folder);
    const QString suffix = language == ProgramLanguage::Chinese ? "zh" : "en";
    EXPECT_TRUE(window.grab().save(folder + u'/' + name + u'-' + suffix + ".png"));
}

}  // namespace qltest
