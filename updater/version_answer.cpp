#include "updater/version_answer.h"

platform::Status ReadVersionAnswer(std::u16string_view packed, CUpdate& release) {
    const auto unusable = [](const char* why) {
        return platform::Failure::Of(platform::FailureKind::Data, why);
    };
    if (packed.empty()) {
        return unusable("the version answer is empty");
    }
    CUpdateArr answer(ForceField::Ignore, SignatureField::Read);
    switch (answer.DecodeAnswer(packed)) {
        case JSON_OK:
            break;
        case JSON_BAD_STATE:
            return unusable("the version answer's \"state\" is not 1");
        case JSON_READ_FAILED:
            return unusable("the version answer's members cannot be read");
        default:
            return unusable("the version answer is no JSON object with a \"state\"");
    }
    if (answer.m_arrUpdate.empty()) {
        return unusable("the version answer names no release");
    }
    release = answer.m_arrUpdate.front();
    return {};
}
