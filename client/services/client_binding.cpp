#include "client/services/client_binding.h"

#include "client/client_messages.h"
#include "client/services/service_request.h"

#include <algorithm>
#include <array>
#include <memory>
#include <system_error>

std::string BindingUrl(const QString& wwwHost, const QString& operation,
                       const std::u16string& identity, std::uint64_t random) {
    return "http://" + wwwHost.toStdString() + "/ashx/ClientHWHandler.ashx?ran=0." +
           std::to_string(random) + "&op=" + operation.toStdString() +
           "&uuid=" + QString::fromStdU16String(identity).toStdString();
}

const BindingAnswer* FindBindingAnswer(std::u16string_view answer) {
    using Look = BindingAnswer::Look;
    static constexpr std::array<BindingAnswer, 9> kTable{{
        {u"OK", Look::Bound, u""},
        {u"NO", Look::NotBound, u""},
        {u"SUCCESS", Look::Bound, u"成功绑定客户端，请重新刷新页面查看代理信息。"},
        {u"BIND", Look::Unchanged, u"此账号已绑定其他客户端。"},
        {u"NOLOGIN", Look::Unchanged, u"请登录"},
        {u"NOVIP", Look::Unchanged, u"请升级为广告位或Velcor会员"},
        {u"DBERROR", Look::Unchanged, u"写入数据失败，请致电：400-61-73520(免费)"},
        {u"NOCLIENT", Look::Unchanged, u"绑定异常，请致电：400-61-73520(免费)"},
        {u"ERROR", Look::Unchanged, u"绑定失败，请致电：400-61-73520(免费)"},
    }};
    for (const BindingAnswer& row : kTable) {
        if (row.answer == answer) {
            return &row;
        }
    }
    return nullptr;
}

std::thread::id StartBindingWorker(platform::MessageTarget target, std::string url) {
    try {
        std::thread worker([target = std::move(target), url = std::move(url)] {
            std::unique_ptr<std::string> answer = ReadServiceAnswer(url, kBindingAnswerBytes);
            if (answer) {
                answer->resize(std::min(answer->size(), answer->find('\0')));
            }
            target.Post(WM_BIND_RESULT, std::move(answer));
        });
        const std::thread::id id = worker.get_id();
        worker.detach();
        return id;
    } catch (const std::system_error&) {
        return {};  // no thread could be started: no request
    }
}
