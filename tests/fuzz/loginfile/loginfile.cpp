// The login file UserInfo.xml as the program reads it at start: any bytes give
// the default login or none, and the texts of a login are valid UTF-8.
#include "client/login/LoginFile.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/text/text.h"
#include "support/fixtures/quiet_log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QuietLog();
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    if (auto login = LoginFile::ReadDefaultFromBytes(bytes)) {
        for (const auto* text : {&login->taxRegisterNo, &login->loginName, &login->password}) {
            if (!platform::text::IsValidUtf8(*text)) std::abort();
        }
    }
    return 0;
}
