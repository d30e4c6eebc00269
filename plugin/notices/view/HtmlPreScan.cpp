#include "plugin/notices/view/HtmlPreScan.h"

#include <algorithm>
#include <initializer_list>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/text/text.h"

namespace vostry {
namespace {

bool IsAsciiAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

using platform::text::AsciiLower;

// The tokenizer's blanks.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

bool OneOf(std::string_view name, std::initializer_list<std::string_view> names) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Elements that never hold others (in HTML content).
bool IsVoid(std::string_view name) {
    return OneOf(name, {"area", "base", "br", "col", "embed", "hr", "img", "input", "keygen",
                        "link", "meta", "param", "source", "track", "wbr"});
}

// The formatting elements a parser keeps in its list of active formatting
// elements: re-created after they were closed implicitly, compared with each
// other when one more opens.
bool IsFormatting(std::string_view name) {
    return OneOf(name, {"a", "b", "big", "code", "em", "font", "i", "nobr", "s", "small", "strike",
                        "strong", "tt", "u"});
}

bool IsHeading(std::string_view name) {
    return name.size() == 2 && name[0] == 'h' && name[1] >= '1' && name[1] <= '6';
}

// Start tags that close an open paragraph for certain (a table too: a body is
// never parsed in quirks mode).
bool ClosesParagraph(std::string_view name) {
    return IsHeading(name) ||
           OneOf(name,
                 {"address", "article", "aside", "blockquote", "center",     "details", "dialog",
                  "dir",     "div",     "dl",    "fieldset",   "figcaption", "figure",  "footer",
                  "header",  "hgroup",  "main",  "menu",       "nav",        "ol",      "p",
                  "section", "summary", "ul",    "pre",        "listing",    "form",    "plaintext",
                  "hr",      "xmp",     "li",    "dd",         "dt",         "table"});
}

// Start tags that may close an open paragraph: isindex, unless the parser
// drops it (inside a form).
bool MayCloseParagraph(std::string_view name) { return ClosesParagraph(name) || name == "isindex"; }

// What a parser allocates when it re-creates a formatting element: the
// element, each attribute, and the attributes' names and values (at most
// three bytes for each byte of the tag: an invalid byte becomes U+FFFD).
constexpr long kElementBytes = 160;
constexpr long kAttributeBytes = 128;
constexpr long kTagTextBytes = 3;

bool IsTableSection(std::string_view name) { return OneOf(name, {"tbody", "thead", "tfoot"}); }

bool IsCell(std::string_view name) { return name == "td" || name == "th"; }

// Elements that the end tag `end` closes for certain when they lie above the
// element it names.
bool ClosedBy(std::string_view end, std::string_view inner) {
    if (end == "table")
        return IsTableSection(inner) || IsCell(inner) ||
               OneOf(inner, {"tr", "caption", "colgroup"});
    if (IsTableSection(end)) return inner == "tr" || IsCell(inner);
    if (end == "tr") return IsCell(inner);
    if (end == "ul" || end == "ol") return inner == "li";
    if (end == "dl") return inner == "dd" || inner == "dt";
    return false;
}

enum class TextKind { None, RawText, ScriptData, PlainText };

// Start tags after which the tokenizer reads text up to their own end tag
// (or, for plaintext, to the end).
TextKind TextKindOf(std::string_view name) {
    if (name == "script") return TextKind::ScriptData;
    if (name == "plaintext") return TextKind::PlainText;
    if (OneOf(name, {"style", "xmp", "iframe", "noembed", "noframes", "textarea", "title"}))
        return TextKind::RawText;
    return TextKind::None;
}

class PreScan {
public:
    explicit PreScan(std::string_view html) : s_(html) {}

    ReceivedHtmlScan Run() {
        if (s_.size() > kMaxReceivedHtmlBytes) return {"larger than 1048576 bytes", 0};
        while (!refused_ && i_ < s_.size()) {
            const size_t lt = s_.find('<', i_);
            if (lt == std::string_view::npos) {
                Text(s_.size() - i_);
                break;
            }
            if (lt > i_) Text(lt - i_);
            i_ = lt;
            Markup();
        }
        return {refused_, deepest_};
    }

private:
    struct Open {
        std::string name;
        int attributes;
        // The formatting elements up to this one: how many, and what a parser
        // allocates to re-create them.
        long formattingUpTo;
        long formattingBytesUpTo;
        bool garbled;  // never closed by its end tag
    };
    static constexpr size_t kNone = static_cast<size_t>(-1);

