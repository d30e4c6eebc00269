// One invoice page (30 fields, 10 item rows of 5 cells, ruling, the
// background picture) drawn by the print preview at its resolution (about
// 81 pixels per inch on A4), against bare QPainter calls that draw the same
// background, text lines and ruling onto an image of the same size, with the
// fonts, wrapping and places worked out beforehand. Both start from a new
// white image and read the background file, as the preview does on every
// activation. Aim: within 1.5x.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <QApplication>
#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QLine>
#include <QPainter>
#include <QStringList>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/support/compare.h"
#include "bench/support/invoice_page.h"
#include "printctl/core/PrintState.h"
#include "printctl/qt/Drawpage.h"
#include "printctl/qt/PrintXImpl2.h"
#include "printctl/qt/printPrivew.h"

namespace {

constexpr double kA4Width = 210 / 25.4, kA4Height = 297 / 25.4;
constexpr double kInvoiceWidth = 190 / 25.4, kInvoiceHeight = 110 / 25.4;

void FillInvoice(printctl::PrintState& s) {
    bench_support::FillInvoicePage(s);
    s.lastLine = s.pageLines.back();
    s.pageRectangle = {0.3, 0.35, 8.1, 5.2};
}

// One text as the page shows it: its font and its lines (wrapped inside the
// field's width, as the page drawing wraps), worked out once beforehand.
struct Text {
    QFont font;
    QPoint at;
    QStringList lines;
};

Text Layout(const std::string& text, double x, double y, double width, int points, int res) {
    const auto px = [res](double inches) {
        return static_cast<int>(std::floor(inches * res + 0.5));
    };
    Text t;
    t.font = QFont(QStringLiteral("Noto Serif CJK SC"));
    t.font.setBold(true);
    t.font.setPixelSize(Drawpage::FontPixelSize(points, true, res));
    t.at = QPoint(px(x), px(y));
    const QFontMetrics metrics(t.font);
    QString line;
    for (const QChar c : QString::fromStdString(text)) {
        if (!line.isEmpty() && metrics.horizontalAdvance(line + c) > width * res) {
            t.lines << line;
            line.clear();
        }
        line += c;
    }
    if (!line.isEmpty()) t.lines << line;
    return t;
}

struct BarePage {
    std::vector<Text> texts;
    QRect rectangle;
    std::vector<QLine> lines;
};

BarePage Prepare(const printctl::PrintState& s, int res) {
    const auto px = [res](double inches) {
        return static_cast<int>(std::floor(inches * res + 0.5));
    };
    BarePage page;
    for (const auto& f : s.pageFields)
        page.texts.push_back(Layout(f.text, f.x, f.y, f.w, f.fontSize, res));
    double offset = 0;
    for (const auto& row : s.itemRows) {
        for (const auto& c : row)
            page.texts.push_back(Layout(c.text, c.x, c.y + offset, c.w, 10, res));
        offset += static_cast<double>(QFontMetrics(page.texts.back().font).height()) / res;
    }
    page.rectangle = QRect(QPoint(px(0.3), px(0.35)), QPoint(px(8.1), px(5.2 + offset)));
    for (const auto& l : s.pageLines)
        page.lines.emplace_back(px(l.x1), px(l.y1), px(l.x2), px(l.y2));
    return page;
}

// The same page as bare calls: a new white image, the background file read
// and stretched, the texts and lines at the places worked out beforehand.
void Bare(QImage& image, const BarePage& page, const QString& background) {
    image = QImage(image.size(), QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    QImage bg;
    bg.load(background);
    painter.drawImage(QRect(0, 0, static_cast<int>(image.width() * kInvoiceWidth / kA4Width),
                            static_cast<int>(image.height() * kInvoiceHeight / kA4Height)),
                      bg);
    painter.setPen(Qt::black);
    for (const auto& t : page.texts) {
        painter.setFont(t.font);
        const QFontMetrics metrics(t.font);
        int y = t.at.y() + metrics.ascent();
        for (const auto& line : t.lines) {
            painter.drawText(QPoint(t.at.x(), y), line);
            y += metrics.height();
        }
    }
    painter.drawRect(page.rectangle);
    for (const auto& l : page.lines) painter.drawLine(l);
}

void PreviewVsBare(benchmark::State& state) {
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("bench-preview-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder / "img");
    std::filesystem::copy_file(std::filesystem::path(PELLARIN_IMG_SOURCE) / "entertainment.png",
                               folder / "img" / "entertainment.png",
                               std::filesystem::copy_options::overwrite_existing);
    printctl::SetModuleFolder(folder.string() + "/");
    auto& s = printctl::State();
    s = printctl::PrintState();
    FillInvoice(s);
    {
        printctl::TprivewForm form(kA4Width, kA4Height, "entertainment.png", "", 1, kInvoiceWidth,
                                   kInvoiceHeight);
        form.SetRecords(&s.pageFields, &s.itemRows, &s.pageLines, &s.itemLines);
        QImage image(form.Image1->size(), QImage::Format_RGB32);
        const QString background =
            QString::fromStdString((folder / "img" / "entertainment.png").string());
        const BarePage bare = Prepare(s, form.PreviewResolutionX());
        bench_support::Compare(
            state, "invoice page in the preview", [&] { Bare(image, bare, background); },
            [&] { form.FormActivate(); }, 1, "bare", "preview");
    }
    printctl::SetModuleFolder("");
    std::filesystem::remove_all(folder);
}

}  // namespace

BENCHMARK(PreviewVsBare)->Iterations(60)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    for (const auto& [name, f] : bench_support::Results())
        std::printf("%s: bare %.2f ms, preview %.2f ms, ratio %.3f (aim: within 1.5x)\n",
                    name.c_str(), f.baseNs / 1e6, f.otherNs / 1e6, f.ratio);
    benchmark::Shutdown();
    return 0;
}
