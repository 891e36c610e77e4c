// The question for the user name and password of a proxy that asks for them
// (ProxyLogin's asker): the proxy's host, a note when the proxy refused the ones given before,
// a user name and a hidden password.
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

    ProxyCredentials Credentials() const { return {m_editUser.text(), m_editPassword.text()}; }

    QLabel m_labelText;
    QLineEdit m_editUser;
    QLineEdit m_editPassword;
};

}  // namespace qlclient