    std::string_view s_;
    size_t i_ = 0;
    const char* refused_ = nullptr;
    int deepest_ = 0;
    std::vector<Open> stack_;
    std::unordered_map<std::string, std::vector<size_t>> positions_;  // of the open elements
    int foreign_ = 0;                                                 // svg and math elements open
    int select_ = 0;                                                  // select elements open
    int template_ = 0;                                                // template elements open
    // A tag right after "</>" gets a garbled name in the parser: in foreign
    // content such an end tag closes nothing, and such an element is never
    // closed.
    bool afterEmptyEnd_ = false;
    bool garbled_ = false;  // the tag being read
    // The tag being read has more than its name before its '>' ("</p >",
    // "</g/>"). In foreign content a parser matches an end tag with the
    // open elements by its text as written, so such an end tag closes no
    // foreign element there (and is taken as one in HTML content).
    bool tailed_ = false;
    std::vector<size_t> formattingAt_;  // the positions of the formatting elements open
    long formattingBytes_ = 0;          // what re-creating all of them would allocate
    // The elements from here up may have been closed by a parser while they
    // are still counted here: its formatting elements among them come back
    // with the next text or element, each time they were closed again.
    size_t closedFrom_ = kNone;
    bool mayRecreate_ = false;
    long recreated_ = 0;
    long comparisons_ = 0;
    long walked_ = 0;
    std::string name_;  // the tag being read
    size_t tagBytes_ = 0;
    int attributes_ = 0;
    bool selfClosing_ = false;

    bool At(size_t at, char c) const { return at < s_.size() && s_[at] == c; }

    void Refuse(const char* reason) {
        if (!refused_) refused_ = reason;
    }

    long Budget(long perByte, long base) const {
        return base + perByte * static_cast<long>(s_.size());
    }

    // `chars` characters of text: a parser re-creates here what it closed
    // implicitly before, and then, for each character, looks for the last
    // formatting element among the open elements, from the bottom up.
    void Text(size_t chars) {
        afterEmptyEnd_ = false;
        Recreate();
        if (!formattingAt_.empty()) Walk(static_cast<long>(chars) * (formattingAt_.back() + 1));
    }

    // A parser looks through the open elements: for the scope of a tag, or
    // for the formatting elements to re-create.
    void Walk(long elements) {
        walked_ += elements;
        if (walked_ > Budget(kOpenElementWalkPerByte, kOpenElementWalkBase))
            Refuse("would search the open elements too often");
    }

    // The formatting elements that a parser may have closed: how many, and
    // what re-creating them allocates.
    long ClosedFormatting() const {
        if (closedFrom_ >= stack_.size()) return 0;
        return static_cast<long>(formattingAt_.size()) -
               (closedFrom_ > 0 ? stack_[closedFrom_ - 1].formattingUpTo : 0);
    }
    long ClosedFormattingBytes() const {
        if (closedFrom_ >= stack_.size()) return 0;
        return formattingBytes_ -
               (closedFrom_ > 0 ? stack_[closedFrom_ - 1].formattingBytesUpTo : 0);
    }

    // The elements above `position` may be closed by a parser now.
    void MayClose(size_t position) {
        if (position != kNone) closedFrom_ = std::min(closedFrom_, position + 1);
        if (ClosedFormatting() > 0) mayRecreate_ = true;
    }

    // Before an element or text a parser re-creates the formatting elements
    // it closed, each after a search of the open elements.
    void Recreate() {
        if (!mayRecreate_) return;
        mayRecreate_ = false;
        recreated_ += ClosedFormattingBytes();
        walked_ += ClosedFormatting() * static_cast<long>(stack_.size());
        if (recreated_ > Budget(kRecreatedBytesPerByte, kRecreatedBytesBase) ||
            walked_ > Budget(kOpenElementWalkPerByte, kOpenElementWalkBase))
            Refuse("would re-create too many formatting elements");
    }

