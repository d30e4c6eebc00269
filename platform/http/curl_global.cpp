/*
 * Runs libcurl's global set-up exactly once and pins the library in memory.
 */
#include "platform/http/curl_global.h"

#include <curl/curl.h>
#include <dlfcn.h>

#include <mutex>

namespace platform::http {

void InitCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        Dl_info library{};
        // Reopening the library that holds curl_easy_init with RTLD_NODELETE keeps it from ever
        // being unloaded.
        if (dladdr(reinterpret_cast<void*>(&curl_easy_init), &library) != 0 &&
            library.dli_fname != nullptr)
            dlopen(library.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
    });
}

}  // namespace platform::http
