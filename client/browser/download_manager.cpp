#include "client/browser/download_manager.h"

#include "client/browser/browser_view.h"
#include "client/client_log.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStorageInfo>
#include <QWebEngineDownloadRequest>
#include <QWebEngineProfile>

#include <sys/stat.h>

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

// Whether anything (a file, a folder, a link, even a dangling one) has the path.
bool Occupied(const QString& path) {
    struct stat info {};
    return lstat(QFile::encodeName(path).constData(), &info) == 0;
}

// Why a download of `totalBytes` (0: unknown) does not fit into `folder`'s disk, or empty.
QString SpaceProblem(const QString& folder, qint64 totalBytes) {
    if (totalBytes <= 0) {
        return QString();
    }
    const QStorageInfo disk(folder);
    const qint64 available = disk.isValid() ? disk.bytesAvailable() : -1;
    if (available < 0 || totalBytes <= available) {
        return QString();
    }
    return QCoreApplication::translate("DownloadManager",
                                       "磁盘空间不足：文件有 %1，%2 所在的磁盘只剩 %3")
        .arg(ByteSizeText(totalBytes), folder, ByteSizeText(available));
}

// The host of the page that started the download (of the download itself when there is no
// page).
// The page a download came from, and whether the member's click or key there asked for it.
// QWebEngineDownloadRequest::page() cannot be asked: this runtime reads through a null pointer
// when a download has no page (it ended, or never had one). So the pages of the profile are
// looked at instead: the one holding a gesture of the member's takes it; otherwise, when the
// profile has a single page, that one.
struct DownloadOrigin {
    QString site;
    bool clicked = false;
};

DownloadOrigin OriginOf(const QWebEngineDownloadRequest* download,
                        const QWebEngineProfile* profile) {
    std::vector<BrowserPage*> pages;
    for (QWidget* widget : QApplication::allWidgets()) {
        if (auto* view = qobject_cast<BrowserView*>(widget)) {
            auto* page = qobject_cast<BrowserPage*>(view->page());
            if (page != nullptr && page->profile() == profile) {
                pages.push_back(page);
            }
        }
    }
    DownloadOrigin origin;
    const BrowserPage* from = pages.size() == 1 ? pages.front() : nullptr;
    for (BrowserPage* page : pages) {
        if (page->TakeDownloadGesture()) {
            origin.clicked = true;
            from = page;
            break;
        }
    }
    origin.site = from != nullptr ? from->url().host() : QString();
    if (origin.site.isEmpty()) {
        origin.site = download->url().host();
    }
    return origin;
}

}  // namespace

QString DownloadFailureReason(int interruptReason) {
    const auto say = [](const char* text) {
        return QCoreApplication::translate("DownloadManager", text);
    };
    using Request = QWebEngineDownloadRequest;
    switch (static_cast<Request::DownloadInterruptReason>(interruptReason)) {
        case Request::FileAccessDenied:
            return say(QT_TRANSLATE_NOOP("DownloadManager", "没有写入下载文件夹的权限"));
        case Request::FileNoSpace:
            return say(QT_TRANSLATE_NOOP("DownloadManager", "磁盘空间不足"));
        case Request::FileNameTooLong:
            return say(QT_TRANSLATE_NOOP("DownloadManager", "文件名太长"));
        case Request::FileTooLarge:
            return say(QT_TRANSLATE_NOOP("DownloadManager", "文件太大，无法保存"));
        case Request::FileVirusInfected:
        case Request::FileBlocked:
        case Request::FileSecurityCheckFailed:
            return say(QT_TRANSLATE_NOOP("DownloadManager", "文件被系统的安全检查拦截"));
        case Request::FileFailed:
        case Request::FileTransientError:
        case Request::FileTooShort:
        case Request::FileHashMismatch:
            return say(QT_TRANSLATE_NOOP("DownloadManager", "保存文件时出错"));
        case Request::NetworkTimeout:
            return say(QT_TRANSLATE_NOOP("DownloadManager", "网络连接超时"));
        case Request::NetworkDisconnected:
            return say(QT_TRANSLATE_NOOP("DownloadManager", "网络连接已断开"));
        case Request::NetworkServerDown:
        case Request::ServerUnreachable:
            return say(QT_TRANSLATE_NOOP("DownloadManager", "无法连接到服务器"));
        case Request::NetworkFailed:
        case Request::NetworkInvalidRequest:
            return say(QT_TRANSLATE_NOOP("DownloadManager", "网络出错"));
        case Request::ServerUnauthorized:
        case Request::ServerForbidden:
            return say(QT_TRANSLATE_NOOP("DownloadManager", "服务器拒绝了下载"));
        case Request::ServerCertProblem:
            return say(QT_TRANSLATE_NOOP("DownloadManager", "服务器的安全证书无效"));
        case Request::ServerBadContent:
            return say(QT_TRANSLATE_NOOP("DownloadManager", "服务器上没有这个文件"));
        case Request::ServerFailed:
            return say(QT_TRANSLATE_NOOP("DownloadManager", "服务器出错"));
        case Request::UserCanceled:
            return say(QT_TRANSLATE_NOOP("DownloadManager", "下载已取消"));
        case Request::NoReason:
            break;
    }
    return say(QT_TRANSLATE_NOOP("DownloadManager", "下载失败"));
}