    const std::string& Top() const {
        static const std::string none;
        return stack_.empty() ? none : stack_.back().name;
    }

    // The position of the topmost open element with one of these names, or
    // kNone.
    size_t Topmost(std::initializer_list<std::string_view> names) const {
        size_t topmost = kNone;
        for (std::string_view name : names) {
            const auto it = positions_.find(std::string(name));
            if (it == positions_.end() || it->second.empty()) continue;
            if (topmost == kNone || it->second.back() > topmost) topmost = it->second.back();
        }
        return topmost;
    }

    void Reach(size_t depth) {
        if (depth > static_cast<size_t>(kMaxReceivedHtmlDepth)) {
            Refuse("nested deeper than 512 elements");
            return;
        }
        deepest_ = std::max(deepest_, static_cast<int>(depth));
    }

    void Push(const std::string& name, int attributes) {
        Reach(stack_.size() + 1);
        if (refused_) return;
        if (IsFormatting(name)) {
            comparisons_ += static_cast<long>(formattingAt_.size()) * (1 + attributes * attributes);
            if (comparisons_ > kMaxFormattingComparisons)
                Refuse("would compare too many formatting elements");
            formattingAt_.push_back(stack_.size());
            formattingBytes_ += kElementBytes + kAttributeBytes * attributes +
                                kTagTextBytes * static_cast<long>(tagBytes_);
        }
        if (name == "svg" || name == "math") ++foreign_;
        if (name == "select") ++select_;
        if (name == "template") ++template_;
        positions_[name].push_back(stack_.size());
        stack_.push_back({name, attributes, static_cast<long>(formattingAt_.size()),
                          formattingBytes_,
                          garbled_ && (foreign_ > 0 || name == "svg" || name == "math")});
    }

    void Pop() {
        const Open& top = stack_.back();
        if (IsFormatting(top.name)) {
            formattingAt_.pop_back();
            formattingBytes_ =
                stack_.size() > 1 ? stack_[stack_.size() - 2].formattingBytesUpTo : 0;
        }
        if (top.name == "svg" || top.name == "math") --foreign_;
        if (top.name == "select") --select_;
        if (top.name == "template") --template_;
        positions_[top.name].pop_back();
        stack_.pop_back();
        if (closedFrom_ >= stack_.size()) closedFrom_ = kNone;
    }

    void PopIfTop(std::initializer_list<std::string_view> names) {
        if (!stack_.empty() && OneOf(Top(), names)) Pop();
    }

    // --- Tokens ---------------------------------------------------------------

    void Markup() {
        const size_t at = i_;
        garbled_ = std::exchange(afterEmptyEnd_, false);
        if (at + 1 >= s_.size()) {  // a '<' at the end is text
            i_ = s_.size();
            Text(1);
            return;
        }
        const char c = s_[at + 1];
        if (IsAsciiAlpha(c)) {
            i_ = at + 1;
            if (ReadTag()) {
                tagBytes_ = i_ - at;
                StartTag();
            }
        } else if (c == '/') {
            if (at + 2 >= s_.size()) {
                i_ = s_.size();
                Text(2);
            } else if (IsAsciiAlpha(s_[at + 2])) {
                i_ = at + 2;
                if (ReadTag()) EndTag();
            } else if (s_[at + 2] == '>') {
                i_ = at + 3;
                afterEmptyEnd_ = true;
            } else {
                SkipPast('>', at + 2);  // a bogus comment
            }
        } else if (c == '!') {
            Declaration(at + 2);
        } else if (c == '?') {
            SkipPast('>', at + 2);
        } else {
            i_ = at + 1;
            Text(1);
        }
    }

    void SkipPast(char c, size_t from) {
        const size_t end = s_.find(c, from);
        i_ = end == std::string_view::npos ? s_.size() : end + 1;
    }

    bool StartsWithNoCase(size_t at, std::string_view word) const {
        if (at > s_.size() || s_.size() - at < word.size()) return false;
        for (size_t k = 0; k < word.size(); ++k)
            if (AsciiLower(s_[at + k]) != word[k]) return false;
        return true;
    }

