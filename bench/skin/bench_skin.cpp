// grab() of an 800x600 dialog with the default skin's frame against the same
// dialog without a skin, alternating in one run (offscreen). The skin keeps
// its bitmaps converted once, composes the caption band once per change and
// paints the background only where the frame leaves the window bare, so the
// ratio should stay within about 1.5.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDialog>
#include <QFrame>
#include <QPixmap>
#include <QVBoxLayout>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "skin/qt/SkinWindow.h"
#include "support/compare.h"

namespace {

class SkinnedDialog : public QDialog {
protected:
    bool event(QEvent* e) override {
        if (glaverin::DefProc(this, e) != 0) return true;
        return QDialog::event(e);
    }
};

void Fill(QDialog& d) {
    auto* layout = new QVBoxLayout(&d);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* client = new QFrame(&d);
    client->setAutoFillBackground(true);
    layout->addWidget(client);
    QPixmap icon(32, 32);
    icon.fill(Qt::cyan);
    d.setWindowIcon(QIcon(icon));
    d.setWindowTitle(QStringLiteral("开票 Skin benchmark"));
    d.resize(800, 600);
    d.show();
}

void BM_Grab800x600_SkinnedVsPlain(benchmark::State& state) {
    QDialog plain;
    SkinnedDialog skinned;
    Fill(plain);
    Fill(skinned);
    QCoreApplication::processEvents();
    bench_support::Compare(
        state, "grab",
        [&] {
            if (plain.grab().isNull()) throw std::runtime_error("no grab");
        },
        [&] {
            if (skinned.grab().isNull()) throw std::runtime_error("no grab");
        },
        20, "plain", "skinned");
}

BENCHMARK(BM_Grab800x600_SkinnedVsPlain)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const std::u16string folder =
        QString::fromLocal8Bit(qgetenv("BENCH_SKIN").isEmpty() ? DEFAULT_SKIN_DIR
                                                               : qgetenv("BENCH_SKIN"))
            .toStdU16String();
    glaverin::LoadSkin(folder);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    for (const auto& [name, f] : bench_support::Results())
        std::printf("%s: skinned / plain = %.2f\n", name.c_str(), f.ratio);
    benchmark::Shutdown();
    return 0;
}
