// The host core as a plug-in sees it through the link table: services and
// events, window messages, the contact database, the account and its status,
// and the records' sizes.
#include "platform/messenger-host/host_core.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "support/fixtures/temp_dir.h"

// C-linkage array defined in record_sizes.c by a C compiler over the same header; its entries must
// stay in the same order as the cpp array in the layout test, because entries are compared index
// by index.
extern "C" const size_t kCRecordSizes[];

namespace {

using messenger_host::HostCore;
using ::testing::ElementsAre;

// Members are initialized in declaration order, which each test relies on: dir exists before
// Make() uses it, and core exists before link is taken from it. Each test gets a fresh temporary
// profile folder.
struct HostCoreTest : ::testing::Test {
    test_support::TempDir dir{"messenger-host"};
    std::unique_ptr<HostCore> core = Make();
    PluginLink* link = core->Link();

    // Each call builds a new core over the same dir/Profile folder. Calling it again after
    // resetting the old core therefore reopens whatever the previous core saved.
    std::unique_ptr<HostCore> Make() {
        HostCore::Options options;
        options.profileDir = dir / "Profile";
        return std::make_unique<HostCore>(options);
    }
    // Goes through the link table's CallService, the same path a plug-in takes, so these calls
    // appear in the core's call log.
    intptr_t Call(const char* name, uintptr_t w = 0, intptr_t l = 0) {
        return link->CallService(name, w, l);
    }
    // A setting read the way the plug-in reads it; nullopt when not found.
    std::optional<std::string> Read(VostryContact contact, const char* module, const char* name) {
        // The variant starts typed as text with a null pointer. The service fills in text, and the
        // host owns that text until FreeVariant.
        DbVariant value{VOSTRY_DBVT_TEXT, nullptr};
        DbSettingQuery query{module, name, &value};
        // Any nonzero answer, whether for a missing setting, contact or query, reads as not found.
        if (Call("DB/Contact/GetSettingStr", contact, intptr_t(&query)) != 0) return std::nullopt;
        // A null text pointer after a successful read counts as the empty string.
        std::string text = value.text ? value.text : "";
        // Every successful read must be released through FreeVariant, and the host must null the
        // pointer so a second free cannot reach the same text.
        EXPECT_EQ(Call("DB/Contact/FreeVariant", 0, intptr_t(&value)), 0);
        EXPECT_EQ(value.text, nullptr);
        return text;
    }
    intptr_t Write(VostryContact contact, const char* module, const char* name, const char* text) {
        // The type must be VOSTRY_DBVT_TEXT; a variant with type 0 is refused, as the database
        // test shows. The const_cast is needed only because the record's field is a non-const char
        // pointer.
        DbSettingWrite write{module, name, {VOSTRY_DBVT_TEXT, const_cast<char*>(text)}};
        return Call("DB/Contact/WriteSetting", contact, intptr_t(&write));
    }
};

TEST(MessengerHostRecords, CAndCppAgreeOnEveryRecordLayout) {
    // A plug-in written in C must see the records exactly as the host does.
    const size_t cpp[] = {sizeof(PluginLink),
                          sizeof(PluginInfo),
                          sizeof(CListFrame),
                          sizeof(CListTabPage),
                          sizeof(CListMenuItem),
                          sizeof(GroupMenuParam),
                          sizeof(WorkPanelPage),
                          sizeof(SkinDialogMessage),
                          sizeof(PopupData),
                          sizeof(MyDetails),
                          sizeof(DbVariant),
                          sizeof(DbSettingQuery),
                          sizeof(DbSettingWrite),
                          offsetof(PopupData, label),
                          offsetof(PopupData, windowProc),
                          offsetof(MyDetails, reserved)};
    // On a mismatch the index i is printed, which names the record at that position in both
    // arrays.
    for (size_t i = 0; i < std::size(cpp); ++i) EXPECT_EQ(kCRecordSizes[i], cpp[i]) << i;
    // The fixed text fields keep their widths; each holds the UTF-8 of a text
    // of its width (two bytes for each unit).
    EXPECT_EQ(sizeof(PopupData::title), 2u * 2048);
    // Sixteen units give 32 bytes.
    EXPECT_EQ(sizeof(PopupData::label), 2u * 16);
    // The reserved field starts after 288 two-byte units, at byte 576.
    EXPECT_EQ(offsetof(MyDetails, reserved), 2u * 288);
}

TEST(MessengerHostRecords, CallLogDescribesOnlyRecordsOfTheRightSize) {
    // Fields are given positionally: cbSize, name, icon 0, position 2000080000 and service name.
    // Only these four show up in the description.
    CListMenuItem item{sizeof(CListMenuItem), "帮助中心", 0, 2000080000u, nullptr,
                       "Vostry/OnlineHelp",   nullptr,    0, 0,           nullptr};
    EXPECT_EQ(messenger_host::DescribeArguments("CList/AddMainMenuItem", 0, intptr_t(&item)),
              "name=\"帮助中心\" position=2000080000 icon=0 service=\"Vostry/OnlineHelp\"");
    // The size must match exactly. A record of another size is described only by its size, so none
    // of its fields are read.
    item.cbSize = 40;  // the size of another platform's record
    EXPECT_EQ(messenger_host::DescribeArguments("CList/AddMainMenuItem", 0, intptr_t(&item)),
              "bad record size 40");
    // AddFrame takes its record in wParam while AddMainMenuItem takes it in lParam. A record four
    // bytes larger is also refused, so a bigger size is not accepted as a newer version.
    CListFrame frame{sizeof(CListFrame) + 4, nullptr, nullptr, 1, 300, 35, "Vostry", nullptr, 11};
    EXPECT_EQ(messenger_host::DescribeArguments("CListFrames/AddFrame", uintptr_t(&frame), 0),
              "bad record size " + std::to_string(sizeof(CListFrame) + 4));
    EXPECT_EQ(messenger_host::DescribeArguments("CListFrames/AddFrame", 0, 0), "null record");
    // A quote or a line break in a text cannot forge a log entry's fields.
    EXPECT_EQ(messenger_host::DescribeArguments("CLUI/FilterList", uintptr_t("a\" b\nc"), 0),
              "\"a\\\" b\\x0ac\"");
}

TEST_F(HostCoreTest, ServicesAreUniqueCallableAndGoneWhenDestroyed) {
    auto* handle = link->CreateServiceFunction(
        "Test/Add", [](VostryWParam w, VostryLParam l) { return intptr_t(w) + l; });
    ASSERT_NE(handle, nullptr);
    // Registering a taken name fails with null and leaves the first service in place; the call to
    // Test/Add below still reaches the adding lambda.
    EXPECT_EQ(link->CreateServiceFunction("Test/Add",
                                          [](VostryWParam, VostryLParam) { return intptr_t(0); }),
              nullptr)
        << "a second service of the same name";
    EXPECT_TRUE(link->ServiceExists("Test/Add"));
    // 2 + 3 through the first registered lambda.
    EXPECT_EQ(Call("Test/Add", 2, 3), 5);
    // 0 for a live handle, then 1 for the same handle once it is gone.
    EXPECT_EQ(link->DestroyServiceFunction(handle), 0);
    EXPECT_EQ(link->DestroyServiceFunction(handle), 1);
    EXPECT_FALSE(link->ServiceExists("Test/Add"));
    EXPECT_EQ(Call("Test/Add", 2, 3), VOSTRY_SERVICE_NOTFOUND);
    // A null name is answered like an unknown one rather than rejected some other way.
    EXPECT_EQ(Call(nullptr), VOSTRY_SERVICE_NOTFOUND);

    // Only the two calls to Test/Add are listed, since the null-name call carries no such name.
    // The first was found with result 5; the second came after destruction and was not found.
    const auto calls = core->CallsOf("Test/Add");
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_TRUE(calls[0].found);
    EXPECT_EQ(calls[0].result, 5);
    EXPECT_FALSE(calls[1].found);
}

TEST_F(HostCoreTest, ServiceMayCallServicesAndTheLogKeepsTheOrderOfStarts) {
    // A service that calls another (as the plug-in's handlers call the host)
    // must not dead-lock; the log lists the outer call first.
    core->CreateService("Outer",
                        [this](VostryWParam, VostryLParam) { return Call("Inner", 1, 0) + 1; });
    core->CreateService("Inner", [](VostryWParam w, VostryLParam) { return intptr_t(w) * 10; });
    std::vector<std::string> observed;
    // The observer sees each call in the same order as the log: Outer before Inner, even though
    // Inner finishes first.
    core->SetCallObserver(
        [&](const messenger_host::ServiceCall& c) { observed.push_back(c.service); });
    // Clearing first makes index 0 the Outer call.
    core->ClearCalls();
    EXPECT_EQ(Call("Outer"), 11);
    const auto calls = core->Calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].service, "Outer");
    EXPECT_EQ(calls[0].result, 11);
    EXPECT_EQ(calls[1].service, "Inner");
    EXPECT_EQ(calls[1].result, 10);
    EXPECT_THAT(observed, ElementsAre("Outer", "Inner"));
}

