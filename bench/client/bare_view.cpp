// The reference for the client's start-up: a bare Qt WebEngine view that loads one address and
// stays open. Usage: client_bench_bare_view URL
#include <QApplication>
#include <QUrl>
#include <QWebEngineView>

int main(int argc, char** argv) {
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    if (argc < 2) {
        return 2;
    }
    QWebEngineView view;
    view.resize(800, 463);
    view.show();
    view.load(QUrl(QString::fromLocal8Bit(argv[1])));
    return app.exec();
}
