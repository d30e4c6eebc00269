// What a printer received, read with the tools of poppler-utils (and any
// other program the print tests run).
#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>

namespace pdf_tools {

// The standard output of `program` run with `arguments`; empty when it does
// not end within a minute.
inline std::string RunTool(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(60000)) return {};
    return process.readAllStandardOutput().toStdString();
}

// A field of pdfinfo's report on `pdf` ("Page size", "Page rot"): the text
// after its colon, or empty.
inline std::string Info(const std::filesystem::path& pdf, const std::string& field) {
    const std::string info = RunTool("pdfinfo", {QString::fromStdString(pdf.string())});
    const auto at = info.find(field + ":");
    if (at == std::string::npos) return {};
    const auto end = info.find('\n', at);
    return info.substr(at + field.size() + 1,
                       end == std::string::npos ? end : end - at - field.size() - 1);
}

// The first page's width and height in points; zero when unreadable.
inline std::pair<double, double> PageSizePoints(const std::filesystem::path& pdf) {
    double w = 0, h = 0;
    if (std::sscanf(Info(pdf, "Page size").c_str(), "%lf x %lf", &w, &h) != 2) return {0, 0};
    return {w, h};
}

// The first page's rotation in degrees (-1 when unreadable).
inline int PageRotation(const std::filesystem::path& pdf) {
    int rotation = -1;
    if (std::sscanf(Info(pdf, "Page rot").c_str(), "%d", &rotation) != 1) return -1;
    return rotation;
}

}  // namespace pdf_tools
