// The online-acceptance lists put texts of received messages and template
// files into their pages: whatever those texts hold, the page keeps its own
// markup. Every builder is run twice, on records carrying the input's texts
// and on the same records with those texts empty; both must have exactly the
// same markup characters ("<", ">", "'", '"'), so no text can open or close
// a tag, an attribute or a script string.
//
// Input: up to six texts separated by NUL bytes (id, template name, sender,
// enterprise, reply body, auditor), the first byte choosing the states.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/memory_budget.h"
#include "platform/process/process.h"
#include "plugin/archives/ArchivesHtml.h"
#include "support/fixtures/quiet_log.h"

namespace {

std::string Markup(const std::string& html) {
    std::string out;
    for (char c : html)
        if (c == '<' || c == '>' || c == '\'' || c == '"') out += c;
    return out;
}

struct Texts {
    std::string id, name, sender, corp, body, auditor;
};

void Check(const Texts& texts, uint8_t flags) {
    const Texts none;
    auto build = [&](const Texts& t) {
        vostry::SArchiveLine line;
        line.info.id = t.id;
        line.info.templatename = t.name;
        line.info.sendername = t.sender;
        line.info.corpname = flags & 1 ? t.corp : std::string();
        line.info.state = (flags >> 1) % 3 - 1;
        line.info.date = 1764000000;
        if (flags & 8) {
            vostry::SArchivesWF reply;
            reply.body = t.body;
            reply.auditorname = t.auditor;
            reply.date = 1764100000;
            line.replies.push_back(reply);
        }
        vostry::SArchivesTemplate tpl;
        tpl.id = t.id;
        tpl.name = t.name;
        tpl.image = t.body;
        tpl.hoverimage = t.auditor;
        std::string all = vostry::BuildIncomingArchivesTable({line.info});
        all += vostry::BuildOwnArchivesTable({line});
        all += vostry::BuildHistoryHtml({line}, 1);
        all += vostry::BuildTemplateGridHtml({tpl});
        return all;
    };
    if (Markup(build(texts)) != Markup(build(none))) std::abort();
}

}  // namespace

// What a run may hold: four pages built twice from the texts, each quote escaped to six bytes.
constexpr fuzz::MemoryBudget kBudget{256, fuzz::kMiB};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QuietLog();
    const fuzz::CountedRun run(kBudget, size);
    static const bool folder = [] {
        platform::process::SetProgramFolder("/opt/vostry");
        return true;
    }();
    (void)folder;
    if (size == 0) return 0;
    const uint8_t flags = data[0];
    const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::vector<std::string> parts(6);
    size_t at = 0;
    for (int i = 0; i < 6 && at <= input.size(); ++i) {
        const size_t nul = input.find('\0', at);
        parts[i] = input.substr(at, nul == std::string::npos ? std::string::npos : nul - at);
        if (nul == std::string::npos) break;
        at = nul + 1;
    }
    Check({parts[0], parts[1], parts[2], parts[3], parts[4], parts[5]}, flags);
    return 0;
}
