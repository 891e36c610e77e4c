/*
 * Builds a modal question for a proxy's user name and password and sizes it to its wrapped text.
 * The constructor puts the message, the form and the buttons together, and showEvent corrects the
 * height each time the dialog is shown. Both buttons only end the dialog with a result, so the
 * caller reads Credentials() after exec() returned Accepted.
 */
#include "client/ui/proxy_login_dialog.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QIcon>
#include <QPushButton>
#include <QVBoxLayout>

namespace qlclient {

ProxyLoginDialog::ProxyLoginDialog(const QString& proxyHost, bool refused, QWidget* parent)
    : QDialog(parent), m_text(this), m_user(this), m_password(this) {
    setObjectName(QStringLiteral("ProxyLogin"));
    setWindowTitle(QCoreApplication::translate("ProxyLoginDialog", "代理服务器登录"));
    m_text.setObjectName(QStringLiteral("ProxyLoginText"));
    // The proxy's host becomes part of this text, so markup in it is shown as typed.
    m_text.setTextFormat(Qt::PlainText);
    m_text.setWordWrap(true);
    QString text =
        QCoreApplication::translate("ProxyLoginDialog", "代理服务器 %1 要求输入用户名和密码。")
            .arg(proxyHost);
    // Each added sentence brings its own line break: two lines on a first question, three after a
    // refusal, before wrapping.
    if (refused) {
        text += QCoreApplication::translate("ProxyLoginDialog",
                                            "\n代理服务器拒绝了刚才的用户名或密码，请重新输入。");
    }
    text += QCoreApplication::translate("ProxyLoginDialog", "\n密码只在本次运行中使用，不会保存。");
    m_text.setText(text);
    m_user.setObjectName(QStringLiteral("ProxyUser"));
    m_password.setObjectName(QStringLiteral("ProxyPassword"));
    m_password.setEchoMode(QLineEdit::Password);

    auto* form = new QFormLayout;
    form->addRow(QCoreApplication::translate("ProxyLoginDialog", "用户名："), &m_user);
    form->addRow(QCoreApplication::translate("ProxyLoginDialog", "密码："), &m_password);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->setObjectName(QStringLiteral("ProxyLoginButtons"));
    buttons->button(QDialogButtonBox::Ok)
        ->setText(QCoreApplication::translate("ProxyLoginDialog", "登录"));
    buttons->button(QDialogButtonBox::Cancel)
        ->setText(QCoreApplication::translate("ProxyLoginDialog", "取消"));
    // A style may give standard buttons icons; an empty icon leaves only the text.
    for (QAbstractButton* button : buttons->buttons()) {
        button->setIcon(QIcon());
    }
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(&m_text);
    layout->addLayout(form);
    layout->addWidget(buttons);
    setMinimumWidth(kMinimumWidth);
    m_user.setFocus();
}

void ProxyLoginDialog::showEvent(QShowEvent* event) {
    // The text wraps, and a dialog's layout does not make the dialog as tall as the lines need:
    // at its narrowest it is made tall enough (in the font and scale it is shown with).
    setMinimumHeight(heightForWidth(kMinimumWidth));
    // The dialog may be wider than kMinimumWidth, so its height is checked at the real width too;
    // it only grows here.
    if (height() < heightForWidth(width())) {
        resize(width(), heightForWidth(width()));
    }
    QDialog::showEvent(event);
}

}  // namespace qlclient
