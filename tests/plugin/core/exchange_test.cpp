// Sending and storing, and receiving new mail into the database, over the
// scripted mail library: retries, drafts, the one-transaction receive, own
// mail, duplicates and the sender checks.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/clock/clock.h"
#include "platform/log/log.h"
#include "plugin/core/ArchiveRecords.h"
#include "plugin/core/MailBase.h"
#include "plugin/core/TaxData.h"
#include "support/fixtures/exchange_fixture.h"

using namespace vostry;
using exchange_test::Account;

namespace {

// A clock whose monotonic time moves on by a step at every reading, so that
// waits end at once; Elapsed tells how much waiting was asked for.
class SteppingClock : public platform::clock::Clock {
public:
    SteppingClock() { platform::clock::SetClock(this); }
    ~SteppingClock() override { platform::clock::SetClock(nullptr); }
    platform::clock::WallTime Now() const override { return std::chrono::system_clock::now(); }
    platform::clock::MonotonicTime Monotonic() const override {
        std::lock_guard<std::mutex> lock(mutex_);
        now_ += std::chrono::milliseconds(100);
        return now_;
    }
    platform::clock::Duration Elapsed() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return now_ - platform::clock::MonotonicTime{};
    }

private:
    mutable std::mutex mutex_;
    mutable platform::clock::MonotonicTime now_{};
};

const std::string kNoticeId = "0B1C2D3E-4F50-6172-8394-A5B6C7D8E9F0";

// A tax message as an outside sender would write it.
CTaxData Message(const std::string& id, int type, const std::string& from,
                 const std::string& parent = {}) {
    CTaxData data;
    data.SetDataId(id);
    if (!parent.empty()) data.SetParentId(parent);
    data.SetDataType(type);
    data.SetDataState(1);
    data.From = from;
    data.Subject = "s";
    data.Body = "body of " + id;
    return data;
}

class ExchangeTest : public ::testing::Test {
protected:
    ExchangeTest()
        : host_(FAKE_OSTREL),
          mail_(host_.path() / "Ostrel.so"),
          root_("vostry-accounts"),
          bureau_(root_.path(), "bureau", "bureau@tax.example") {}

    // Puts a message into the inbox under a new message id. The mail system
    // vouches for `vouched` as its sender (default: the address its From names).
    void Deliver(const CTaxData& data, const char* vouched = nullptr) {
        std::vector<std::string> mailSlots(kFakeSlotCount);
        mailSlots[kFakeSlotVouchedFrom] = vouched ? vouched : SMailAddress(data.From).Address();
        mailSlots[kMailSlotMessageId] = "m" + std::to_string(++delivered_);
        mailSlots[kMailSlotDate] = "2026-12-01 10:00:0" + std::to_string(delivered_ % 10);
        mailSlots[kMailSlotFrom] = data.From;
        mailSlots[kMailSlotTo] = data.To;
        mailSlots[kMailSlotHeaders] = data.Headers;
        mailSlots[kMailSlotSubject] = data.Subject;
        mailSlots[kMailSlotBody] = WrapMailBody(data.Body);
        mailSlots[kMailSlotAttachments] = data.Attachments;
        mail_.DeliverSlots(mailSlots);
    }

    // A notice that the bureau sent to the two enterprises.
    void HoldSentNotice() {
        CTaxData notice = Message(kNoticeId, 1, bureau_.address);
        notice.SetHeader("receivers", "\"甲\"<corp@tax.example>;other@tax.example");
        notice.To = "corp@tax.example;other@tax.example";
        notice.DataState = 1;
        ASSERT_TRUE(bureau_.manager->Insert(notice));
    }

    CTaxDataManager& M() { return *bureau_.manager; }

    exchange_test::HostFolder host_;
    exchange_test::FakeMail mail_;
    test_support::TempDir root_;
    Account bureau_;
    int delivered_ = 0;
};

// ---- SendAndStore ---------------------------------------------------------

