/*
 * Builds the address of a binding request, reads the answer on a detached thread and looks up what
 * an answer word means. CUrl holds the current address behind a lock. StartBindingWorker gives the
 * thread its own target and address, and BindingWorker posts the outcome as WM_BIND_RESULT, so the
 * starting thread does not wait for the network.
 */
#include "client/services/client_binding.h"

#include "client/client_messages.h"
#include "client/services/service_request.h"
#include "common/portal/portal.h"

#include <QCoreApplication>
#include <algorithm>
#include <array>
#include <ctime>
#include <memory>
#include <system_error>
#include <thread>

namespace {

using qlclient::kBindingAnswerBytes;

// The seconds field (0-59) of the local time.
std::uint32_t SecondsOfLocalTime() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (localtime_r(&now, &local) == nullptr) {
        return 0;
    }
    return static_cast<std::uint32_t>(local.tm_sec);
}

}  // namespace

CUrl::CUrl() : m_random(SecondsOfLocalTime()) {}

// Returns a copy made under the lock, so the caller's string stays intact when SetBindingUrl
// replaces the address.
std::string CUrl::Get() const {
    const std::lock_guard lock(m_lock);
    return m_url;
}

void CUrl::SetBindingUrl(const QString& wwwHost, const QString& operation,
                         const std::u16string& identity) {
    // Covers the draw as well as the assignment, since the random engine changes its state with
    // each number.
    const std::lock_guard lock(m_lock);
    std::uniform_int_distribution<std::uint64_t> draw(0, qlclient::kBindingRandomMax);
    m_url = qlclient::BindingUrl(wwwHost, operation, identity, draw(m_random));
}

void BindingWorker(const platform::MessageTarget& target, const std::string& url) {
    std::unique_ptr<std::string> answer = qlclient::ReadServiceAnswer(url, kBindingAnswerBytes);
    if (answer) {
        // Keeps the text before the first NUL: "OK" followed by NUL bytes becomes "OK". Without a
        // NUL, find returns npos, the largest value, and min keeps the full size.
        answer->resize(std::min(answer->size(), answer->find('\0')));
    }
    // Posted after a failed read too, with a null payload, so the receiver learns that the request
    // is over. The message takes ownership of the string.
    target.Post(WM_BIND_RESULT, std::move(answer));
}

namespace qlclient {

std::string BindingUrl(const QString& wwwHost, const QString& operation,
                       const std::u16string& identity, std::uint64_t random) {
    return portal::BindingUrl(wwwHost.toStdString(), operation.toStdString(),
                              QString::fromStdU16String(identity).toStdString(), random);
}

QString BindingCaption() {
    return QCoreApplication::translate("BindingAnswer", "系统提示");
}

const BindingAnswer* FindBindingAnswer(std::u16string_view answer) {
    using Look = BindingAnswer::Look;
    // Static, so the returned row pointers stay valid. QT_TRANSLATE_NOOP only marks the texts for
    // translation; the rows hold the source text. "OK" and "NO" carry no message.
    static constexpr std::array<BindingAnswer, 9> kTable{{
        {u"OK", Look::Bound, ""},
        {u"NO", Look::NotBound, ""},
        {u"SUCCESS", Look::Bound,
         QT_TRANSLATE_NOOP("BindingAnswer", "成功绑定客户端，请重新刷新页面查看代理信息。")},
        {u"BIND", Look::Unchanged, QT_TRANSLATE_NOOP("BindingAnswer", "此账号已绑定其他客户端。")},
        {u"NOLOGIN", Look::Unchanged, QT_TRANSLATE_NOOP("BindingAnswer", "请登录")},
        {u"NOVIP", Look::Unchanged,
         QT_TRANSLATE_NOOP("BindingAnswer", "请升级为广告位或Velcor会员")},
        {u"DBERROR", Look::Unchanged,
         QT_TRANSLATE_NOOP("BindingAnswer", "写入数据失败，请致电：400-61-73520(免费)")},
        {u"NOCLIENT", Look::Unchanged,
         QT_TRANSLATE_NOOP("BindingAnswer", "绑定异常，请致电：400-61-73520(免费)")},
        {u"ERROR", Look::Unchanged,
         QT_TRANSLATE_NOOP("BindingAnswer", "绑定失败，请致电：400-61-73520(免费)")},
    }};
    for (const BindingAnswer& row : kTable) {
        // The comparison is exact: "ok" or "OK " with a trailing blank matches no row and gives
        // nullptr.
        if (row.answer == answer) {
            return &row;
        }
    }
    return nullptr;
}

bool StartBindingWorker(platform::MessageTarget target, std::string url) {
    try {
        // The closure owns both values, and BindingWorker's references point into it, so they
        // outlive this function's parameters. After a false return no WM_BIND_RESULT follows.
        std::thread([target = std::move(target), url = std::move(url)] {
            BindingWorker(target, url);
        }).detach();
        return true;
    } catch (const std::system_error&) {
        return false;  // no thread could be started: no request
    }
}

}  // namespace qlclient
