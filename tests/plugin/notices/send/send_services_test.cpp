// The send services' receivers: JIDs as mail addresses, group membership,
// chat-room replies, and the menu targets on the in-process messenger host.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QTimer>
#include <optional>
#include <string>
#include <vector>

#include "plugin/app/HostLink.h"
#include "plugin/app/VostryApp.h"
#include "plugin/notices/send/SendServices.h"
#include "plugin/panel/ModuleWindows.h"
#include "support/fake-messenger/fake_messenger.h"
#include "support/fixtures/temp_dir.h"

namespace {

using test_support::FakeMessengerHost;
using test_support::TempDir;

const vostry::MailDomains kDomains{"im.test", "tax.example", "wangli@bureau.example"};

TEST(JidToMailAddress, Table) {
    const struct {
        std::string jid, nick;
        vostry::MailDomains domains;
        std::string expected;
    } cases[] = {
        // The IM domain stands for the mail domain; the resource goes.
        {"zhang@im.test/Home", "张三", kDomains, "\"张三\"<zhang@tax.example>"},
        {"zhang@im.test/Home/Desk", "", kDomains, "zhang@tax.example"},
        {"zhang@im.test", "", kDomains, "zhang@tax.example"},
        // A foreign domain is kept: the user there is someone else.
        {"li@other.org", "李", kDomains, "\"李\"<li@other.org>"},
        {"li@IM.TEST", "", kDomains, "li@IM.TEST"},
        // No domain: the own mail address's domain, or nothing without one.
        {"li", "", kDomains, "li@bureau.example"},
        {"li", "", {"im.test", "tax.example", ""}, ""},
        {"li", "", {"im.test", "tax.example", "no-at-sign"}, ""},
        // The nick cannot break the entry or the list.
        {"a@im.test", "x\";<b>y", kDomains, "\"xby\"<a@tax.example>"},
        {"a@im.test", "\"<>", kDomains, "a@tax.example"},
        // Identities that cannot become one receiver.
        {"", "", kDomains, ""},
        {"@im.test", "", kDomains, ""},
        {"a;b@other.org", "", kDomains, ""},
        {"a b@other.org", "", kDomains, ""},
        {"a<b>@other.org", "", kDomains, ""},
    };
    // Each failing case prints its JID and nick, so the row that failed can be seen in the table.
    for (const auto& c : cases) {
        EXPECT_EQ(vostry::JidToMailAddress(c.jid, c.nick, c.domains), c.expected)
            << c.jid << " / " << c.nick;
    }
}

// Membership means the exact name, or the name followed by a backslash. The cases show that a
// longer name ("Taxpayers2"), a different letter case and a nested path of the same name do not
// match, and an empty parent matches nothing.
TEST(IsInGroup, NameOrSubgroupOnly) {
    const struct {
        std::string group;
        bool member;
    } cases[] = {
        {"Taxpayers", true},   {"Taxpayers\\North", true},  {"Taxpayers\\North\\A", true},
        {"Taxpayers2", false}, {"Taxpayer", false},         {"taxpayers", false},
        {"", false},           {"Other\\Taxpayers", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(vostry::IsInGroup(c.group, "Taxpayers"), c.member) << c.group;
    EXPECT_FALSE(vostry::IsInGroup("Taxpayers", ""));
}

// Only item elements inside a query element count, and each receiver ends in ';' with no space.
// This differs from the "; " separator in ReceiversOfGroup. An unclosed or foreign reply gives an
// empty string.
TEST(ReceiversOfChatRoomReply, Table) {
    const struct {
        std::string reply, expected;
    } cases[] = {
        {"<query><item jid='a@im.test/pc' nick='甲'/><item jid='b@other.org'/></query>",
         "\"甲\"<a@tax.example>;b@other.org;"},
        // Members without an identity or without an address are left out.
        {"<query><item nick='x'/>text<item jid='c'/><item jid='d;e@im.test'/></query>",
         "c@bureau.example;"},
        {"<query/>", ""},
        {"<other><item jid='a@im.test'/></other>", ""},
        {"<query><item jid='a@im.test'>", ""},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(vostry::ReceiversOfChatRoomReply(c.reply, kDomains), c.expected) << c.reply;
}

// One QApplication serves the whole test binary; it is made on the first call and never deleted.
// argc and argv are static because QApplication keeps references to them, so they must outlive it.
QApplication* App() {
    static QApplication* app = [] {
        static int argc = 1;
        static char name[] = "send_services_test";
        static char* argv[] = {name, nullptr};
        return new QApplication(argc, argv);
    }();
    return app;
}

class SendServicesHostTest : public ::testing::Test {
protected:
    // host_ is built from Options(), which reads dir_; this works only because dir_ is declared
    // before host_. The plugin is then linked to the fake host and given the domains and the
    // bureau mode that the services read.
    SendServicesHostTest() : host_(Options()) {
        App();
        vostry::host::SetLink(host_.Link());
        auto& app = vostry::theApp();
        app.m_strImDomain = "im.test";
        app.m_strMailDomain = "tax.example";
        app.m_strMailAddress = "wangli@tax.example";
        app.m_bBureauMode = 1;
    }
    // Every publish hook is cleared because the recorders capture locals of a test. The app is
    // reset and the link cleared before the members, host_ among them, are destroyed.
    ~SendServicesHostTest() override {
        for (auto kind :
             {vostry::PublishKind::Notice, vostry::PublishKind::Hints, vostry::PublishKind::Laws})
            vostry::SetPublishDialog(kind, nullptr);
        vostry::theApp().Reset();
        vostry::host::SetLink(nullptr);
    }
    FakeMessengerHost::Options Options() {
        FakeMessengerHost::Options options;
        options.profileDir = dir_.path();
        return options;
    }
    messenger_host::ContactDb& Db() { return host_.Core().Contacts(); }
    // A setting is written only when its argument is non-empty, so an empty argument leaves that
    // setting absent rather than empty.
    VostryContact Contact(const std::string& group, const std::string& jid,
                          const std::string& nick = {}, const std::string& room = {}) {
        const VostryContact contact = Db().Add("JABBER");
        if (!jid.empty()) Db().SetSetting(contact, "JABBER", "jid", jid);
        if (!nick.empty()) Db().SetSetting(contact, "JABBER", "Nick", nick);
        if (!room.empty()) Db().SetSetting(contact, "JABBER", "ChatRoomID", room);
        if (!group.empty()) Db().SetSetting(contact, "CList", "Group", group);
        return contact;
    }
    // Answers the chat-room requests in turn while their wait boxes run;
    // records the rooms asked for.
    void AnswerRooms(std::vector<std::optional<std::string>> replies) {
        // The services block in a wait box that runs its own event loop. For that reason the
        // answers are given from a zero-delay timer, which fires once that loop is running.
        replies_ = std::move(replies);
        QTimer::singleShot(0, [this] { AnswerNext(); });
    }
    // This answers the oldest open request with the next reply, where nullopt makes the request
    // fail, and records its room. If no request is open yet, it polls again every millisecond
    // until the replies run out.
    void AnswerNext() {
        if (!host_.OpenChatRequests().empty() && !replies_.empty()) {
            rooms_.push_back(host_.OpenChatRequests().front().room);
            host_.AnswerChatRequest(replies_.front());
            replies_.erase(replies_.begin());
        }
        if (!replies_.empty()) QTimer::singleShot(1, [this] { AnswerNext(); });
    }

    // Declaration order matters: dir_ must be built before host_, whose options use its path.
    TempDir dir_{"vostry-send"};
    FakeMessengerHost host_;
    std::vector<std::optional<std::string>> replies_;
    std::vector<std::string> rooms_;
};

TEST_F(SendServicesHostTest, GroupCollectsMembersSubgroupsAndRooms) {
    Contact("Taxpayers", "zhang@im.test/Home", "张三");
    Contact("Taxpayers\\North", "li@other.org");
    Contact("Taxpayers2", "not@im.test");
    Contact("Taxpayers", "");  // neither identity nor room: an empty entry
    Contact("Taxpayers", "", "", "room1@conference.im.test");
    Contact("Taxpayers", "", "", "room2@conference.im.test");
    Contact("", "nogroup@im.test");

    // One wait box per room, in turn; the second room's request fails.
    AnswerRooms({"<query><item jid='m1@im.test/x' nick='M1'/><item jid='m2@im.test'/></query>",
                 std::nullopt});
    EXPECT_EQ(vostry::ReceiversOfGroup("Taxpayers"),
              "\"张三\"<zhang@tax.example>; li@other.org; ; "
              "\"M1\"<m1@tax.example>;m2@tax.example;; ; ");
    EXPECT_EQ(rooms_,
              (std::vector<std::string>{"room1@conference.im.test", "room2@conference.im.test"}));
    // Both rooms were answered in order, so no request is left open.
    EXPECT_TRUE(host_.OpenChatRequests().empty());
    EXPECT_EQ(vostry::ReceiversOfGroup("Nobody"), "");
}

TEST_F(SendServicesHostTest, ServicesOpenTheirDialogWithTheMenuTarget) {
    const VostryContact zhang = Contact("Taxpayers", "zhang@im.test", "张三");
    Contact("Taxpayers\\North", "li@im.test");
    const int group = host_.Core().AddGroup("Taxpayers");
    const auto window = reinterpret_cast<intptr_t>(host_.ContactListWindow());

    std::vector<std::string> shown;
    // kind points to a string literal, and shown outlives each hook because the fixture's
    // destructor clears them. The hook returns 1 for a shown dialog.
    auto recorder = [&](const char* kind) {
        return [&shown, kind](const std::string& receivers) {
            shown.push_back(std::string(kind) + ":" + receivers);
            return 1;
        };
    };
    vostry::SetPublishDialog(vostry::PublishKind::Notice, recorder("notice"));
    vostry::SetPublishDialog(vostry::PublishKind::Hints, recorder("hints"));
    vostry::SetPublishDialog(vostry::PublishKind::Laws, recorder("laws"));

    // A contact's menu.
    EXPECT_EQ(vostry::SendNoticesService(zhang, window), 0);
    // A group's menu: the name from the host, else from the window's buffer.
    host_.SetClickedGroup(group);
    // Group id from the host: the group takes in the Taxpayers\North member, so the hint shows two
    // receivers.
    EXPECT_EQ(vostry::SendHintsService(0, window), 0);
    host_.SetClickedGroup(9999, "Taxpayers\\North");
    // The host does not know id 9999, so the name comes from the window's buffer and covers only
    // the subgroup.
    EXPECT_EQ(vostry::SendLawsService(0, window), 0);
    // No group clicked: the dialog opens empty.
    host_.SetClickedGroup(-1, "Taxpayers");
    EXPECT_EQ(vostry::SendNoticesService(0, window), 0);
    // The enterprise side publishes nothing.
    vostry::theApp().m_bBureauMode = 0;
    EXPECT_EQ(vostry::SendLawsService(zhang, window), 0);

    EXPECT_EQ(shown, (std::vector<std::string>{
                         "notice:\"张三\"<zhang@tax.example>",
                         "hints:\"张三\"<zhang@tax.example>; li@tax.example; ",
                         "laws:li@tax.example; ",
                         "notice:",
                     }));
}

TEST_F(SendServicesHostTest, RoomWithoutAnswerOrServiceGivesNothing) {
    const VostryContact room = Contact("", "", "", "room@conference.im.test");
    // The user closes the box before the protocol answers.
    QTimer::singleShot(0, [] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QDialog*>(w); box && box->isVisible()) box->reject();
    });
    EXPECT_EQ(vostry::ReceiversOfContact(room), "");
    // The request still open is answered late: nothing is left to take it.
    EXPECT_TRUE(host_.AnswerChatRequest("<query><item jid='late@im.test'/></query>"));

    // With the chat-list service removed, the room's receivers are still an empty string.
    host_.Core().DestroyService("JABBER/GetChatContactList");
    EXPECT_EQ(vostry::ReceiversOfContact(room), "");
}

}  // namespace
