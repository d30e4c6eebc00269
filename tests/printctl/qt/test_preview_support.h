// What the preview and layout tests share: one QApplication, a module
// folder of their own (Template/, img/), a registry of their own, recorded
// message boxes and print dialogs, and forms made as printPreview makes them.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/messagebox.h"
#include "printctl/core/PrintState.h"
#include "printctl/qt/PrintDialogs.h"
#include "printctl/qt/PrintXImpl2.h"
#include "printctl/qt/printPrivew.h"
#include "support/fixtures/qt_app.h"
#include "support/fixtures/temp_dir.h"

namespace preview_test {

inline constexpr double kA4Width = 210 / 25.4, kA4Height = 297 / 25.4;

// A picture of one colour, as PNG bytes.
inline std::string Png(QColor colour, int width = 20, int height = 10) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

inline printctl::PageParam Field(const std::string& name, const std::string& text, double x,
                                 double y, double w = 3.0, int fontSize = 12) {
    printctl::PageParam f;
    f.name = name;
    f.text = text;
    f.x = x;
    f.y = y;
    f.w = w;
    f.h = 0.2;
    f.fontSize = fontSize;
    f.bold = 0;
    return f;
}

inline printctl::ItemPageParam Cell(const std::string& name, const std::string& text, double x,
                                    double y, double w = 1.0) {
    printctl::ItemPageParam c;
    c.name = name;
    c.text = text;
    c.x = x;
    c.y = y;
    c.w = w;
    c.h = 0.2;
    c.bold = 0;
    c.fontSize = 9;
    return c;
}

// Pixels of `image` inside `area` darker than mid grey.
inline int DarkPixels(const QImage& image, QRect area) {
    int dark = 0;
    area = area.intersected(image.rect());
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            if (qGray(image.pixel(x, y)) < 128) ++dark;
        }
    }
    return dark;
}

class PreviewTest : public ::testing::Test {
protected:
    void SetUp() override {
        printctl::State() = printctl::PrintState();
        std::filesystem::create_directories(folder.path() / "Template");
        std::filesystem::create_directories(folder.path() / "img");
        printctl::SetModuleFolder(folder.path().string() + "/");
    }
    void TearDown() override {
        form.reset();
        printctl::SetModuleFolder("");
        printctl::State() = printctl::PrintState();
    }

    void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
        std::filesystem::create_directories(path.parent_path());
        test_support::WriteFile(path, bytes);
    }

    // A form as printPreview makes it, on the print state's lists; invoice
    // size in inches.
    printctl::TprivewForm& Make(double paperWidth, double paperHeight, int paperIsA4,
                                const std::string& background = "",
                                const std::string& pictureAddress = "",
                                double invoiceWidth = 190 / 25.4,
                                double invoiceHeight = 110 / 25.4) {
        form.reset();
        form = std::make_unique<printctl::TprivewForm>(paperWidth, paperHeight, background,
                                                       pictureAddress, paperIsA4, invoiceWidth,
                                                       invoiceHeight);
        auto& s = printctl::State();
        form->SetTemplateName("t.xml");
        form->SetRecords(&s.pageFields, &s.itemRows, &s.pageLines, &s.itemLines);
        return *form;
    }

    std::vector<std::string> Texts() const {
        std::vector<std::string> texts;
        for (const auto& r : boxes.Requests()) texts.push_back(r.text);
        return texts;
    }

    test_support::TempDir folder{"preview-module"};
    test_support::TempRegistry registry;
    // No printer unless a test starts its own CUPS server.
    test_support::ScopedEnv noCups{"CUPS_SERVER", "/nonexistent/cups.sock"};
    platform::ui::ScopedRecordingBoxes boxes;
    printctl::ScopedRecordingPrintDialogs dialogs;
    std::unique_ptr<printctl::TprivewForm> form;
};

}  // namespace preview_test