TEST_F(HostCoreTest, CallLogStaysBoundedAndResultsLandOnTheirOwnCalls) {
    // The outer call's result arrives after the log dropped its older half.
    core->CreateService("Outer", [this](VostryWParam, VostryLParam) {
        // Inner's wParam runs over 0 to kCallLogLimit - 1. Together with the earlier Inner(7) and
        // Outer itself, that makes kCallLogLimit + 2 calls, more than the log may hold.
        for (size_t i = 0; i < HostCore::kCallLogLimit; ++i) Call("Inner", i);
        return intptr_t(-5);
    });
    core->CreateService("Inner", [](VostryWParam w, VostryLParam) { return intptr_t(w); });
    core->ClearCalls();
    // Gives the log an entry older than Outer, so trimming has something to drop ahead of it.
    Call("Inner", 7);
    Call("Outer");
    const auto calls = core->Calls();
    ASSERT_LE(calls.size(), HostCore::kCallLogLimit);
    EXPECT_EQ(calls.back().service, "Inner");
    // The newest entry is the last inner call, made with wParam kCallLogLimit - 1.
    EXPECT_EQ(calls.back().result, intptr_t(HostCore::kCallLogLimit - 1));
    // Inner returns its wParam, so every surviving entry must show result equal to wParam. Outer's
    // entry, with wParam 0 and result -5, would fail this check. It must therefore be gone by the
    // end, and its late -5 must not land on whatever entry now stands where it was.
    for (const auto& call : calls) {
        ASSERT_EQ(call.result, intptr_t(call.wParam)) << "a result written to another call";
    }
}