    // After "<!": a comment, a doctype, CDATA or a bogus comment.
    void Declaration(size_t at) {
        if (s_.compare(at, 2, "--") == 0) {
            const size_t body = at + 2;
            if (At(body, '>')) {
                i_ = body + 1;
            } else if (At(body, '-') && At(body + 1, '>')) {
                i_ = body + 2;
            } else {
                // To the first "-->" or "--!>".
                i_ = s_.size();
                for (size_t at = s_.find("--", body); at != std::string_view::npos;
                     at = s_.find("--", at + 1)) {
                    if (At(at + 2, '>')) {
                        i_ = at + 3;
                        break;
                    }
                    if (At(at + 2, '!') && At(at + 3, '>')) {
                        i_ = at + 4;
                        break;
                    }
                }
            }
            return;
        }
        // CDATA is a section of text only in foreign content, and whether the
        // parser is there is not known for certain.
        if (foreign_ > 0 && s_.compare(at, 7, "[CDATA[") == 0) {
            Refuse("CDATA in foreign content");
            return;
        }
        SkipPast('>', at);  // doctype or bogus comment
    }

    // Reads a tag from its name at i_ to past its '>': the name lowered, its
    // attributes counted. False when the input ends inside it (no tag then).
    bool ReadTag() {
        name_.clear();
        attributes_ = 0;
        selfClosing_ = false;
        const size_t n = s_.size();
        while (i_ < n && !IsBlank(s_[i_]) && s_[i_] != '/' && s_[i_] != '>')
            name_ += AsciiLower(s_[i_++]);
        tailed_ = i_ < n && s_[i_] != '>';
        enum { BeforeName, Name, AfterName, BeforeValue, AfterValue } state = BeforeName;
        while (i_ < n) {
            const char c = s_[i_];
            switch (state) {
                case BeforeName:
                    if (IsBlank(c)) {
                        ++i_;
                    } else if (c == '/') {
                        ++i_;
                        if (At(i_, '>')) {
                            selfClosing_ = true;
                            ++i_;
                            return CountedAttributes();
                        }
                    } else if (c == '>') {
                        ++i_;
                        return CountedAttributes();
                    } else {
                        ++attributes_;
                        ++i_;
                        state = Name;
                    }
                    break;
                case Name:
                    if (IsBlank(c)) {
                        state = AfterName;
                    } else if (c == '/' || c == '>') {
                        state = BeforeName;
                        continue;
                    } else if (c == '=') {
                        state = BeforeValue;
                    }
                    ++i_;
                    break;
                case AfterName:
                    if (IsBlank(c)) {
                        ++i_;
                    } else if (c == '=') {
                        ++i_;
                        state = BeforeValue;
                    } else {
                        state = BeforeName;
                    }
                    break;
                case BeforeValue:
                    if (IsBlank(c)) {
                        ++i_;
                    } else if (c == '"' || c == '\'') {
                        const size_t close = s_.find(c, i_ + 1);
                        if (close == std::string_view::npos) {
                            i_ = n;  // the input ends inside the value
                            return false;
                        }
                        i_ = close + 1;
                        state = AfterValue;
                    } else if (c == '>') {
                        state = BeforeName;
                    } else {
                        while (i_ < n && !IsBlank(s_[i_]) && s_[i_] != '>') ++i_;
                        state = BeforeName;
                    }
                    break;
                case AfterValue:
                    state = BeforeName;  // a blank, '/', '>' or the next name
                    break;
            }
        }
        return false;  // the input ends inside the tag
    }

    bool CountedAttributes() {
        if (attributes_ > kMaxReceivedHtmlAttributes) Refuse("a tag with more than 256 attributes");
        return !refused_;
    }

