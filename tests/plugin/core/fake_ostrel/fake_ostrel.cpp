// A stand-in for the mail library in tests that need to script the mail road:
// sends that fail, receives that fail, and an inbox the test fills. It speaks
// the library's C interface, so the data manager loads it like the real one;
// the test loads the same file (same path, same handle) and drives it through
// the FakeOstrel_* functions below.
#include "fake_ostrel.h"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

namespace {

struct Mail {
    std::string slot[kFakeSlotCount];
};

struct State {
    std::mutex mutex;
    int failSends = 0;
    std::string receiveError;
    std::vector<Mail> sent;
    std::vector<std::string> sentUser;
    std::vector<Mail> inbox;
    int sendCalls = 0;
    int receiveCalls = 0;
    int throwReceives = 0;
    bool holdReceive = false;
    std::string generateFrom;  // not empty: an endless inbox of notices from this sender
    bool generateSkipping = false;
    bool receiveWaiting = false;
    std::condition_variable released;
};

State& S() {
    static State state;
    return state;
}

char* Copy(const std::string& text) {
    char* out = static_cast<char*>(std::malloc(text.size() + 1));
    std::memcpy(out, text.c_str(), text.size() + 1);
    return out;
}

}  // namespace

extern "C" {

// Whether generated mail k is one the library skips as too large (with
// skipping on): every seventh, and every third batch of 100 whole, so that
// some receives return no mail and only move the last id.
int FakeOstrel_Skipped(long k) { return k % 7 == 0 || ((k - 1) / 100) % 3 == 2; }

int SendMail(const MailAccount* account, const MailRecord* mail, char** error) {
    State& s = S();
    std::lock_guard<std::mutex> lock(s.mutex);
    ++s.sendCalls;
    if (s.failSends > 0) {
        --s.failSends;
        if (error) *error = Copy("451 try again later");
        return 0;
    }
    Mail copy;
    for (int i = 0; i < kMailSlotCount; ++i)
        if (mail->slot[i]) copy.slot[i] = mail->slot[i];
    // A mail the server took came from its authenticated owner: a forwarded
    // copy comes with its From vouched for.
    copy.slot[kFakeSlotVouchedFrom] = copy.slot[kMailSlotFrom];
    s.sent.push_back(copy);
    s.sentUser.push_back(account->user ? account->user : "");
    return 1;
}

int RecvMailVouched(const MailAccount*, MailRecord* records, char** vouched, int capacity,
                    const char* lastId, const char*, RecvResult* result) {
    State& s = S();
    std::unique_lock<std::mutex> lock(s.mutex);
    ++s.receiveCalls;
    s.receiveWaiting = s.holdReceive;
    s.released.wait(lock, [&] { return !s.holdReceive; });
    s.receiveWaiting = false;
    if (s.throwReceives > 0) {
        --s.throwReceives;
        throw std::bad_alloc();
    }
    result->error = nullptr;
    result->lastId = nullptr;
    if (!s.receiveError.empty()) {
        result->error = Copy(s.receiveError);
        s.receiveError.clear();
        return -1;
    }
    const std::string last = lastId ? lastId : "";
    if (!s.generateFrom.empty()) {
        // Mail k is "g<k>" and carries the notice whose id ends in k. With
        // skipping on, the mails FakeOstrel_Skipped names are passed as too
        // large: not returned, named in the error text, the last id past them.
        const long after = last.size() > 1 && last[0] == 'g' ? std::atol(last.c_str() + 1) : 0;
        int filled = 0;
        std::string notes;
        for (int i = 0; i < capacity; ++i) {
            const long k = after + 1 + i;
            if (s.generateSkipping && FakeOstrel_Skipped(k)) {
                notes +=
                    (notes.empty() ? "" : "\r\n") + std::string("too large: g") + std::to_string(k);
                continue;
            }
            char id[64];
            std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012ld", k);
            MailRecord& r = records[filled++];
            r.slot[kMailSlotMessageId] = Copy("g" + std::to_string(k));
            r.slot[kMailSlotDate] = Copy("2026-12-01 10:00:00");
            r.slot[kMailSlotFrom] = Copy(s.generateFrom);
            if (vouched) vouched[filled - 1] = Copy(s.generateFrom);
            r.slot[kMailSlotHeaders] =
                Copy(std::string("dataid: ") + id + "\r\ndatatype: 1\r\ndatastate: 1");
            r.slot[kMailSlotSubject] = Copy("Notice");
            r.slot[kMailSlotBody] =
                Copy("<TaxDataBody>\r\nnotice " + std::to_string(k) + "\r\n</TaxDataBody>\r\n");
        }
        if (!notes.empty()) result->error = Copy(notes);
        result->lastId = Copy("g" + std::to_string(after + capacity));
        return filled;
    }
    // The mails after the one named `lastId`; all when it is not there.
    size_t start = 0;
    for (size_t i = 0; i < s.inbox.size(); ++i)
        if (!last.empty() && s.inbox[i].slot[kMailSlotMessageId] == last) start = i + 1;
    int filled = 0;
    for (size_t i = start; i < s.inbox.size() && filled < capacity; ++i, ++filled) {
        for (int k = 0; k < kMailSlotCount; ++k) records[filled].slot[k] = Copy(s.inbox[i].slot[k]);
        if (vouched) vouched[filled] = Copy(s.inbox[i].slot[kFakeSlotVouchedFrom]);
    }
    result->lastId = Copy(filled > 0 ? s.inbox[start + filled - 1].slot[kMailSlotMessageId] : last);
    return filled;
}

int RecvMail(const MailAccount* account, MailRecord* records, int capacity, const char* lastId,
             const char* folder, RecvResult* result) {
    return RecvMailVouched(account, records, nullptr, capacity, lastId, folder, result);
}

void FreeMailText(char* text) { std::free(text); }

// ---- control --------------------------------------------------------------

void FakeOstrel_Reset() {
    State& s = S();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.failSends = 0;
    s.receiveError.clear();
    s.sent.clear();
    s.sentUser.clear();
    s.inbox.clear();
    s.sendCalls = 0;
    s.receiveCalls = 0;
    s.throwReceives = 0;
}

// While held, a receive waits inside the library until released.
void FakeOstrel_HoldReceive(int hold) {
    std::lock_guard<std::mutex> lock(S().mutex);
    S().holdReceive = hold != 0;
    if (!hold) S().released.notify_all();
}

int FakeOstrel_ReceiveWaiting() {
    std::lock_guard<std::mutex> lock(S().mutex);
    return S().receiveWaiting ? 1 : 0;
}

// Every receive returns a full batch of new notices from `from` (empty: off).
void FakeOstrel_Generate(const char* from) {
    std::lock_guard<std::mutex> lock(S().mutex);
    S().generateFrom = from ? from : "";
    S().generateSkipping = false;
}

// The same, with the mails FakeOstrel_Skipped names skipped as too large.
void FakeOstrel_GenerateSkipping(const char* from) {
    FakeOstrel_Generate(from);
    std::lock_guard<std::mutex> lock(S().mutex);
    S().generateSkipping = true;
}

// The next `count` sends fail.
void FakeOstrel_FailSends(int count) {
    std::lock_guard<std::mutex> lock(S().mutex);
    S().failSends = count;
}

// The next `count` receives throw std::bad_alloc (as memory that ran out).
void FakeOstrel_ThrowOnReceive(int count) {
    std::lock_guard<std::mutex> lock(S().mutex);
    S().throwReceives = count;
}

// The next receive fails with `error`.
void FakeOstrel_FailReceive(const char* error) {
    std::lock_guard<std::mutex> lock(S().mutex);
    S().receiveError = error;
}

int FakeOstrel_SendCalls() {
    std::lock_guard<std::mutex> lock(S().mutex);
    return S().sendCalls;
}

int FakeOstrel_ReceiveCalls() {
    std::lock_guard<std::mutex> lock(S().mutex);
    return S().receiveCalls;
}

int FakeOstrel_SentCount() {
    std::lock_guard<std::mutex> lock(S().mutex);
    return static_cast<int>(S().sent.size());
}

// A slot of the `index`th mail that went out (the pointer stays valid until
// the next reset).
const char* FakeOstrel_Sent(int index, int slot) {
    std::lock_guard<std::mutex> lock(S().mutex);
    return S().sent.at(index).slot[slot].c_str();
}

// Puts a mail into the inbox; slot 0 (its id) and slot 1 (its date) are the
// caller's. Null slots are empty.
void FakeOstrel_Deliver(const char* const* slots) {
    Mail mail;
    for (int i = 0; i < kFakeSlotCount; ++i)
        if (slots[i]) mail.slot[i] = slots[i];
    std::lock_guard<std::mutex> lock(S().mutex);
    S().inbox.push_back(mail);
}

}  // extern "C"
