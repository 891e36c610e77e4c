/*
 * Turns a Failure into one translated sentence for the user. FailureSentence looks at the reason
 * first and then at the kind; network and disk failures go to helpers that choose the wording by
 * HTTP status, missing bytes or error number. Of an address, only the host is shown.
 */
#include "common/platform/failure_sentence.h"

#include <QCoreApplication>
#include <QUrl>

#include <cerrno>
#include <cstdint>

namespace platform {
namespace {

// The host of the address a network failure concerns; empty when `path` names none.
QString HostOf(const std::string& path) {
    // QUrl gives an empty host for text without one; callers then choose the sentence that names
    // no server.
    return QUrl(QString::fromStdString(path)).host();
}

// Whole mebibytes, rounded up: a shortfall of a few bytes still reads "1 MB".
std::uint64_t MebibytesUp(std::uint64_t bytes) {
    constexpr std::uint64_t kMiB = 1024 * 1024;
    // 1 byte gives 0 + 1 = 1, 1048576 bytes give 1 and 1048577 give 2. Adding to the quotient, not
    // to `bytes`, avoids an overflow near the largest value.
    return bytes / kMiB + (bytes % kMiB != 0 ? 1 : 0);
}

QString NetworkSentence(const Failure& failure) {
    const QString host = HostOf(failure.path);
    if (failure.httpStatus != 0) {
        // The answer had begun: the transfer broke off.
        return host.isEmpty()
                   ? QCoreApplication::translate("FailureSentence", "与服务器的连接中断了")
                   : QCoreApplication::translate("FailureSentence", "与服务器 %1 的连接中断了")
                         .arg(host);
    }
    return host.isEmpty()
               ? QCoreApplication::translate("FailureSentence", "无法连接到服务器")
               : QCoreApplication::translate("FailureSentence", "无法连接到服务器 %1").arg(host);
}

QString DiskSentence(const Failure& failure) {
    // A known shortfall goes before the error number, because it allows the sentence that names an
    // amount.
    if (failure.bytesShort > 0) {
        return QCoreApplication::translate("FailureSentence", "磁盘空间不足，还需要 %1 MB")
            .arg(MebibytesUp(failure.bytesShort));
    }
    // A used-up quota reads like a full disk, and a read-only file system like a missing
    // permission.
    switch (failure.error) {
        case ENOSPC:
        case EDQUOT:
            return QCoreApplication::translate("FailureSentence", "磁盘空间不足");
        case EACCES:
        case EPERM:
        case EROFS:
            return QCoreApplication::translate("FailureSentence", "没有修改程序文件的权限");
        default:
            return QCoreApplication::translate("FailureSentence", "读写文件时出错");
    }
}

}  // namespace

QString FailureSentence(const Failure& failure) {
    // A special reason wins over the kind: a Disk failure with LinkInFolder is told as a link in
    // the folder. General adds nothing, so the kind decides.
    switch (failure.reason) {
        case FailureReason::LinkInFolder:
            return QCoreApplication::translate("FailureSentence",
                                               "程序文件夹中有符号链接，为安全起见不在这里更新");
        case FailureReason::PackageManagedFolder:
            return QCoreApplication::translate(
                "FailureSentence",
                "这个程序文件夹由软件包管理器安装，不在这里更新。请从应用程序菜单启动 "
                "Qalmex，每个用户的副本会自行更新");
        case FailureReason::General:
            break;
    }
    switch (failure.kind) {
        case FailureKind::Network:
            return NetworkSentence(failure);
        case FailureKind::Http: {
            const QString host = HostOf(failure.path);
            return host.isEmpty()
                       ? QCoreApplication::translate("FailureSentence", "服务器拒绝了请求")
                       : QCoreApplication::translate("FailureSentence", "服务器 %1 拒绝了请求")
                             .arg(host);
        }
        case FailureKind::Disk:
            return DiskSentence(failure);
        case FailureKind::Archive:
            return QCoreApplication::translate("FailureSentence", "更新包已损坏");
        case FailureKind::Data:
            return QCoreApplication::translate("FailureSentence", "收到的数据无法使用");
        case FailureKind::Signature:
            return QCoreApplication::translate("FailureSentence", "更新包签名无效");
    }
    // Reached only by a kind that has no case above.
    return QCoreApplication::translate("FailureSentence", "发生了未知错误");
}

}  // namespace platform