    void StartTag() {
        Recreate();
        Walk(static_cast<long>(stack_.size()));
        const TextKind text = TextKindOf(name_);
        if (text != TextKind::None) {
            // Inside foreign content, a list box or a template a parser may
            // take these as ordinary elements, or drop them, and read what
            // follows as markup; no count here would be safe for both.
            if (foreign_ > 0 || template_ > 0 || (select_ > 0 && text != TextKind::ScriptData)) {
                Refuse("raw text in foreign content, a list box or a template");
                return;
            }
            CloseImplied();
            Reach(stack_.size() + 1);  // the element holds text only
            SkipText(text);
            return;
        }
        // In foreign content an element may be foreign (never void, never
        // closing another) or, at an integration point, HTML.
        const bool foreign = foreign_ > 0;
        if (!foreign) CloseImplied();
        if (!formattingAt_.empty()) MayClose(ClosedByStart());
        // The table rows and sections a parser inserts by itself.
        if (IsCell(name_) && Top() != "tr") {
            if (!IsTableSection(Top())) Push("tbody", 0);
            Push("tr", 0);
        } else if (name_ == "tr" && !IsTableSection(Top())) {
            Push("tbody", 0);
        }
        if (name_ == "col") {
            if (foreign) {  // and, at an integration point, its column group
                Reach(stack_.size() + (Top() == "colgroup" ? 1 : 2));
            } else {
                // A parser opens the column group that holds it and keeps it
                // open for the columns and templates that follow.
                if (Top() != "colgroup") Push("colgroup", 0);
                Reach(stack_.size() + 1);
                return;
            }
        } else if (name_ == "isindex") {  // read as a form with a label and an input
            Reach(stack_.size() + 3);
            if (!foreign) return;
        } else if (IsVoid(name_) && !foreign) {
            Reach(stack_.size() + 1);
            return;
        }
        Push(name_, attributes_);
    }

    // The elements on top that this start tag closes for certain.
    void CloseImplied() {
        // A template goes into the column group.
        if (Top() == "colgroup" && name_ != "col" && name_ != "template") Pop();
        if (ClosesParagraph(name_)) PopIfTop({"p"});
        if (IsHeading(name_) && IsHeading(Top())) Pop();
        if (name_ == "li") {
            PopIfTop({"li"});
        } else if (name_ == "dd" || name_ == "dt") {
            PopIfTop({"dd", "dt"});
        } else if (name_ == "option" || name_ == "optgroup") {
            PopIfTop({"option"});
        } else if (IsCell(name_)) {
            PopIfTop({"td", "th"});
        } else if (name_ == "tr") {
            PopIfTop({"td", "th"});
            PopIfTop({"tr"});
        } else if (IsTableSection(name_)) {
            PopIfTop({"td", "th"});
            PopIfTop({"tr"});
            PopIfTop({"tbody", "thead", "tfoot"});
        }
    }

    // The position of the open element that this start tag may make a
    // parser close, together with what lies above it (kNone for none).
    size_t ClosedByStart() const {
        size_t closed = MayCloseParagraph(name_) ? Topmost({"p"}) : kNone;
        auto also = [&closed](size_t position) {
            if (position != kNone && (closed == kNone || position > closed)) closed = position;
        };
        if (IsHeading(name_)) also(Topmost({"h1", "h2", "h3", "h4", "h5", "h6"}));
        if (name_ == "li") also(Topmost({"li"}));
        if (name_ == "dd" || name_ == "dt") also(Topmost({"dd", "dt"}));
        if (name_ == "a" || name_ == "nobr" || name_ == "button" || name_ == "select")
            also(Topmost({name_}));
        if (name_ == "option" || name_ == "optgroup") also(Topmost({"option", "optgroup"}));
        if (name_ == "input" || name_ == "keygen") also(Topmost({"select"}));
        if (IsCell(name_) || IsTableSection(name_) ||
            OneOf(name_, {"tr", "table", "caption", "colgroup", "col"}))
            also(Topmost({"table", "td", "th", "tr", "caption"}));
        return closed;
    }

