// Class ids and ProgIDs that more than one program of the suite names; each
// must be the same everywhere it is used.
#pragma once

namespace platform::automation {

// The print control's one creatable class, PrintX.
inline constexpr const char* CLSID_PrintX = "{9A7C6EC4-F97A-4660-B6BF-C65D3688B2A3}";
inline constexpr const char* ProgID_PrintX = "Pellarin2.PrintX";

}  // namespace platform::automation
