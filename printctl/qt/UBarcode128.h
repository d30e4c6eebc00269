// Code 128 in the code sets A, B and C: the standard table of 107 patterns
// (values 0-105 six digits, stop 106 "2331112"), start values 103 (A),
// 104 (B), 105 (C), check value (start + sum of value x position) mod 103.
//
// Code set A: bytes 0-31 are 64-95, 32-95 are 0-63, 128 stands for NUL (64),
// 193 FNC1 (102), 194 FNC2 (97), 195 FNC3 (96), 196 FNC4 (101); every other
// byte is invalid. Code set B: bytes 32-127 are 0-95. Code set C: pairs of
// digits.
#pragma once

#include <string>
#include <vector>

#include "printctl/qt/TagBarcode.h"

namespace printctl {

inline constexpr int kCode128Stop = 106;

// The pattern of a Code 128 value 0..106; empty for others.
std::string Code128Pattern(int value);

class TCode128 : public TTagBarcode {
public:
    TCode128();
    int Verify(const std::string& text) override;
    bool Encode(const std::string& text, std::string& pattern) override;
    int Encode(int value, std::string& pattern, bool map, bool stop) override;
    int GetStopBit() override { return kCode128Stop; }
    int GetValidBit() override { return checkValue_; }

    // The value of a byte in this code set, the byte itself when `map` is
    // false; -1 when invalid.
    virtual int LocateCode(unsigned char byte, bool map) = 0;

    // The data values of a text (mapped); false when a byte is invalid.
    virtual bool Values(const std::string& text, std::vector<int>& values);
    // The check value of start and data values.
    static int CheckValue(int start, const std::vector<int>& values);
};

class TCode128A : public TCode128 {
public:
    int GetStartBit() override { return 103; }
    int LocateCode(unsigned char byte, bool map) override;
    // The entry points of the receipt raster.
    int VerifyA(const std::string& text) { return Verify(text); }
    int EncodeA(int value, std::string& pattern, bool map, bool stop) {
        return Encode(value, pattern, map, stop);
    }
};

class TCode128B : public TCode128 {
public:
    int GetStartBit() override { return 104; }
    int LocateCode(unsigned char byte, bool map) override;
};

class TCode128C : public TCode128 {
public:
    int GetStartBit() override { return 105; }
    // Odd lengths: "字符数目必须为偶数个!"; a non-digit: "有非法字符[c]!".
    int Verify(const std::string& text) override;
    // Two digits per value, the whole text written once after the last
    // data value.
    int PrintBarcode(const std::string& text) override;
    int LocateCode(unsigned char byte, bool map) override;
    bool Values(const std::string& text, std::vector<int>& values) override;
};

}  // namespace printctl
