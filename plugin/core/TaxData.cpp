#include "plugin/core/TaxData.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "platform/text/text.h"
#include "plugin/core/VostryUtils.h"

namespace vostry {

using platform::text::kCSpace;
using platform::text::Trim;

// A value never carries a line break: it would end the line early and start
// a line of another name (a subject "x\r\ndataid: ..." would forge an id).
void CMailData::SetHeader(const std::string& name, const std::string& value) {
    std::string line;
    line.reserve(name.size() + 2 + value.size());
    line += name;
    line += ": ";
    for (char c : value) line += (c == '\r' || c == '\n') ? ' ' : c;
    if (!Headers.empty()) Headers += "\r\n";
    Headers += line;
}

// The first line that starts with the name and a colon. Lines end at a line
// feed (CRLF or a bare LF); a name is matched only at a line's start, so
// "smsmessage" never reads the "hassmsmessage" line and a value that holds
// "refno: x" is not taken for a "refno" line.
std::string CMailData::GetHeader(const std::string& name) const {
    return std::string(HeaderView(name));
}

std::string_view CMailData::HeaderView(std::string_view name) const {
    const std::string_view text = Headers;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = text.substr(start, end - start);
        if (line.size() > name.size() && line.compare(0, name.size(), name) == 0 &&
            line[name.size()] == ':') {
            return Trim(line.substr(name.size() + 1), kCSpace);
        }
        start = end + 1;
    }
    return {};
}

int ParseHeaderInt(std::string_view text) {
    const std::string copy(Trim(text, kCSpace));
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(copy.c_str(), &end, 10);
    if (end == copy.c_str()) return 0;
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

void CTaxData::SetDataId(const std::string& id) {
    DataId = id;
    SetHeader(taxheader::kDataId, id);
}

void CTaxData::SetParentId(const std::string& id) {
    ParentId = id;
    SetHeader(taxheader::kParentId, id);
}

void CTaxData::SetIsSubChild(bool value) {
    IsSubChild = value;
    SetHeader(taxheader::kIsSubChild, value ? "1" : "0");
}

void CTaxData::SetDataType(int type) {
    DataType = type;
    SetHeader(taxheader::kDataType, IntToStr(type));
}

void CTaxData::SetDataState(int state) {
    DataState = state;
    SetHeader(taxheader::kDataState, IntToStr(state));
}

void CTaxData::AssignMail(const CMailData& mail) {
    static_cast<CMailData&>(*this) = mail;
    DataId = GetHeader(taxheader::kDataId);
    ParentId = GetHeader(taxheader::kParentId);
    IsSubChild = ParseBool(GetHeader(taxheader::kIsSubChild));
    DataType = ParseHeaderInt(GetHeader(taxheader::kDataType));
    IsOutData = ParseBool(GetHeader(taxheader::kIsOutData));
    DataState = ParseHeaderInt(GetHeader(taxheader::kDataState));
}

}  // namespace vostry
