// The rows of the notice, hint and law lists from received texts: whatever the
// texts hold, they add no markup and no quote to the rows. A row built from
// the texts has exactly the tags and quotes of the same row built from the
// texts with every markup character made plain; only a hint's own line breaks
// ("<br />") come through. The read counts never exceed the receivers. A
// hint's plain text only reads entities and line breaks back: it is never
// longer than the stored text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/memory_budget.h"
#include "plugin/core/NoticeMessages.h"
#include "plugin/notices/NoticeListRows.h"

namespace {

using vostry::NoticeListKind;
using vostry::SNoticeInfo;

std::vector<std::string> Fields(std::string_view bytes, size_t n) {
    std::vector<std::string> out;
    while (out.size() + 1 < n) {
        const size_t cut = bytes.find('\n');
        if (cut == std::string_view::npos) break;
        out.emplace_back(bytes.substr(0, cut));
        bytes.remove_prefix(cut + 1);
    }
    out.emplace_back(bytes);
    out.resize(n);
    return out;
}

std::string Plain(const std::string& text) {
    // Each markup character becomes a plain one, so that no text turns empty
    // and no two characters join into a word the rows look for.
    std::string out = text;
    for (char& c : out)
        if (c == '<' || c == '>' || c == '\'' || c == '"' || c == '&') c = 'x';
    return out;
}

size_t Count(const std::string& text, std::string_view part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

SNoticeInfo Record(const std::vector<std::string>& f, bool plain) {
    auto pick = [&](size_t i) { return plain ? Plain(f[i]) : f[i]; };
    SNoticeInfo n;
    n.dataid = pick(0);
    n.subject = pick(1);
    n.sendername = pick(2);
    n.dispunits = pick(3);
    n.noticetype = pick(4);
    n.body = pick(5);
    n.recvcorps = f[6];
    n.date = 1773540000;
    n.expdate = f[7].empty() ? 0 : 1773540000 + static_cast<unsigned char>(f[7][0]) * 3600;
    n.hasreceipt = f[7].size() > 1 && (f[7][1] & 1);
    n.hasattachments = f[7].size() > 1 && (f[7][1] & 2);
    n.isoutdata = f[7].size() > 1 && (f[7][1] & 4);
    n.datastate = f[7].size() > 1 ? (f[7][1] >> 3) % 3 - 1 : 0;
    return n;
}

std::string Rows(int which, const SNoticeInfo& n) {
    const NoticeListKind kinds[] = {NoticeListKind::Notices, NoticeListKind::Hints,
                                    NoticeListKind::Laws};
    const NoticeListKind kind = kinds[which % 3];
    if (which < 3) return vostry::BuildBureauRows(kind, {n}, {{1, 2}});
    return vostry::BuildCorpRows(kind, {n}, 1773540000 + 3600);
}

}  // namespace

// What a run may hold: six rows built twice from the texts, each quote escaped to six bytes.
constexpr fuzz::MemoryBudget kBudget{256, fuzz::kMiB};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fuzz::CountedRun run(kBudget, size);
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::vector<std::string> f = Fields(bytes, 8);
    const SNoticeInfo real = Record(f, false);
    const SNoticeInfo plain = Record(f, true);
    // A hint's text keeps its "<br />" (one "<" each); the plain subject has none.
    const size_t breaks = Count(real.subject, "<br />");
    for (int which = 0; which < 6; ++which) {
        const std::string a = Rows(which, real);
        const std::string b = Rows(which, plain);
        const size_t extraTags = (which % 3 == 1) ? breaks : 0;
        if (Count(a, "<") != Count(b, "<") + extraTags) std::abort();
        if (Count(a, ">") != Count(b, ">") + extraTags) std::abort();
        if (Count(a, "'") != Count(b, "'")) std::abort();
        if (Count(a, "\"") != Count(b, "\"")) std::abort();
    }
    const std::vector<vostry::SNoticeReaderInfo> receipts(1, {f[2], f[3], f[4], "", 0, 1});
    const vostry::ReadCount count = vostry::CountReaders(real.recvcorps, receipts);
    if (count.read < 0 || count.read > count.all) std::abort();
    (void)vostry::HintTextHtml(f[1]);
    if (vostry::HintPlainText(f[1]).size() > f[1].size()) std::abort();
    return 0;
}
