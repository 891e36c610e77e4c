#include "version_answer.h"

bool ReadVersionAnswer(std::u16string_view packed, CUpdate& release) {
    if (packed.empty()) {
        return false;
    }
    CUpdateArr answer(ForceField::Ignore);
    if (answer.DecodeAnswer(packed) != JSON_OK || answer.m_arrUpdate.empty()) {
        return false;
    }
    release = answer.m_arrUpdate.front();
    return true;
}
