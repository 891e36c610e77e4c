// The question for the user name and password of a proxy that asks for them (ProxyLogin's
// asker): the proxy's host, a note when the proxy refused the ones given before, a user name and a
// hidden password. Its controls are its own; tests find them by their object names:
// "ProxyLoginText", "ProxyUser", "ProxyPassword".
#pragma once

#include "client/browser/proxy_login.h"

#include <QDialog>
#include <QLabel>
#include <QLineEdit>

namespace qlclient {

class ProxyLoginDialog : public QDialog {
    Q_OBJECT
public:
    ProxyLoginDialog(const QString& proxyHost, bool refused, QWidget* parent = nullptr);

    ProxyCredentials Credentials() const { return {m_user.text(), m_password.text()}; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    static constexpr int kMinimumWidth = 380;

    QLabel m_text;
    QLineEdit m_user;
    QLineEdit m_password;
};

}  // namespace qlclient
