// One invoice page (30 fields, 10 item rows of 5 cells, ruling) drawn through
// Drawpage onto a 600 dpi image, against bare QPainter calls that draw the
// same texts at the same places with the same fonts and the same lines on
// the same image. Both clear the page first. Aim: within 1.5x.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/support/compare.h"
#include "bench/support/invoice_page.h"
#include "printctl/core/PrintState.h"
#include "printctl/qt/Drawpage.h"

namespace {

constexpr int kDpi = 600;

// Copies of the fields, item rows and ruling lines of the page, so both sides draw from the same
// data.
struct Page {
    std::vector<printctl::PageParam> fields;
    std::vector<printctl::ItemRow> rows;
    std::vector<printctl::LineXY> lines;
};

Page InvoicePage() {
    printctl::PrintState s;
    bench_support::FillInvoicePage(s);
    return {s.pageFields, s.itemRows, s.pageLines};
}

// Inches to pixels at kDpi, rounded half up: 0.35 in gives 210 px and 8.5 in gives 5100 px.
int Px(double inches) { return static_cast<int>(std::floor(inches * kDpi + 0.5)); }

// Drawpage's calls draw on the painter handed to BeginPage, so they have to come between BeginPage
// and EndPage.
void ThroughDrawpage(QImage& image, Page& page) {
    QPainter painter(&image);
    Drawpage::BeginPage(painter);
    Drawpage::DrawPage(page.fields, page.rows, false, kDpi, kDpi);
    Drawpage::DrawRectangle(0.3, 0.35, 8.1, 5.2);
    for (const auto& l : page.lines) Drawpage::DrawPageLine(l.x1, l.y1, l.x2, l.y2);
    Drawpage::EndPage();
}

// The same drawing as bare calls: the fonts and positions the page drawing
// arrives at, without its layout work.
void Bare(QImage& image, const Page& page) {
    QPainter painter(&image);
    // Clears the whole image to white first, as the Drawpage side also clears the page, so neither
    // side draws over the other's last page.
    painter.fillRect(image.rect(), Qt::white);
    painter.setPen(Qt::black);
    for (const auto& f : page.fields) {
        QFont font(QStringLiteral("Noto Serif CJK SC"));
        font.setBold(true);
        font.setPixelSize(Drawpage::FontPixelSize(f.fontSize, false, kDpi));
        painter.setFont(font);
        // The field's y is taken as the top of the text, while drawText places the baseline, so
        // the font's ascent is added.
        painter.drawText(QPoint(Px(f.x), Px(f.y) + QFontMetrics(font).ascent()),
                         QString::fromStdString(f.text));
    }
    // Running height of the item rows in inches; each row moves the next one down by one line
    // height, e.g. 140 px at 600 dpi adds about 0.233 in.
    double offset = 0;
    for (const auto& row : page.rows) {
        QFont font(QStringLiteral("Noto Serif CJK SC"));
        font.setBold(true);
        font.setPixelSize(Drawpage::FontPixelSize(10, false, kDpi));
        painter.setFont(font);
        const QFontMetrics metrics(font);
        for (const auto& c : row) {
            painter.drawText(QPoint(Px(c.x), Px(c.y + offset) + metrics.ascent()),
                             QString::fromStdString(c.text));
        }
        offset += static_cast<double>(metrics.height()) / kDpi;
    }
    QPen pen(Qt::black);
    // Six pixels is 0.01 in at 600 dpi.
    pen.setWidth(6);
    painter.setPen(pen);
    // The frame's bottom edge moves down by the total height of the item rows.
    painter.drawRect(QRect(QPoint(Px(0.3), Px(0.35)), QPoint(Px(8.1), Px(5.2 + offset))));
    for (const auto& l : page.lines) painter.drawLine(Px(l.x1), Px(l.y1), Px(l.x2), Px(l.y2));
}

void DrawpageVsBare(benchmark::State& state) {
    Page page = InvoicePage();
    // 8.5 by 5.5 inches at 600 dpi gives 5100 by 3300 pixels.
    QImage image(Px(8.5), Px(5.5), QImage::Format_RGB32);
    // About 23,622 dots per meter, so anything that reads the image's resolution sees 600 dpi.
    image.setDotsPerMeterX(static_cast<int>(kDpi / 0.0254));
    image.setDotsPerMeterY(static_cast<int>(kDpi / 0.0254));
    bench_support::Compare(
        state, "invoice page at 600 dpi", [&] { Bare(image, page); },
        [&] { ThroughDrawpage(image, page); }, 1, "bare", "drawpage");
}

}  // namespace

BENCHMARK(DrawpageVsBare)->Iterations(30)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    // Offscreen is only the default; the last argument 0 keeps a value that is already set, and it
    // has to be set before QGuiApplication is built.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    for (const auto& [name, f] : bench_support::Results())
        std::printf("%s: bare %.2f ms, drawpage %.2f ms, ratio %.3f (aim: within 1.5x)\n",
                    name.c_str(), f.baseNs / 1e6, f.otherNs / 1e6, f.ratio);
    benchmark::Shutdown();
    return 0;
}
