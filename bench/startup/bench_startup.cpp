// Fennimar's cold start, from the program's start to its first page, against
// a bare web view that a program started the same way (same environment,
// same application set-up) shows the same page with. Both run as processes
// from this one, alternating; a start ends when its first page has loaded.
//
// Fennimar starts offline here (a registry and runtime folder of its own, no
// server list, no network test page): the browser engine's start, the
// start-up window's fixed step, then the local login page. Its start cannot
// be shorter than a bare view's plus that step (2 s), so besides the ratio
// the program prints the ratio to that sum, by how much each start exceeds
// the step, and the time from the start-up window's outcome to the first
// page.
//
//   bench_startup                     the comparison (Google Benchmark);
//                                     BENCH_FENNIMAR=<program> compares
//                                     another build of Fennimar
//   bench_startup --bare-view <file>  the bare view (run by the comparison)
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QUrl>
#include <QWebEngineView>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

#include "support/compare.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kStartLimitMs = 60000;
constexpr double kFixedStepSeconds = 2.0;

// BENCH_FENNIMAR: another build of the program, in the same program folder.
QString Fennimar() {
    const QString other = qEnvironmentVariable("BENCH_FENNIMAR");
    return other.isEmpty() ? QStringLiteral(FENNIMAR_EXE) : other;
}

QString LoginPage() {
    return QStringLiteral(FENNIMAR_DIR "/html/") + QString::fromUtf8("企业端系统登录.htm");
}

int BareView(int argc, char** argv) {
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    QWebEngineView view;
    QObject::connect(&view, &QWebEngineView::loadFinished, &app, [](bool ok) {
        std::fprintf(stderr, "bare view loaded: ok=%d\n", ok ? 1 : 0);
        std::fflush(stderr);
        QCoreApplication::exit(ok ? 0 : 1);
    });
    view.showMaximized();
    view.setUrl(QUrl::fromLocalFile(QString::fromLocal8Bit(argv[2])));
    return app.exec();
}

struct Start {
    double seconds = 0;  // to the first page
    double outcome = 0;  // to the start-up window's outcome (Fennimar only)
};

// Runs a program until its standard error shows `loaded`; the time from its
// start to that line (and to `outcome`, when given).
Start Run(const QString& program, const QStringList& arguments, const QProcessEnvironment& env,
          const char* loaded, const char* outcome = nullptr) {
    QProcess process;
    process.setProcessEnvironment(env);
    process.setProgram(program);
    process.setArguments(arguments);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setReadChannel(QProcess::StandardError);
    const auto start = Clock::now();
    process.start();
    if (!process.waitForStarted(10000))
        throw std::runtime_error("cannot start " + program.toStdString());
    Start result;
    QByteArray seen;
    while (true) {
        const bool more = process.waitForReadyRead(kStartLimitMs);
        seen += process.readAllStandardError();
        const double now = std::chrono::duration<double>(Clock::now() - start).count();
        if (outcome && result.outcome == 0 && seen.contains(outcome)) result.outcome = now;
        if (seen.contains(loaded)) {
            result.seconds = now;
            break;
        }
        if (!more && process.state() == QProcess::NotRunning)
            throw std::runtime_error(program.toStdString() + " ended: " + seen.toStdString());
        if (now * 1000 > kStartLimitMs)
            throw std::runtime_error(program.toStdString() + " took too long");
    }
    process.terminate();
    if (!process.waitForFinished(15000)) {
        process.kill();
        process.waitForFinished(5000);
    }
    return result;
}

QProcessEnvironment Environment(const QString& root) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (!env.contains("QT_QPA_PLATFORM")) env.insert("QT_QPA_PLATFORM", "offscreen");
    if (geteuid() == 0) env.insert("QTWEBENGINE_DISABLE_SANDBOX", "1");
    env.insert("FENNIMAR_REGISTRY_DIR", root + "/registry");
    env.insert("XDG_RUNTIME_DIR", root + "/run");
    env.insert("XDG_STATE_HOME", root + "/state");
    env.insert("FENNIMAR_AUTOANSWER_BOXES", "1");
    env.insert("FENNIMAR_TRACE", "1");
    env.insert("FENNIMAR_CLOCK_SETTER", "record:" + root + "/clock.txt");
    return env;
}

double g_outcomeToPage = 0;
int g_starts = 0;

void BM_ColdStartToFirstPage_FennimarVsBareView(benchmark::State& state) {
    QTemporaryDir root;
    if (!root.isValid() || ::mkdir((root.path() + "/run").toUtf8().constData(), 0700) != 0) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const QProcessEnvironment env = Environment(root.path());
    bench_support::Compare(
        state, "cold start",
        [&] {
            Run(QCoreApplication::applicationFilePath(), {"--bare-view", LoginPage()}, env,
                "bare view loaded: ok=1");
        },
        [&] {
            const Start s =
                Run(Fennimar(), {}, env, "Fennimar loaded: ok=1", "Fennimar start-up: 温馨提示");
            g_outcomeToPage += s.seconds - s.outcome;
            ++g_starts;
        },
        1, "bare", "fennimar");
}

BENCHMARK(BM_ColdStartToFirstPage_FennimarVsBareView)->Unit(benchmark::kMillisecond)->Iterations(6);

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--bare-view") == 0) return BareView(argc, argv);
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    for (const auto& [name, f] : bench_support::Results()) {
        const double fennimar = f.otherNs / 1e9, bare = f.baseNs / 1e9;
        std::printf("%s: fennimar %.2f s, bare view %.2f s, fennimar / bare = %.2f (median)\n",
                    name.c_str(), fennimar, bare, f.ratio);
        std::printf("%s: fennimar - bare = %.2f s; beyond the fixed %.0f s step: %.2f s\n",
                    name.c_str(), fennimar - bare, kFixedStepSeconds, fennimar - kFixedStepSeconds);
        // The engine starts before the start-up window, whose step follows:
        // a start cannot be shorter than a bare view's plus the step.
        std::printf("%s: fennimar / (bare + %.0f s step) = %.2f\n", name.c_str(), kFixedStepSeconds,
                    fennimar / (bare + kFixedStepSeconds));
    }
    if (g_starts > 0)
        std::printf("start-up outcome to first page: %.2f s (mean of %d)\n",
                    g_outcomeToPage / g_starts, g_starts);
    benchmark::Shutdown();
    return 0;
}