// Each hook writes its id into the next slot; three hooks fit in four slots.
int g_hookOrder[4];
int g_hookCount;
// The comma expression stores the id and then returns 0. HookB returns 7, the nonzero answer that
// ends the chain.
int HookA(VostryWParam, VostryLParam) { return g_hookOrder[g_hookCount++] = 1, 0; }
int HookB(VostryWParam, VostryLParam) { return g_hookOrder[g_hookCount++] = 2, 7; }
int HookC(VostryWParam, VostryLParam) { return g_hookOrder[g_hookCount++] = 3, 0; }

TEST_F(HostCoreTest, EventHooksRunInOrderUntilOneAnswersAndCanBeUnhooked) {
    g_hookCount = 0;
    // A hook may come before its event is created.
    auto* a = link->HookEvent("Test/Event", HookA);
    auto* event = link->CreateHookableEvent("Test/Event");
    auto* b = link->HookEvent("Test/Event", HookB);
    link->HookEvent("Test/Event", HookC);
    ASSERT_NE(event, nullptr);
    // HookA runs and returns 0, then HookB answers 7 and notifying stops there. HookC never runs.
    EXPECT_EQ(link->NotifyEventHooks(event, 0, 0), 7);
    EXPECT_EQ(g_hookCount, 2) << "the hook after the one that answered does not run";
    EXPECT_EQ(g_hookOrder[0], 1);
    EXPECT_EQ(g_hookOrder[1], 2);

    EXPECT_EQ(link->UnhookEvent(b), 0);
    // A second unhook of the same handle answers 1.
    EXPECT_EQ(link->UnhookEvent(b), 1);
    g_hookCount = 0;
    // With HookB gone, HookA and HookC both run and both return 0, so the notify returns 0.
    EXPECT_EQ(link->NotifyEventHooks(event, 0, 0), 0);
    EXPECT_EQ(g_hookCount, 2);
    EXPECT_EQ(link->UnhookEvent(a), 0);
    // Only HookC is still hooked.
    EXPECT_EQ(core->HookCount("Test/Event"), 1u);
    EXPECT_EQ(link->DestroyHookableEvent(event), 0);
    // Destroying the event also drops the hook still attached to it.
    EXPECT_EQ(core->HookCount("Test/Event"), 0u);
}

