#include "client/services/version_check.h"

#include "client/client_log.h"
#include "client/client_messages.h"
#include "client/services/service_request.h"
#include "common/platform/codepage.h"
#include "common/portal/portal.h"

#include <system_error>
#include <thread>

void VersionWorker(const platform::MessageTarget& target) {
    const std::unique_ptr<std::string> answer =
        qlclient::ReadServiceAnswer(portal::VersionServiceUrl(), qlclient::kVersionAnswerBytes);
    // Decoded only while someone waits for it: a client that is ending does not need it.
    std::unique_ptr<CUpdate> offered;
    if (answer && target.IsValid()) {
        offered = qlclient::OfferedRelease(platform::PackBytes(*answer));
    }
    target.Post(WM_VERSION_RESULT, std::move(offered));
}

namespace qlclient {

void StartVersionWorker(platform::MessageTarget target) {
    try {
        std::thread([target = std::move(target)] { VersionWorker(target); }).detach();
    } catch (const std::system_error&) {
        qCWarning(lcClientServices) << "no thread for the version check: no check in this run";
    }
}

std::unique_ptr<CUpdate> OfferedRelease(std::u16string_view packed) {
    CUpdateArr updates(ForceField::Read);
    if (updates.DecodeAnswer(packed) != JSON_OK || updates.m_arrUpdate.empty()) {
        return nullptr;
    }
    return std::make_unique<CUpdate>(std::move(updates.m_arrUpdate.front()));
}

VersionAction VersionActionOf(const CUpdate* offered, const QString& localVersion) {
    // An entry without a version text (missing, or not a string) names no version to go to; an
    // older or the same version is never installed, nor one that is no version number (the
    // updater refuses them as well).
    if (offered == nullptr ||
        CompareVersions(offered->num, localVersion.toStdU16String()) != VersionOrder::Newer) {
        return VersionAction::None;
    }
    return offered->force == u"1" ? VersionAction::ForceUpdate : VersionAction::Update;
}

}  // namespace qlclient
