// The reference for the client's benchmark: a bare Qt WebEngine view that loads one address and
// stays open, in a window of the size the client's window has on the benchmark's screen (its
// first-start size, client/ui/window_placement.h). Usage: client_bench_bare_view URL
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
    view.resize(1100, 720);
    view.show();
    view.load(QUrl(QString::fromLocal8Bit(argv[1])));
    return app.exec();
}
