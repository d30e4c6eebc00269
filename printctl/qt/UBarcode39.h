// Code 39: the 43 characters 0-9, A-Z, '-', '.', space, '$', '/', '+', '%'
// (values 0 to 42 in this order; lower-case letters count as upper-case) and
// '*' for start and stop. Narrow 1, wide 2 modules; 2 modules between
// characters; the check character (sum of values mod 43) only when on.
#pragma once

#include <string>

#include "printctl/qt/TagBarcode.h"

namespace printctl {

class TCode39 : public TTagBarcode {
public:
    int PrintBarcode(const std::string& text) override;
    int Verify(const std::string& text) override;
    bool Encode(const std::string& text, std::string& pattern) override;
    int Encode(int value, std::string& pattern, bool map, bool stop) override;
    int GetStartBit() override;  // the value of '*'
    int GetStopBit() override;   // the value of '*'
    int GetValidBit() override;

    // The value of a character, -1 outside the table; '*' is 43.
    static int LocateCode(char c);
    // The pattern of a value 0..43 (43 is '*'); empty for others.
    static std::string Pattern(int value);
};

// The value that stands for '*' in Code 39.
inline constexpr int kCode39Star = 43;

}  // namespace printctl
