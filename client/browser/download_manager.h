// The browser's downloads: every file a page hands over that the browser does not show itself
// (a link to a package, an attachment) is saved without asking into the user's download folder
// (QStandardPaths::DownloadLocation, which follows XDG_DOWNLOAD_DIR), under its own name or, when
// that is taken, "name (1).ext", "name (2).ext", ... Pages of both sites and any other page
// alike.
//
// The manager follows every download of the profile and sums them up for the toolbar's download
// indicator (DownloadSummary); a download that fails is reported with its reason, and its
// partial file is removed so that no broken file is left under the real name.
#pragma once

#include "client/client_messages.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <vector>

class QDir;
class QWebEngineDownloadRequest;
class QWebEngineProfile;

namespace qlclient {

class DownloadManager : public QObject {
    Q_OBJECT
public:
    // Takes the downloads of `profile` from now on (may be null: no downloads).
    explicit DownloadManager(QWebEngineProfile* profile, QObject* parent = nullptr);
    ~DownloadManager() override;

    // The user's download folder; the home folder when the system names none.
    static QString DownloadFolder();
    // `suggested` when no file of that name is in `folder` and it is not in `taken`, else the
    // first free "name (n).ext" (n = 1, 2, ...). A name that is empty or names a folder becomes
    // "download".
    static QString UniqueFileName(const QDir& folder, const QString& suggested,
                                  const QSet<QString>& taken = {});

    const DownloadSummary& Summary() const { return m_summary; }

signals:
    // The summary changed: a download started, made progress, finished or failed.
    void summaryChanged(const DownloadSummary& summary);
    // A download was saved completely at `path`.
    void downloadFinished(const QString& path);
    // A download failed; `reason` says why (in the browser's or the system's words).
    void downloadFailed(const QString& fileName, const QString& reason);

private:
    void OnDownloadRequested(QWebEngineDownloadRequest* download);
    void Follow(QWebEngineDownloadRequest* download);
    void OnStateChanged(QWebEngineDownloadRequest* download);
    void Fail(const QString& fileName, const QString& reason);
    // Recomputes the summary from the running downloads and reports it.
    void Update();

    std::vector<QPointer<QWebEngineDownloadRequest>> m_running;
    QSet<QString> m_taken;              // file names of the running downloads
    QHash<quint32, int> m_resumptions;  // how often the browser took a download up again
    DownloadSummary m_summary;
};

}  // namespace qlclient
