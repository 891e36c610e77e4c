// The browser's downloads: a file a page hands over that the browser does not show itself (a link
// to a package, an attachment) is saved into the user's download folder
// (QStandardPaths::DownloadLocation, which follows XDG_DOWNLOAD_DIR), under its own name or, when
// that is taken, "name (1).ext", "name (2).ext", ... Pages of both sites and any other page
// alike. What a page may not do with it (client/browser/download_target.h): name a file with a
// leading dot or control characters, put it into the home folder or beside a shell's start files,
// or write over anything.
//
// Who asked for it: the member's click or key in the page, or an address the member loaded,
// gives the page one download without asking (BrowserPage's gestures). Any other download (a
// script's, a second one of the same click, one of a page that keeps loading itself) waits for the
// member's answer to a question (SetAsker) that names the file, its size and the site. A "no"
// blocks that site's downloads without a gesture for the rest of the run; while a question is
// open, further such downloads are blocked too. Blocked downloads are reported (downloadBlocked).
// A download whose declared size does not fit into the free space of the folder's disk is refused:
// at once when the size is known with the request, else as soon as it arrives (before the body).
//
// The manager follows every download of the profile and sums them up for the toolbar's download
// indicator (DownloadSummary, with each running download, which the member may cancel there); a
// download that fails is reported with its reason, and its partial file is removed so that no
// broken file is left under the real name.
#pragma once

#include "client/browser/download_target.h"
#include "client/client_messages.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <functional>
#include <vector>

class QDir;
class QWebEngineDownloadRequest;
class QWebEngineProfile;

namespace qlclient {

// Why the browser gave a download up, as a sentence in the program's language ("网络连接超时",
// "磁盘空间不足"); the browser's own English text goes to the log only.
QString DownloadFailureReason(int interruptReason);

// What the member is asked about a download nobody clicked for.
struct DownloadQuestion {
    QString fileName;       // the name it would be saved under
    QString site;           // the host of the page that started it
    qint64 totalBytes = 0;  // its declared size; 0 when it declares none
};

class DownloadManager : public QObject {
    Q_OBJECT
public:
    // Whether the member lets the download go ahead.
    using Asker = std::function<bool(const DownloadQuestion& question)>;

    // Takes the downloads of `profile` from now on (may be null: no downloads).
    explicit DownloadManager(QWebEngineProfile* profile, QObject* parent = nullptr);
    ~DownloadManager() override;

    // Where downloads go (ChooseDownloadFolder for the user's download folder and home folder).
    static DownloadFolderChoice DownloadFolder();
    // SafeFileName(`suggested`) when nothing of that name (a file, a folder, a link) is in
    // `folder` and it is not in `taken`, else the first free "name (n).ext" (n = 1, 2, ...). A
    // name that is empty once made safe becomes "download".
    static QString UniqueFileName(const QDir& folder, const QString& suggested,
                                  const QSet<QString>& taken = {});

    // Who answers the questions about downloads nobody clicked for; without one they are
    // blocked.
    void SetAsker(Asker asker) { m_asker = std::move(asker); }

    // Cancels a running download (DownloadSummary::running) as the member asked: no failure is
    // reported for it.
    void Cancel(quint32 id);

    const DownloadSummary& Summary() const { return m_summary; }

signals:
    // The summary changed: a download started, made progress, finished or failed.
    void summaryChanged(const DownloadSummary& summary);
    // A download was saved completely at `path`.
    void downloadFinished(const QString& path);
    // A download failed; `reason` says why (in the browser's or the system's words).
    void downloadFailed(const QString& fileName, const QString& reason);
    // A download of `site` that nobody clicked for was not started; `count` of that site's so far.
    void downloadBlocked(const QString& site, int count);

private:
    void OnDownloadRequested(QWebEngineDownloadRequest* download);
    // Takes up again a download the browser resumes; false when it is a new one.
    bool TakeUpAgain(QWebEngineDownloadRequest* download);
    // The member's answer to a download of `site` nobody clicked for; a "no" blocks the site.
    bool Ask(QWebEngineDownloadRequest* download, const QString& fileName, const QString& site);
    void Block(const QString& site, const QString& fileName);
    // Cancels a running download whose declared size does not fit, with the reason.
    void RefuseIfTooLarge(QWebEngineDownloadRequest* download);
    void Follow(QWebEngineDownloadRequest* download);
    void OnStateChanged(QWebEngineDownloadRequest* download);
    void Fail(const QString& fileName, const QString& reason);
    // Recomputes the summary from the running downloads and reports it.
    void Update();

    const QWebEngineProfile* m_profile = nullptr;  // whose pages the downloads come from
    std::vector<QPointer<QWebEngineDownloadRequest>> m_running;
    QSet<QString> m_taken;                   // file names of the running downloads
    QHash<quint32, int> m_resumptions;       // how often the browser took a download up again
    QSet<quint32> m_cancelledByMember;       // downloads the member cancelled
    QHash<quint32, QString> m_refusals;      // downloads cancelled for their size, with the reason
    QHash<quint32, QString> m_unaskedSites;  // the site of each running download nobody clicked for
    DownloadSummary m_summary;
    Asker m_asker;
    bool m_asking = false;          // a question is open
    QSet<QString> m_refusedSites;   // sites whose downloads without a gesture are blocked
    QHash<QString, int> m_blocked;  // blocked downloads per site
};

}  // namespace qlclient