TEST_F(HostCoreTest, WindowMessagesReachRegisteredWindowsOnly) {
    // Static storage lets the capture-less lambda below reach these variables.
    static char window;
    static uint32_t got;
    // A message to an unregistered window is answered with 0.
    EXPECT_EQ(link->SendMessage(&window, 1124, 0, 0), 0) << "unknown window";
    ASSERT_EQ(link->SetWindowProc(
                  &window,
                  [](VostryWindow w, uint32_t m, VostryWParam wp, VostryLParam) -> intptr_t {
                      got = m;
                      // With wParam 4 the procedure answers 4 + 1 = 5, checked below.
                      return w == &window ? intptr_t(wp) + 1 : -1;
                  }),
              0);
    EXPECT_EQ(link->SendMessage(&window, 1124, 4, 0), 5);
    EXPECT_EQ(got, 1124u);
    // A null procedure unregisters the window, and later messages to it answer 0 again.
    EXPECT_EQ(link->SetWindowProc(&window, nullptr), 0);
    EXPECT_FALSE(core->HasWindow(&window));
    EXPECT_EQ(link->SendMessage(&window, 1124, 4, 0), 0);

    // A host window can be neither taken over nor removed by a plug-in.
    static char hostWindow;
    // A window registered by the host itself; its handler gets no window argument.
    core->SetWindow(&hostWindow, [](uint32_t, VostryWParam, VostryLParam) { return intptr_t(9); });
    // The plug-in's attempt to replace the handler answers 1, and so does its attempt to remove
    // it. The host handler still answers 9.
    EXPECT_EQ(link->SetWindowProc(&hostWindow, [](VostryWindow, uint32_t, VostryWParam,
                                                  VostryLParam) { return intptr_t(0); }),
              1);
    EXPECT_EQ(link->SetWindowProc(&hostWindow, nullptr), 1);
    EXPECT_EQ(link->SendMessage(&hostWindow, 273, 0, 0), 9);
}

TEST_F(HostCoreTest, ContactsAndSettingsThroughTheDatabaseServices) {
    // An empty database makes the walk start at 0.
    EXPECT_EQ(Call("DB/Contact/FindFirst"), 0) << "no contacts yet";
    // Each Add returns a new nonzero handle.
    const auto first = VostryContact(Call("DB/Contact/Add"));
    const auto second = VostryContact(Call("DB/Contact/Add"));
    ASSERT_NE(first, 0u);
    ASSERT_NE(second, first);
    EXPECT_EQ(Call("Proto/AddToContact", first, intptr_t("JABBER")), 0);
    // The answer is a pointer to the protocol's name, not a status code.
    EXPECT_EQ(reinterpret_cast<const char*>(Call("Proto/GetContactBaseProto", first)),
              std::string("JABBER"));
    EXPECT_EQ(Call("Proto/GetContactBaseProto", second), 0) << "no protocol yet";

    EXPECT_EQ(Write(first, "JABBER", "jid", "zhang@im.example"), 0);
    EXPECT_EQ(Write(first, "JABBER", "Nick", "张三"), 0);
    // After an overwrite with an empty text the setting still exists: it reads as "" rather than
    // nullopt.
    EXPECT_EQ(Write(first, "JABBER", "Nick", ""), 0) << "overwrite with an empty text";
    EXPECT_EQ(Read(first, "JABBER", "jid"), "zhang@im.example");
    EXPECT_EQ(Read(first, "JABBER", "Nick"), "");
    EXPECT_EQ(Read(first, "JABBER", "Missing"), std::nullopt);
    EXPECT_EQ(Read(second, "JABBER", "jid"), std::nullopt) << "settings are per contact";
    // Contact 999 was never added, so the write answers 1.
    EXPECT_EQ(Write(999, "JABBER", "jid", "x"), 1) << "no such contact";
    // A variant with type 0 instead of text is refused with 1.
    DbSettingWrite untyped{"JABBER", "jid", {0, const_cast<char*>("x")}};
    EXPECT_EQ(Call("DB/Contact/WriteSetting", first, intptr_t(&untyped)), 1);
    EXPECT_EQ(Call("DB/Contact/GetSettingStr", first, 0), 1) << "null query";

    // The walk visits each contact once, in the order added.
    std::vector<VostryContact> walk;
    // FindNext takes the current handle and returns 0 after the last contact, which ends the loop.
    for (auto c = VostryContact(Call("DB/Contact/FindFirst")); c;
         c = VostryContact(Call("DB/Contact/FindNext", c))) {
        walk.push_back(c);
    }
    EXPECT_THAT(walk, ElementsAre(first, second));

    // A deleted contact takes its settings along; its handle is never reused.
    EXPECT_EQ(Call("DB/Contact/Delete", first), 0);
    // A second delete of the same contact answers 1.
    EXPECT_EQ(Call("DB/Contact/Delete", first), 1);
    EXPECT_EQ(Read(first, "JABBER", "jid"), std::nullopt);
    const auto third = VostryContact(Call("DB/Contact/Add"));
    // The new handle is larger than any earlier one, so it cannot pick up the deleted contact's
    // settings.
    EXPECT_GT(third, second);
    EXPECT_EQ(Read(third, "JABBER", "jid"), std::nullopt);
}