    void EndTag() {
        if (name_ == "br") {  // read as <br>
            StartTag();
            return;
        }
        Walk(static_cast<long>(stack_.size()));
        const bool unmatched = garbled_ || (foreign_ > 0 && tailed_);
        // The element on top, or one just below a short run of elements its
        // end tag closes for certain.
        for (size_t run = 0; !unmatched && run < 4 && run < stack_.size(); ++run) {
            const Open& open = stack_[stack_.size() - 1 - run];
            if (open.name == name_ && !open.garbled) {
                for (size_t k = 0; k <= run; ++k) Pop();
                MayClose(kNone);
                return;
            }
            if (!ClosedBy(name_, open.name)) break;
        }
        // A parser may close the named element together with everything above
        // it; formatting elements among those come back with the next text.
        MayClose(Topmost({name_}));
        // Without a paragraph to close, "</p>" makes an empty one.
        if (name_ == "p") Reach(stack_.size() + 1);
    }

    // Past the text of a raw text, RCDATA or script element, to its end tag.
    void SkipText(TextKind kind) {
        if (kind == TextKind::PlainText) {
            i_ = s_.size();
        } else if (kind == TextKind::ScriptData) {
            SkipScriptData();
        } else {
            for (size_t at = s_.find("</", i_);; at = s_.find("</", at + 2)) {
                if (at == std::string_view::npos) {
                    i_ = s_.size();
                    return;
                }
                if (IsEndOf(at)) {
                    i_ = at;
                    return;
                }
            }
        }
    }

    // "</" + the element's name + a blank, '/' or '>' at `at`.
    bool IsEndOf(size_t at) const {
        const size_t after = at + 2 + name_.size();
        return StartsWithNoCase(at + 2, name_) && after < s_.size() &&
               (IsBlank(s_[after]) || s_[after] == '/' || s_[after] == '>');
    }

    // Script data with its escaped ("<!--" up to "-->") and double-escaped
    // ("<script" inside those) states: outside the latter, "</script" ends it.
    void SkipScriptData() {
        enum {
            Data,
            Escaped,
            EscapedDash,
            EscapedDashDash,
            Double,
            DoubleDash,
            DoubleDashDash
        } state = Data;
        const size_t n = s_.size();
        size_t at = i_;
        // The letters from `from`: "script" followed by a blank, '/' or '>'
        // moves `at` past them (true); anything else leaves `at` on the
        // character after the letters.
        auto scriptWord = [&](size_t from) {
            size_t end = from;
            while (end < n && IsAsciiAlpha(s_[end])) ++end;
            const bool word = end < n && (IsBlank(s_[end]) || s_[end] == '/' || s_[end] == '>') &&
                              end - from == 6 && StartsWithNoCase(from, "script");
            at = word ? end + 1 : end;
            return word;
        };
        while (at < n) {
            const char c = s_[at];
            switch (state) {
                case Data:
                    if (c == '<' && IsEndOf(at)) {
                        i_ = at;
                        return;
                    }
                    if (c == '<' && s_.compare(at, 4, "<!--") == 0) {
                        state = EscapedDashDash;
                        at += 4;
                    } else {
                        ++at;
                    }
                    break;
                case Escaped:
                case EscapedDash:
                case EscapedDashDash:
                    if (c == '<') {
                        if (IsEndOf(at)) {
                            i_ = at;
                            return;
                        }
                        if (At(at + 1, '/') || !(at + 1 < n && IsAsciiAlpha(s_[at + 1]))) {
                            state = Escaped;
                            ++at;
                        } else {
                            state = scriptWord(at + 1) ? Double : Escaped;
                        }
                    } else if (c == '-') {
                        state = state == Escaped ? EscapedDash : EscapedDashDash;
                        ++at;
                    } else {
                        state = c == '>' && state == EscapedDashDash ? Data : Escaped;
                        ++at;
                    }
                    break;
                case Double:
                case DoubleDash:
                case DoubleDashDash:
                    if (c == '<') {
                        if (At(at + 1, '/')) {
                            state = scriptWord(at + 2) ? Escaped : Double;
                        } else {
                            state = Double;
                            ++at;
                        }
                    } else if (c == '-') {
                        state = state == Double ? DoubleDash : DoubleDashDash;
                        ++at;
                    } else {
                        state = c == '>' && state == DoubleDashDash ? Data : Double;
                        ++at;
                    }
                    break;
            }
        }
        i_ = n;
    }
};

}  // namespace

ReceivedHtmlScan ScanReceivedHtml(std::string_view html) { return PreScan(html).Run(); }

}  // namespace vostry
