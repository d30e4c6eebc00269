/*
 * Encodes a text as a QR symbol with libqrencode, paints each dark module as a square of
 * moduleSize pixels inside a white quiet zone of four modules, and returns the image as PNG bytes
 * written through an in-memory buffer.
 */
#include "sim/invoicing-server/qr_picture.h"

#include <qrencode.h>

#include <QBuffer>
#include <QImage>
#include <memory>

namespace sim::invoicing {

std::string QrPicturePng(const std::string& text, int moduleSize) {
    // An empty text, a module size below one, a failed encoding and a failed save each give an
    // empty string.
    if (text.empty() || moduleSize < 1) return {};
    std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeData(static_cast<int>(text.size()),
                          reinterpret_cast<const unsigned char*>(text.data()), 0, QR_ECLEVEL_M),
        &QRcode_free);
    if (!code) return {};
    const int quiet = 4;
    // For example, a 25-module symbol at 8 pixels per module is (25 + 8) * 8 = 264 pixels per
    // side.
    const int side = (code->width + 2 * quiet) * moduleSize;
    QImage image(side, side, QImage::Format_Grayscale8);
    image.fill(255);
    for (int y = 0; y < code->width; ++y) {
        for (int x = 0; x < code->width; ++x) {
            // Bit 0 of each libqrencode byte marks a dark module; the other bits are ignored.
            if (!(code->data[y * code->width + x] & 1)) continue;
            for (int dy = 0; dy < moduleSize; ++dy) {
                uchar* line = image.scanLine((y + quiet) * moduleSize + dy);
                for (int dx = 0; dx < moduleSize; ++dx) line[(x + quiet) * moduleSize + dx] = 0;
            }
        }
    }
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG")) return {};
    return std::string(png.constData(), static_cast<size_t>(png.size()));
}

}  // namespace sim::invoicing
