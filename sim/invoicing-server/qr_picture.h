// The two-dimensional code pictures of the stand-in server: a QR symbol of a
// text (libqrencode), drawn with whole pixels per module and a quiet zone of
// four modules, as PNG bytes.
#pragma once

#include <string>

namespace sim::invoicing {

// PNG bytes of the QR symbol of `text` (8-bit mode, error correction M),
// `moduleSize` pixels per module; empty when the text cannot be encoded.
std::string QrPicturePng(const std::string& text, int moduleSize = 8);

}  // namespace sim::invoicing