DownloadManager::DownloadManager(QWebEngineProfile* profile, QObject* parent)
    : QObject(parent), m_profile(profile) {
    if (profile != nullptr) {
        connect(profile, &QWebEngineProfile::downloadRequested, this,
                &DownloadManager::OnDownloadRequested);
    }
}

DownloadManager::~DownloadManager() = default;

DownloadFolderChoice DownloadManager::DownloadFolder() {
    return ChooseDownloadFolder(QStandardPaths::writableLocation(QStandardPaths::DownloadLocation),
                                QDir::homePath());
}

QString DownloadManager::UniqueFileName(const QDir& folder, const QString& suggested,
                                        const QSet<QString>& taken) {
    QString name = SafeFileName(suggested);
    if (name.isEmpty()) {
        name = QStringLiteral("download");
    }
    const auto isFree = [&](const QString& candidate) {
        return !taken.contains(candidate) && !Occupied(folder.filePath(candidate));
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
    if (download->state() != QWebEngineDownloadRequest::DownloadRequested ||
        TakeUpAgain(download)) {
        return;
    }
    const DownloadFolderChoice choice = DownloadFolder();
    const QString folder = choice.path;
    std::error_code error;
    if (!folder.isEmpty()) {
        std::filesystem::create_directories(QFile::encodeName(folder).toStdString(), error);
    }
    if (folder.isEmpty() || error) {
        download->cancel();
        Fail(
            SafeFileName(download->suggestedFileName()),
            folder.isEmpty()
                ? QCoreApplication::translate("DownloadManager", "没有可以保存下载文件的文件夹：%1")
                      .arg(choice.reason)
                : QCoreApplication::translate("DownloadManager", "无法创建下载文件夹 %1：%2")
                      .arg(folder, QString::fromLocal8Bit(error.message().c_str())));
        return;
    }
    if (!choice.reason.isEmpty()) {
        qCInfo(lcClientBrowser).noquote()
            << "downloads go to" << folder
            << "instead of the user's download folder:" << choice.reason;
    }
    m_summary.folder = folder;
    QString name = UniqueFileName(QDir(folder), download->suggestedFileName(), m_taken);
    // The member clicked for it (or loaded its address); otherwise a site the member said no to
    // asks no more, and one question is open at a time.
    const DownloadOrigin origin = OriginOf(download, m_profile);
    const bool clicked = origin.clicked;
    const QString& site = origin.site;
    if (!clicked && (m_asking || m_refusedSites.contains(site))) {
        download->cancel();
        Block(site, name);
        return;
    }
    // A size already declared that cannot fit is refused before anything is written (or anybody
    // is asked); a page that tries it unasked gets no more downloads without a gesture.
    if (const QString problem = SpaceProblem(folder, download->totalBytes()); !problem.isEmpty()) {
        download->cancel();
        if (!clicked) {
            m_refusedSites.insert(site);
        }
        Fail(name, problem);
        return;
    }
    if (!clicked && !Ask(download, name, site)) {
        download->cancel();
        return;
    }
    // While the member was asked, a file of that name may have come.
    name = UniqueFileName(QDir(folder), name, m_taken);
    download->setDownloadDirectory(folder);
    download->setDownloadFileName(name);
    m_taken.insert(name);
    m_running.emplace_back(download);
    if (!clicked) {
        m_unaskedSites.insert(download->id(), site);
    }
    Follow(download);
    qCInfo(lcClientBrowser).noquote()
        << "download started:" << download->url().toString() << "->" << QDir(folder).filePath(name)
        << "(" << download->totalBytes() << "bytes declared )";
    download->accept();
    m_summary.fileName = name;
    Update();
}

bool DownloadManager::TakeUpAgain(QWebEngineDownloadRequest* download) {
    // The browser takes up a download again after its connection broke: it keeps its file.
    const auto known = std::find_if(m_running.begin(), m_running.end(),
                                    [download](const QPointer<QWebEngineDownloadRequest>& entry) {
                                        return entry && entry->id() == download->id();
                                    });
    if (known == m_running.end()) {
        return false;
    }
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
    return true;
}

bool DownloadManager::Ask(QWebEngineDownloadRequest* download, const QString& fileName,
                          const QString& site) {
    if (!m_asker) {
        Block(site, fileName);
        return false;
    }
    qCInfo(lcClientBrowser).noquote()
        << "a download nobody clicked for:" << download->url().toString() << "from" << site
        << "- asking the member";
    // The question runs its own event loop; the request stays with the profile until this
    // handler has returned, and the browser waits for the answer.
    m_asking = true;
    const bool allowed = m_asker({fileName, site, std::max<qint64>(0, download->totalBytes())});
    m_asking = false;
    if (!allowed) {
        m_refusedSites.insert(site);
        Block(site, fileName);
    }
    return allowed;
}

void DownloadManager::Block(const QString& site, const QString& fileName) {
    const int count = ++m_blocked[site];
    // A page may try without end: the log gets the first and every hundredth.
    if (count == 1 || count % 100 == 0) {
        qCInfo(lcClientBrowser).noquote()
            << "download blocked:" << fileName << "from" << site << "(" << count << "so far )";
    }
    emit downloadBlocked(site, count);
}

void DownloadManager::RefuseIfTooLarge(QWebEngineDownloadRequest* download) {
    // The size arrives with the answer's head, mostly after the request was accepted: the
    // download then stops before its body is written.
    const QString problem = SpaceProblem(download->downloadDirectory(), download->totalBytes());
    if (problem.isEmpty() || m_refusals.contains(download->id()) ||
        download->state() != QWebEngineDownloadRequest::DownloadInProgress) {
        return;
    }
    qCWarning(lcClientBrowser).noquote()
        << "download refused:" << download->downloadFileName() << problem;
    if (const auto unasked = m_unaskedSites.constFind(download->id());
        unasked != m_unaskedSites.constEnd()) {
        m_refusedSites.insert(*unasked);
    }
    m_refusals.insert(download->id(), problem);
    download->cancel();
}

void DownloadManager::Cancel(quint32 id) {
    for (const QPointer<QWebEngineDownloadRequest>& download : m_running) {
        if (download && download->id() == id) {
            qCInfo(lcClientBrowser).noquote()
                << "download cancelled by the member:" << download->downloadFileName();
            m_cancelledByMember.insert(id);
            download->cancel();
            return;
        }
    }
}

void DownloadManager::Follow(QWebEngineDownloadRequest* download) {
    connect(download, &QWebEngineDownloadRequest::receivedBytesChanged, this,
            &DownloadManager::Update);
    connect(download, &QWebEngineDownloadRequest::totalBytesChanged, this, [this, download] {
        RefuseIfTooLarge(download);
        Update();
    });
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
    m_unaskedSites.remove(download->id());
    const QString refusal = m_refusals.take(download->id());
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
    if (m_cancelledByMember.remove(download->id())) {
        m_summary.state = DownloadSummary::State::Failed;
        m_summary.failure = QCoreApplication::translate("DownloadManager", "下载已取消");
        Update();
        return;
    }
    QString reason = DownloadFailureReason(download->interruptReason());
    if (!refusal.isEmpty()) {
        reason = refusal;
    } else if (state == QWebEngineDownloadRequest::DownloadCancelled) {
        reason = QCoreApplication::translate("DownloadManager", "下载已取消");
    } else if (resumptions > 0) {
        // The browser took the download up again after its connection broke, and gave up; it
        // then reports a cancellation by the user, which nobody asked for.
        reason =
            QCoreApplication::translate(
                "DownloadManager", "网络连接中断（已收到 %1 字节，共 %2 字节；重试 %3 次未成功）")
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
    m_summary.running.clear();
    for (const QPointer<QWebEngineDownloadRequest>& download : m_running) {
        if (download.isNull()) {
            continue;
        }
        const qint64 declared = std::max<qint64>(0, download->totalBytes());
        m_summary.running.push_back(
            {download->id(), download->downloadFileName(), download->receivedBytes(), declared});
        received += download->receivedBytes();
        sizeKnown = sizeKnown && declared > 0;
        total += declared;
    }
    if (!m_summary.running.empty()) {
        m_summary.state = DownloadSummary::State::InProgress;
    }
    m_summary.receivedBytes = received;
    m_summary.totalBytes = sizeKnown ? total : 0;
    emit summaryChanged(m_summary);
}

}  // namespace qlclient
