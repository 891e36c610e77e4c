#include "client/services/version_check.h"

#include "client/client_messages.h"
#include "client/services/service_request.h"
#include "common/json/update.h"
#include "common/platform/codepage.h"
#include "common/portal/portal.h"

#include <memory>
#include <system_error>
#include <thread>

void StartVersionWorker(platform::MessageTarget target) {
    try {
        std::thread([target = std::move(target)] {
            const std::unique_ptr<std::string> answer =
                ReadServiceAnswer(portal::VersionServiceUrl(), kVersionAnswerBytes);
            std::unique_ptr<std::u16string> packed;
            if (answer) {
                packed = std::make_unique<std::u16string>(platform::PackBytes(*answer));
            }
            target.Post(WM_VERSION_RESULT, std::move(packed));
        }).detach();
    } catch (const std::system_error&) {
        // No thread could be started: no check in this run.
    }
}

VersionAction VersionActionOf(const std::u16string& packed, const QString& localVersion) {
    CUpdateArr updates(ForceField::Read);
    if (updates.DecodeAnswer(packed) != JSON_OK || updates.m_arrUpdate.empty()) {
        return VersionAction::None;
    }
    const CUpdate& latest = updates.m_arrUpdate.front();
    // An entry without a version text (missing, or not a string) names no version to go to.
    if (latest.num.empty() || localVersion.toStdU16String() == latest.num) {
        return VersionAction::None;
    }
    return latest.force == u"1" ? VersionAction::ForceUpdate : VersionAction::Update;
}