TEST_F(ExchangeTest, ADraftIsStoredWithoutSendingAndReplacedWhenSavedOrSentAgain) {
    CTaxData draft = Message(NewGuidString(), 1, bureau_.address);
    draft.DataState = -1;
    ASSERT_TRUE(M().SendAndStore(true, draft));
    EXPECT_EQ(mail_.SendCalls(), 0);
    EXPECT_EQ(bureau_.Rows("maindata", "state = -1"), 1);

    draft.Body = "second version";
    ASSERT_TRUE(M().SendAndStore(true, draft));
    EXPECT_EQ(bureau_.Rows("maindata", "state = -1 AND body = 'second version'"), 1);

    CTaxData sent = draft;
    sent.DataState = 1;
    sent.Body = "as sent";
    ASSERT_TRUE(M().SendAndStore(false, sent));
    EXPECT_EQ(mail_.SendCalls(), 1);
    EXPECT_EQ(bureau_.Rows("maindata"), 1);
    EXPECT_EQ(bureau_.Rows("maindata", "state = 1 AND body = 'as sent'"), 1);

    // A record sent already stays as it was stored.
    sent.Body = "changed";
    ASSERT_TRUE(M().SendAndStore(true, sent));
    EXPECT_EQ(bureau_.Rows("maindata", "body = 'as sent'"), 1);
}

TEST_F(ExchangeTest, FailedTriesArePausedAndASendThatWentOutIsStoredOnce) {
    SteppingClock clock;
    mail_.FailSends(4);
    const CTaxData data = Message(NewGuidString(), 1, bureau_.address);
    std::string error;
    ASSERT_TRUE(M().SendAndStore(false, data, &error)) << error;
    EXPECT_EQ(mail_.SendCalls(), 5);
    EXPECT_EQ(mail_.SentCount(), 1);
    EXPECT_EQ(bureau_.Rows("maindata"), 1);
    // Four pauses on the suite's clock, one before each further try.
    EXPECT_GE(clock.Elapsed(), 4 * CTaxDataManager::kSendPause);
    // Wrapped body, no id or date slot on sending.
    EXPECT_STREQ(mail_.Sent(0, kMailSlotBody), WrapMailBody(data.Body).c_str());
    EXPECT_STREQ(mail_.Sent(0, kMailSlotMessageId), "");
}

TEST_F(ExchangeTest, FiveFailedTriesStoreNothingAndGiveTheLibrarysText) {
    SteppingClock clock;
    mail_.FailSends(5);
    std::string error;
    EXPECT_FALSE(M().SendAndStore(false, Message(NewGuidString(), 1, bureau_.address), &error));
    EXPECT_EQ(mail_.SendCalls(), 5);
    EXPECT_EQ(error, "451 try again later");
    EXPECT_EQ(M().GetLastError(), error);
    EXPECT_EQ(bureau_.Rows("maindata"), 0);
}

