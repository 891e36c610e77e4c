#include "client/browser/download_manager.h"

#include "client/client_log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QWebEngineDownloadRequest>
#include <QWebEngineProfile>

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace qlclient {

namespace {

// "name.ext" -> ("name", ".ext"); the suffixes of compressed tar archives stay whole.
std::pair<QString, QString> SplitName(const QString& name) {
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0) {
        return {name, QString()};
    }
    QString base = name.left(dot);
    QString suffix = name.mid(dot);
    if (base.endsWith(QStringLiteral(".tar"))) {
        base.chop(4);
        suffix.prepend(QStringLiteral(".tar"));
    }
    return {base, suffix};
}

}  // namespace

DownloadManager::DownloadManager(QWebEngineProfile* profile, QObject* parent) : QObject(parent) {
    if (profile != nullptr) {
        connect(profile, &QWebEngineProfile::downloadRequested, this,
                &DownloadManager::OnDownloadRequested);
    }
}

DownloadManager::~DownloadManager() = default;

QString DownloadManager::DownloadFolder() {
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    return folder.isEmpty() ? QDir::homePath() : folder;
}

QString DownloadManager::UniqueFileName(const QDir& folder, const QString& suggested,
                                        const QSet<QString>& taken) {
    QString name = QFileInfo(suggested).fileName();
    if (name.isEmpty() || name == QStringLiteral(".") || name == QStringLiteral("..")) {
        name = QStringLiteral("download");
    }
    const auto isFree = [&](const QString& candidate) {
        return !taken.contains(candidate) && !QFileInfo::exists(folder.filePath(candidate));
    };
    if (isFree(name)) {
        return name;
    }
    const auto [base, suffix] = SplitName(name);
    for (int n = 1;; ++n) {
        const QString candidate = QStringLiteral("%1 (%2)%3").arg(base).arg(n).arg(suffix);
        if (isFree(candidate)) {
            return candidate;
        }
    }
}

void DownloadManager::OnDownloadRequested(QWebEngineDownloadRequest* download) {
    if (download->state() != QWebEngineDownloadRequest::DownloadRequested) {
        return;
    }
    // The browser takes up a download again after its connection broke: it keeps its file.
    const auto known = std::find_if(m_running.begin(), m_running.end(),
                                    [download](const QPointer<QWebEngineDownloadRequest>& entry) {
                                        return entry && entry->id() == download->id();
                                    });
    if (known != m_running.end()) {
        const QPointer<QWebEngineDownloadRequest> earlier = *known;
        ++m_resumptions[download->id()];
        if (earlier != download) {
            download->setDownloadDirectory(earlier->downloadDirectory());
            download->setDownloadFileName(earlier->downloadFileName());
            earlier->disconnect(this);
            *known = download;
            Follow(download);
        }
        download->accept();
        return;
    }
    const QString folder = DownloadFolder();
    m_summary.folder = folder;
    std::error_code error;
    std::filesystem::create_directories(folder.toStdString(), error);
    if (error) {
        const QString name = QFileInfo(download->suggestedFileName()).fileName();
        download->cancel();
        Fail(name, QStringLiteral("无法创建下载文件夹 %1：%2")
                       .arg(folder, QString::fromLocal8Bit(error.message().c_str())));
        return;
    }
    const QString name = UniqueFileName(QDir(folder), download->suggestedFileName(), m_taken);
    download->setDownloadDirectory(folder);
    download->setDownloadFileName(name);
    m_taken.insert(name);
    m_running.emplace_back(download);
    Follow(download);
    qCInfo(lcClientBrowser).noquote()
        << "download started:" << download->url().toString() << "->" << QDir(folder).filePath(name);
    download->accept();
    m_summary.fileName = name;
    Update();
}

void DownloadManager::Follow(QWebEngineDownloadRequest* download) {
    connect(download, &QWebEngineDownloadRequest::receivedBytesChanged, this,
            &DownloadManager::Update);
    connect(download, &QWebEngineDownloadRequest::totalBytesChanged, this,
            &DownloadManager::Update);
    connect(download, &QWebEngineDownloadRequest::stateChanged, this,
            [this, download] { OnStateChanged(download); });
}

void DownloadManager::OnStateChanged(QWebEngineDownloadRequest* download) {
    const QWebEngineDownloadRequest::DownloadState state = download->state();
    if (state != QWebEngineDownloadRequest::DownloadCompleted &&
        state != QWebEngineDownloadRequest::DownloadCancelled &&
        state != QWebEngineDownloadRequest::DownloadInterrupted) {
        return;
    }
    const QString name = download->downloadFileName();
    const QString path = QDir(download->downloadDirectory()).filePath(name);
    m_running.erase(std::remove_if(m_running.begin(), m_running.end(),
                                   [download](const QPointer<QWebEngineDownloadRequest>& entry) {
                                       return entry.isNull() || entry == download;
                                   }),
                    m_running.end());
    m_taken.remove(name);
    download->disconnect(this);
    if (state == QWebEngineDownloadRequest::DownloadCompleted) {
        m_resumptions.remove(download->id());
    }
    m_summary.fileName = name;
    if (state == QWebEngineDownloadRequest::DownloadCompleted) {
        qCInfo(lcClientBrowser).noquote() << "download finished:" << path;
        m_summary.state = DownloadSummary::State::Done;
        m_summary.failure.clear();
        Update();
        emit downloadFinished(path);
        return;
    }
    // A partial file under the real name would look like a whole one.
    QFile::remove(path);
    const int resumptions = m_resumptions.take(download->id());
    QString reason = download->interruptReasonString();
    if (state == QWebEngineDownloadRequest::DownloadCancelled) {
        reason = QStringLiteral("下载已取消");
    } else if (resumptions > 0) {
        // The browser took the download up again after its connection broke, and gave up; it
        // then reports a cancellation by the user, which nobody asked for.
        reason = QStringLiteral("网络连接中断（已收到 %1 字节，共 %2 字节；重试 %3 次未成功）")
                     .arg(download->receivedBytes())
                     .arg(download->totalBytes())
                     .arg(resumptions);
    }
    qCWarning(lcClientBrowser).noquote()
        << "download ended:" << path << download->interruptReasonString()
        << "after taking it up again" << resumptions << "times";
    Fail(name, reason);
}

void DownloadManager::Fail(const QString& fileName, const QString& reason) {
    qCWarning(lcClientBrowser).noquote() << "download failed:" << fileName << reason;
    m_summary.state = DownloadSummary::State::Failed;
    m_summary.fileName = fileName;
    m_summary.failure = reason;
    Update();
    emit downloadFailed(fileName, reason);
}

void DownloadManager::Update() {
    qint64 received = 0;
    qint64 total = 0;
    bool sizeKnown = true;
    int running = 0;
    for (const QPointer<QWebEngineDownloadRequest>& download : m_running) {
        if (download.isNull()) {
            continue;
        }
        ++running;
        received += download->receivedBytes();
        sizeKnown = sizeKnown && download->totalBytes() > 0;
        total += std::max<qint64>(0, download->totalBytes());
    }
    if (running > 0) {
        m_summary.state = DownloadSummary::State::InProgress;
    }
    m_summary.receivedBytes = received;
    m_summary.totalBytes = sizeKnown ? total : 0;
    emit summaryChanged(m_summary);
}

}  // namespace qlclient
