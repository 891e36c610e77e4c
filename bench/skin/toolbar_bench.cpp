// Painting the client's toolbar row: eight image buttons on a skinned dialog.
//
// Reported counters:
//   decodes          - PNG decodes for the whole toolbar (each image name is decoded once,
//                      however many buttons or repaints use it)
//   backgrounds/iter - compositions of the dialog's background per repaint
// Cases:
//   BM_ToolbarFullRepaint   - the whole strip recomposed: background into the memory image,
//                             then every button from it, on the shown widget
//   BM_ButtonHoverRepaint   - one button switching between normal and hover, as on mouse
//                             entry: composed off-screen and copied once, the dialog untouched
//   BM_ToolbarGrab          - the strip rendered into an image (what the tests look at)
#include "common/skin/skin.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QEnterEvent>
#include <QWindow>

#include <memory>
#include <vector>

namespace {

const QColor kToolbarBack(239, 239, 239);

class Toolbar : public CSkinDialog {
public:
    explicit Toolbar(int width) : CSkinDialog(nullptr, Qt::Widget) {
        resize(width, 50);
        struct Spec {
            const char *normal, *hover, *disabled;
            int x, w;
        };
        const Spec specs[] = {
            {"IDPNG_TOOLBAR_BACK_NORMAL", "IDPNG_TOOLBAR_BACK_HOVER", "IDPNG_TOOLBAR_BACK_DISABLE",
             10, 31},
            {"IDPNG_TOOLBAR_FORWARD_NORMAL", "IDPNG_TOOLBAR_FORWARD_HOVER",
             "IDPNG_TOOLBAR_FORWARD_DISABLE", 50, 31},
            {"IDPNG_TOOLBAR_SX_NORMAL", "IDPNG_TOOLBAR_SX_HOVER", "", 90, 31},
            {"IDPNG_TOOLBAR_HOME_QL", "IDPNG_TOOLBAR_HOME_QL", "", 130, 96},
            {"IDPNG_TOOLBAR_HOME_RV", "IDPNG_TOOLBAR_HOME_RV", "", 235, 96},
            {"IDPNG_TOOLBAR_ENTER_NORMAL", "IDPNG_TOOLBAR_ENTER_HOVER",
             "IDPNG_TOOLBAR_ENTER_DISABLE", width - 160, 31},
            {"IDPNG_TOOLBAR_BIND_NOBIND", "", "IDPNG_TOOLBAR_BIND_BINDED", width - 110, 86},
            {"IDPNG_TOOLBAR_STOP_NORMAL", "IDPNG_TOOLBAR_STOP_HOVER", "", 90, 31},
        };
        for (const Spec& s : specs) {
            auto* button = new CSkinButton(this);
            button->SetImages(s.normal, s.hover, "", "", s.disabled, "PNG");
            button->SetLook({.m_bTransparent = true, .m_hParentDC = GetMemDC()});
            button->setGeometry(s.x, 10, s.w, 31);
            buttons.push_back(button);
        }
        buttons[2]->hide();  // refresh and stop share a place
    }
    std::vector<CSkinButton*> buttons;
    int backgrounds = 0;  // compositions of the background

    // Shown on screen and painted once.
    void ShowExposed() {
        show();
        for (int i = 0; i < 100 && !windowHandle()->isExposed(); ++i) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        QCoreApplication::processEvents();
    }

protected:
    void DrawBackground(QPainter* pDC, int cx, int cy) override {
        ++backgrounds;
        CSkinManager::FillRect(pDC, QRect(0, 0, cx, cy), kToolbarBack);
    }
};

void BM_ToolbarFullRepaint(benchmark::State& state) {
    const int before = CSkinManager::GetInstance()->GetDecodeCount();
    Toolbar toolbar(1000);
    toolbar.ShowExposed();
    const int backgrounds = toolbar.backgrounds;
    for (auto _ : state) {
        toolbar.repaint();
    }
    state.counters["decodes"] = CSkinManager::GetInstance()->GetDecodeCount() - before;
    state.counters["backgrounds/iter"] =
        benchmark::Counter(toolbar.backgrounds - backgrounds, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_ToolbarFullRepaint)->Unit(benchmark::kMicrosecond);

void BM_ButtonHoverRepaint(benchmark::State& state) {
    Toolbar toolbar(1000);
    toolbar.ShowExposed();
    CSkinButton* back = toolbar.buttons[0];
    back->repaint();
    const int backgrounds = toolbar.backgrounds;
    const QPointF inside(5, 5);
    for (auto _ : state) {
        // The pointer enters and leaves the button, as the window system reports it.
        if (back->IsHover()) {
            QEvent leave(QEvent::Leave);
            QCoreApplication::sendEvent(back, &leave);
        } else {
            QEnterEvent enter(inside, inside, inside);
            QCoreApplication::sendEvent(back, &enter);
        }
        back->repaint();
    }
    // 0: the button copies its part of the dialog's memory image; the dialog is not repainted.
    state.counters["backgrounds/iter"] =
        benchmark::Counter(toolbar.backgrounds - backgrounds, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_ButtonHoverRepaint)->Unit(benchmark::kMicrosecond);

void BM_ToolbarGrab(benchmark::State& state) {
    Toolbar toolbar(1000);
    for (auto _ : state) {
        benchmark::DoNotOptimize(toolbar.grab());
    }
}
BENCHMARK(BM_ToolbarGrab)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
