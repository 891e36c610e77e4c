// What a failure means to the person using the program: one sentence in the program's language,
// made from the failure's kind and its few facts (the server's host, the space still needed), for
// example "无法连接到服务器 www.qalmex.com" or "磁盘空间不足，还需要 120 MB".
//
// The technical detail (the HTTP library's text, errno's text, paths, the HTTP status) is no part
// of the sentence: it is Failure::Text(), for the log and for the "详细信息" a dialog offers.
#pragma once

#include "common/platform/result.h"

#include <QString>

namespace platform {

QString FailureSentence(const Failure& failure);

}  // namespace platform