TEST_F(HostCoreTest, ContactsOutliveTheHostInAnOwnerOnlyFile) {
    const auto contact = VostryContact(Call("DB/Contact/Add"));
    // The group name is stored as a per-contact setting under module CList.
    Write(contact, "CList", "Group", "Taxpayers");
    // SetAccount stores the account under contact 0, where the login name is read back later.
    core->SetAccount("zhangwei", "开票8888", "张伟");
    // Destroying the core must leave the data saved on disk. The link pointer is replaced because
    // the old one belonged to the destroyed core.
    core.reset();
    core = Make();
    link = core->Link();
    EXPECT_EQ(Read(contact, "CList", "Group"), "Taxpayers");
    EXPECT_EQ(Read(0, "JABBER", "LoginName"), "zhangwei");
    // The group list is rebuilt from the contacts' saved Group settings.
    EXPECT_THAT(core->Groups(), ElementsAre("Taxpayers")) << "the group list comes back too";
    struct stat info {};
    ASSERT_EQ(::stat((dir / "Profile/contacts.db").c_str(), &info), 0);
    // Only the owner may read and write the contacts file.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(HostCoreTest, PasswordIsStoredEncodedAndDecodedInPlace) {
    core->SetAccount("zhangwei", "开票8888", "张伟");
    // The password lives under contact 0, module JABBER, name Password.
    const auto stored = Read(0, "JABBER", "Password");
    ASSERT_TRUE(stored);
    EXPECT_NE(*stored, "开票8888");
    // The encoding is byte for byte, so the length stays the same.
    EXPECT_EQ(stored->size(), std::string("开票8888").size());
    std::string buffer = *stored;
    // wParam is the buffer size counting the terminating NUL, and the text is decoded where it
    // lies.
    EXPECT_EQ(Call("DB/Crypt/DecodeString", buffer.size() + 1, intptr_t(buffer.data())), 0);
    EXPECT_EQ(buffer, "开票8888");
    // The digits of the password never reach the file in plain form.
    EXPECT_EQ(test_support::ReadFile(dir / "Profile/contacts.db").find("8888"), std::string::npos);

    // Every byte but NUL survives the round trip and never encodes to NUL.
    std::string all;
    // Every byte value from 1 to 255, each once.
    for (int b = 1; b < 256; ++b) all += char(b);
    std::string encoded = messenger_host::EncodePassword(all);
    // strlen stops at the first NUL, so an equal length shows that no encoded byte is zero.
    EXPECT_EQ(std::strlen(encoded.c_str()), all.size());
    // The size passed includes the terminator, as in the DecodeString call above.
    messenger_host::DecodePasswordInPlace(encoded.data(), encoded.size() + 1);
    EXPECT_EQ(encoded, all);

    // Neither the write nor the decoding shows the password in the call log.
    Write(0, "JABBER", "Password", "secret-1");
    // Neither the account's password nor the one written just now may appear in any logged
    // argument text.
    for (const auto& call : core->Calls()) {
        EXPECT_EQ(call.arguments.find("开票"), std::string::npos) << call.service;
        EXPECT_EQ(call.arguments.find("secret-1"), std::string::npos) << call.service;
    }
}