// The stop of every mail call (the plug-in's unload) ends the tries: no
// pause is waited out and no further try begins, while the suite's clock
// stands still.
TEST_F(ExchangeTest, TheStopOfEveryMailCallEndsTheTries) {
    platform::clock::ScopedFakeClock clock;
    mail_.FailSends(5);
    std::atomic<bool> done{false};
    bool sent = true;
    std::thread send([&] {
        sent = M().SendAndStore(false, Message(NewGuidString(), 1, bureau_.address));
        done = true;
    });
    for (int i = 0; i < 3000 && mail_.SendCalls() < 1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    vostry::StopAllMailCalls();
    for (int i = 0; i < 300 && !done; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const bool ended = done;
    // Only a guard against hanging: the clock's pauses end the tries.
    while (!done) {
        clock.Advance(CTaxDataManager::kSendPause);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    send.join();
    vostry::ResumeMailCalls();
    EXPECT_TRUE(ended);
    EXPECT_FALSE(sent);
    EXPECT_EQ(mail_.SendCalls(), 1);
    EXPECT_EQ(bureau_.Rows("maindata"), 0);
}

TEST_F(ExchangeTest, AStoreThatFailsAfterSendingIsNotSentAgain) {
    exchange_test::ExecSql(bureau_.Db(),
                           "CREATE TRIGGER refuse BEFORE INSERT ON maindata BEGIN "
                           "SELECT RAISE(ABORT, 'disk full'); END");
    platform::log::ScopedCapture log;
    std::string error;
    EXPECT_FALSE(M().SendAndStore(false, Message(NewGuidString(), 1, bureau_.address), &error));
    EXPECT_EQ(mail_.SendCalls(), 1);
    EXPECT_EQ(error.rfind("sent, not kept: ", 0), 0u) << error;
    EXPECT_NE(error.find("disk full"), std::string::npos);
    EXPECT_NE(log.Text().find("disk full"), std::string::npos);
}

// ---- ReceiveNew -------------------------------------------------------------

TEST_F(ExchangeTest, ReceivesStoresAndAdvancesTheLastId) {
    Deliver(Message(NewGuidString(), 1, "other@tax.example"));
    Deliver(Message(NewGuidString(), 2, "other@tax.example"));
    CTaxData plain;  // not a tax message
    plain.From = "spam@tax.example";
    Deliver(plain);
    EXPECT_EQ(M().ReceiveNew(bureau_.address), 2);
    EXPECT_EQ(M().GetLastId(), "m3");
    EXPECT_EQ(bureau_.Rows("maindata", "state = 0 AND boxtype = 0"), 2);
    // Nothing new: 0, the last id stays.
    EXPECT_EQ(M().ReceiveNew(bureau_.address), 0);
    EXPECT_EQ(M().GetLastId(), "m3");
}

TEST_F(ExchangeTest, AReceiveErrorGivesMinusOneWithTheText) {
    mail_.FailReceive("-ERR authentication failed");
    EXPECT_EQ(M().ReceiveNew(bureau_.address), -1);
    EXPECT_EQ(M().GetLastError(), "-ERR authentication failed");
}

TEST_F(ExchangeTest, OwnMailIsTheExactSenderWithCaseIgnored) {
    const struct {
        std::string own, from;
        bool isOwn;
    } cases[] = {
        {"bureau@tax.example", "Bureau@TAX.example", true},
        {"bureau@tax.example", "\"局\"<bureau@tax.example>", true},
        {"bureau@tax.example", "xbureau@tax.example", false},  // holds it as a substring
        {"bureau@tax.example", "bureau@tax.example.evil", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.from);
        const std::string id = NewGuidString();
        Deliver(Message(id, 1, c.from));
        M().ReceiveNew(c.own);
        const std::string where = "id = '" + id + "'";
        if (c.from.find(".evil") != std::string::npos) {
            EXPECT_EQ(bureau_.Rows("maindata", where), 0);  // another domain
            continue;
        }
        EXPECT_EQ(bureau_.Rows("maindata", where + " AND boxtype = " + (c.isOwn ? "1" : "0") +
                                               " AND state = " + (c.isOwn ? "1" : "0")),
                  1);
    }
}

TEST_F(ExchangeTest, AnEmptyOwnAddressMatchesNobody) {
    HoldSentNotice();
    const std::string id = NewGuidString();
    Deliver(Message(id, 1, "corp@tax.example", kNoticeId));
    // No own address: no sender is "own" (and no main record has a home domain).
    Deliver(Message(NewGuidString(), 1, "corp@tax.example"));
    EXPECT_EQ(M().ReceiveNew(""), 1);
    EXPECT_EQ(bureau_.Rows("subdata", "id = '" + id + "' AND boxtype = 0 AND state = 0"), 1);
    EXPECT_EQ(bureau_.Rows("maindata"), 1);
}

TEST_F(ExchangeTest, AMailThatArrivesTwiceIsStoredAndCountedOnce) {
    const CTaxData data = Message(NewGuidString(), 1, "other@tax.example");
    Deliver(data);
    Deliver(data);
    EXPECT_EQ(M().ReceiveNew(bureau_.address), 1);
    Deliver(data);
    EXPECT_EQ(M().ReceiveNew(bureau_.address), 0);
    EXPECT_EQ(bureau_.Rows("maindata"), 1);
}

TEST_F(ExchangeTest, AFailedInsertKeepsNothingAndTheNextPollStoresAll) {
    HoldSentNotice();
    exchange_test::ExecSql(bureau_.Db(),
                           "CREATE TRIGGER refuse BEFORE INSERT ON maindata "
                           "WHEN NEW.subject = 'boom' BEGIN SELECT RAISE(ABORT, 'forced'); END");
    CTaxData first = Message(NewGuidString(), 1, "other@tax.example");
    first.Attachments = (bureau_.Files() / "1__a.txt").string();
    test_support::WriteFile(first.Attachments, "x");
    Deliver(first);
    Deliver(Message(NewGuidString(), 0, "corp@tax.example", kNoticeId));
    CTaxData boom = Message(NewGuidString(), 1, "other@tax.example");
    boom.Subject = "boom";
    Deliver(boom);
    EXPECT_EQ(M().ReceiveNew(bureau_.address), -2);
    EXPECT_EQ(bureau_.Rows("maindata"), 1);  // the held notice only
    EXPECT_EQ(bureau_.Rows("subdata"), 0);
    EXPECT_EQ(M().GetLastId(), "");
    // The library stores the files again on the next poll.
    EXPECT_FALSE(std::filesystem::exists(first.Attachments));

    exchange_test::ExecSql(bureau_.Db(), "DROP TRIGGER refuse");
    EXPECT_EQ(M().ReceiveNew(bureau_.address), 3);
    EXPECT_EQ(bureau_.Rows("maindata"), 3);
    EXPECT_EQ(bureau_.Rows("subdata"), 1);
    EXPECT_EQ(M().GetLastId(), "m3");
}

TEST_F(ExchangeTest, SubRecordsAndMainRecordsMustComeFromWhereTheyBelong) {
    HoldSentNotice();
    const std::string archive = NewGuidString();
    {
        CTaxData sent = Message(archive, 9, bureau_.address);
        sent.To = "officer@tax.example";
        ASSERT_TRUE(M().Insert(sent));
    }
    const std::string received = NewGuidString();
    {
        CTaxData in = Message(received, 1, "other@tax.example");
        in.IsOutData = false;
        ASSERT_TRUE(M().Insert(in));
    }
    const std::string draft = NewGuidString();
    {
        CTaxData d = Message(draft, 1, bureau_.address);
        d.SetHeader("receivers", "corp@tax.example");
        d.DataState = -1;
        ASSERT_TRUE(M().Insert(d));
    }
    const struct {
        const char* what;
        CTaxData mail;
        bool stored;
        const char* vouched = nullptr;  // the mail system's sender; null: the From's
    } cases[] = {
        {"receipt from a receiver", Message(NewGuidString(), 1, "CORP@tax.example", kNoticeId),
         true},
        {"reply from a receiver", Message(NewGuidString(), 0, "other@tax.example", kNoticeId),
         true},
        {"audit from the submission's receiver",
         Message(NewGuidString(), 9, "officer@tax.example", archive), true},
        {"receipt from an outsider", Message(NewGuidString(), 1, "mallory@tax.example", kNoticeId),
         false},
        {"audit from another officer", Message(NewGuidString(), 9, "corp@tax.example", archive),
         false},
        {"audit reply to a notice", Message(NewGuidString(), 9, "corp@tax.example", kNoticeId),
         false},
        {"parent not held", Message(NewGuidString(), 1, "corp@tax.example", NewGuidString()),
         false},
        {"parent received, not sent", Message(NewGuidString(), 1, "other@tax.example", received),
         false},
        {"parent a draft", Message(NewGuidString(), 1, "corp@tax.example", draft), false},
        {"parent id not a GUID", Message(NewGuidString(), 1, "corp@tax.example", "x' OR 1=1"),
         false},
        {"id not a GUID", Message("../../etc/passwd", 1, "other@tax.example"), false},
        {"main record from another domain", Message(NewGuidString(), 1, "boss@evil.example"),
         false},
        {"audit whose From has a display name",
         Message(NewGuidString(), 9, "\"李四\" <Officer@tax.example>", archive), true,
         "officer@tax.example"},
        // The From a sender writes may name anyone; the mail system's word holds.
        {"main record naming the officer, from an outsider",
         Message(NewGuidString(), 1, "officer@tax.example"), false, "mallory@evil.example"},
        {"own mail, from another user", Message(NewGuidString(), 1, bureau_.address), false,
         "mallory@tax.example"},
        {"receipt in one receiver's name, from another",
         Message(NewGuidString(), 1, "corp@tax.example", kNoticeId), false, "other@tax.example"},
        {"receipt with no sender vouched for",
         Message(NewGuidString(), 1, "corp@tax.example", kNoticeId), false, ""},
    };
    platform::log::ScopedCapture log;
    // Each mail came with a file; the files of the mails not kept go.
    int n = 0;
    for (const auto& c : cases) {
        CTaxData mail = c.mail;
        mail.Attachments = (bureau_.Files() / (std::to_string(++n) + "__f.txt")).string();
        test_support::WriteFile(mail.Attachments, "x");
        Deliver(mail, c.vouched);
    }
    EXPECT_EQ(M().ReceiveNew(bureau_.address), 4);
    n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string where = "id = '" + c.mail.DataId + "'";
        EXPECT_EQ(bureau_.Rows("subdata", where) + bureau_.Rows("maindata", where),
                  c.stored ? 1 : 0);
        EXPECT_EQ(std::filesystem::exists(bureau_.Files() / (std::to_string(++n) + "__f.txt")),
                  c.stored);
    }
    // Every skipped mail is logged with its reason; the last id moved past them.
    const std::string text = log.Text();
    EXPECT_NE(text.find("not one its parent went to"), std::string::npos);
    EXPECT_NE(text.find("not held"), std::string::npos);
    EXPECT_NE(text.find("not sent by this user"), std::string::npos);
    EXPECT_NE(text.find("not a GUID"), std::string::npos);
    EXPECT_NE(text.find("own mail domain"), std::string::npos);
    EXPECT_NE(text.find("skipped: the sender it names (officer@tax.example) is not the one the "
                        "mail system vouches for (mallory@evil.example)"),
              std::string::npos);
    EXPECT_NE(text.find("vouches for no sender"), std::string::npos);
    EXPECT_EQ(M().GetLastId(), "m" + std::to_string(delivered_));
}

TEST_F(ExchangeTest, ASubRecordMarksItsParentButNotTheParentsOtherSubRecords) {
    // A record the user sent is handled already; one set back to new shows
    // the marking.
    const std::string archive = NewGuidString();
    CTaxData sent = Message(archive, 9, bureau_.address);
    sent.To = "officer@tax.example";
    ASSERT_TRUE(M().Insert(sent));
    ASSERT_TRUE(M().UpdateState(9, archive, 0, false));
    Deliver(Message(NewGuidString(), 9, "officer@tax.example", archive));
    Deliver(Message(NewGuidString(), 9, "officer@tax.example", archive));
    EXPECT_EQ(M().ReceiveNew(bureau_.address), 2);
    EXPECT_EQ(bureau_.Rows("maindata", "id = '" + archive + "' AND state = 1"), 1);
    EXPECT_EQ(bureau_.Rows("subdata", "state = 0"), 2);
}

// An account switch does not wait for a running receive (the mail server may
// be slow to answer): what that receive brings back is kept in neither
// account, so the account it started with fetches it again.
// A window's send that ends after an account switch (the switch does not
// wait for it) goes out once and is kept in neither account: never in the
// account that took over.
TEST_F(ExchangeTest, ASendThatEndsAfterAnAccountSwitchIsKeptInNeither) {
    Account other(root_.path(), "other", "other@tax.example");
    platform::clock::ScopedFakeClock clock;
    mail_.FailSends(1);
    bool stored = true;
    bool wentOut = false;
    std::string why;
    std::atomic<bool> done{false};
    std::thread send([&] {
        stored = M().SendAndStore(false, Message(NewGuidString(), 1, bureau_.address), nullptr,
                                  &why, &wentOut);
        done = true;
    });
    // The first try failed; the pause before the next waits on the clock.
    for (int i = 0; i < 3000 && mail_.SendCalls() < 1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(M().Open(other.Db().string(), "other"));
    // The pause may begin only after a single move of the clock (its end
    // would then lie past it): the clock moves on until the send ends.
    while (!done) {
        clock.Advance(CTaxDataManager::kSendPause);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    send.join();
    EXPECT_FALSE(stored);
    EXPECT_TRUE(wentOut);
    EXPECT_EQ(why, "sent, not kept: the account was switched");
    EXPECT_EQ(mail_.SentCount(), 1);
    EXPECT_EQ(bureau_.Rows("maindata"), 0);
    EXPECT_EQ(other.Rows("maindata"), 0);
}

TEST_F(ExchangeTest, AnAccountSwitchDoesNotWaitForTheRunningReceive) {
    Account other(root_.path(), "other", "other@tax.example");
    for (int i = 0; i < 3; ++i) Deliver(Message(NewGuidString(), 1, "corp@tax.example"));
    mail_.HoldReceive(1);
    int result = -1;
    std::thread poll([&] { result = M().ReceiveNew(bureau_.address); });
    while (!mail_.ReceiveWaiting()) std::this_thread::yield();
    std::atomic<bool> opened{false};
    std::thread open([&] { opened = M().Open(other.Db().string(), "other"); });
    // Only a guard against hanging: the held receive is released after it.
    for (int i = 0; i < 3000 && !opened; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(opened);
    mail_.HoldReceive(0);
    poll.join();
    open.join();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(bureau_.Rows("maindata"), 0);
    EXPECT_EQ(bureau_.Rows("lastidlist"), 0);
    EXPECT_EQ(other.Rows("maindata"), 0);
    EXPECT_EQ(other.Rows("lastidlist"), 0);

    ASSERT_TRUE(M().Open(bureau_.Db().string(), "bureau"));
    EXPECT_EQ(M().ReceiveNew(bureau_.address), 3);
    EXPECT_EQ(bureau_.Rows("maindata"), 3);
}

}  // namespace
