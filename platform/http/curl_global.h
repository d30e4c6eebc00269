// libcurl's process-wide set-up, for each library that speaks through it
// (the HTTP client, the mail library) before its first handle.
#pragma once

namespace platform::http {

// curl_global_init, once for the code this is linked into; and libcurl kept
// loaded from then on. A transfer ended during its name look-up does not wait
// for libcurl's resolver thread (CURLOPT_QUICK_EXIT): that thread ends by
// itself, holding only its own data, in libcurl's code, which must stay
// loaded while it runs, also when the library that used it came with a
// plug-in that is unloaded.
void InitCurlOnce();

}  // namespace platform::http