TEST_F(HostCoreTest, StatusChangesTellThePluginAndAnswerTheStatusServices) {
    // Static so the capture-less service can append to it.
    static std::vector<intptr_t> flags;
    flags.clear();
    // The host calls this plug-in service with the new online flag in lParam.
    link->CreateServiceFunction("Proto/OnlineChanged", [](VostryWParam, VostryLParam online) {
        flags.push_back(online);
        return intptr_t(0);
    });
    EXPECT_EQ(Call("JABBER/GetStatus"), VOSTRY_STATUS_OFFLINE);
    // TryLogin answers 0 while offline and nonzero once online.
    EXPECT_EQ(Call("Proto/TryLogin"), 0);
    // The change from offline to online sends flag 1.
    core->SetStatus(VOSTRY_STATUS_ONLINE);
    core->SetStatus(VOSTRY_STATUS_AWAY);  // still online: no call
    EXPECT_EQ(Call("JABBER/GetStatus"), VOSTRY_STATUS_AWAY);
    EXPECT_NE(Call("Proto/TryLogin"), 0);
    // notifyAlways sends the flag again even though the online state did not change, giving the
    // second 1.
    core->SetStatus(VOSTRY_STATUS_AWAY, /*notifyAlways=*/true);
    // Going offline sends flag 0, which yields the sequence 1, 1, 0.
    core->SetStatus(VOSTRY_STATUS_OFFLINE);
    EXPECT_THAT(flags, ElementsAre(1, 1, 0));

    EXPECT_EQ(reinterpret_cast<const char*>(Call("Proto/GetActiveModule")), std::string("JABBER"));
    core->SetAccountActive(false);
    // Once the account is inactive there is no active module, and the answer is 0.
    EXPECT_EQ(Call("Proto/GetActiveModule"), 0);
}

TEST_F(HostCoreTest, ProfilePathFitsOrComesBackEmpty) {
    char buffer[VOSTRY_PROFILE_PATH_SIZE];
    // A buffer of VOSTRY_PROFILE_PATH_SIZE bytes takes the full path and the call answers 0.
    EXPECT_EQ(Call("DB/GetProfilePath", sizeof buffer, intptr_t(buffer)), 0);
    EXPECT_EQ(std::string(buffer), (dir / "Profile").string());
    // Pre-filled so the test can see that the buffer was emptied rather than left alone.
    char small[8] = "xxxxxxx";
    // An 8-byte buffer cannot hold the path, so the call answers 1.
    EXPECT_EQ(Call("DB/GetProfilePath", sizeof small, intptr_t(small)), 1);
    EXPECT_EQ(small[0], '\0') << "a cut path would name another folder";
}

TEST_F(HostCoreTest, TranslationsGroupsAndTheirClearing) {
    EXPECT_EQ(
        reinterpret_cast<const char*>(Call("LangPack/TranslateString", 0, intptr_t("My Contacts"))),
        std::string("我的联系人"));
    const char* other = "Other";
    // An unknown text comes back as the very same pointer; the check compares addresses, not text.
    EXPECT_EQ(Call("LangPack/TranslateString", 0, intptr_t(other)), intptr_t(other));

    const auto a = VostryContact(Call("DB/Contact/Add"));
    Write(a, "CList", "Group", "Taxpayers");
    // AddGroup returns the id that GroupGetName2 accepts.
    const int stale = core->AddGroup("Gone");
    const int kept = core->AddGroup("Taxpayers");
    EXPECT_EQ(reinterpret_cast<const char*>(Call("CList/GroupGetName2", stale)),
              std::string("Gone"));
    // After the clear, the group that no contact sits in answers 0. The group that contact a
    // belongs to keeps its name.
    EXPECT_EQ(Call("CList/GroupClearAll"), 0);
    EXPECT_EQ(Call("CList/GroupGetName2", stale), 0);
    EXPECT_EQ(reinterpret_cast<const char*>(Call("CList/GroupGetName2", kept)),
              std::string("Taxpayers"));
    // Id 0 and the never-issued id 999 both answer 0.
    EXPECT_EQ(Call("CList/GroupGetName2", 0), 0);
    EXPECT_EQ(Call("CList/GroupGetName2", 999), 0);
}

}  // namespace
