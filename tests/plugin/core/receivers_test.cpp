// Receivers over the stand-in tax service: the expansion of a receivers text,
// the tax officer of a filing, and the receiver chooser's lists.
#include "plugin/core/Receivers.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/text/text.h"
#include "plugin/core/ReceiverLists.h"
#include "sim/tax-service/tax_service.h"
#include "support/fixtures/temp_dir.h"

using namespace vostry;

namespace {

class ReceiversTest : public ::testing::Test {
protected:
    void SetUp() override { service_.Start(); }
    // The base URL is only known once the service has started, so clients are made in the test
    // bodies, after SetUp.
    CTaxServiceClient Client() { return CTaxServiceClient(service_.BaseUrl()); }

    sim::tax::Server service_{SIM_TAX_DATA};
};

TEST_F(ReceiversTest, PersonsStayAndEnterprisesBecomeTheirUsers) {
    CTaxServiceClient client = Client();
    // Person entries pass through with the blank before "<" removed. The enterprise entry expands
    // to one entry per user, named "enterprise text - user name". Blanks around entries and the
    // empty trailing entry are dropped, and every output entry ends with ";".
    EXPECT_EQ(ResolveReceivers(client, "wangli",
                               " \"赵六\"<zhao@other.example> ; 甲科技<1001>;bare@x.example;"),
              "\"赵六\"<zhao@other.example>;"
              "\"甲科技 - 张伟\"<zhangwei@corp-a.example>;"
              "\"甲科技 - 李娜\"<lina@corp-a.example>;"
              "bare@x.example;");
    // Only the one enterprise entry costs a K6 request; the person entries make none.
    EXPECT_EQ(service_.Hits("K6"), 1);

    // An empty text is every enterprise of the officer (1 + N requests).
    const std::string all =
        "\"甲科技 - 张伟\" <zhangwei@corp-a.example>;\"甲科技 - 李娜\" <lina@corp-a.example>;"
        "\"乙贸易 - 陈静\" <chenjing@corp-b.example>;";
    // An empty text gives exactly what ReceiversOfAllCorps writes, with a blank between name and
    // "<", unlike the expanded entries above.
    EXPECT_EQ(ResolveReceivers(client, "wangli", ""), all);
    EXPECT_EQ(ReceiversOfAllCorps(client, "wangli"), all);
    // One K5 request for each of the two calls above.
    EXPECT_EQ(service_.Hits("K5"), 2);
    // Five K6 requests: one from the first resolve, plus two enterprises for each of the two
    // whole-list calls.
    EXPECT_EQ(service_.Hits("K6"), 5);
    // A text of separators only is not empty, so it does not fall back to every enterprise; it
    // yields nothing.
    EXPECT_EQ(ResolveReceivers(client, "wangli", ";;"), "");
}

TEST_F(ReceiversTest, BrokenEnterprisesAddNothing) {
    CTaxServiceClient client = Client();
    // Ids that are not all digits never reach a request.
    EXPECT_EQ(ResolveReceivers(client, "wangli", "甲<1001&par_CorpID=1002>;乙<>;丙< 1001x>"), "");
    EXPECT_EQ(service_.Hits("K6"), 0);
    // A failing enterprise is skipped; the others stay.
    service_.SetFault("K6", sim::tax::Fault::Fail, 1);
    EXPECT_EQ(ReceiversOfAllCorps(client, "wangli"),
              "\"乙贸易 - 陈静\" <chenjing@corp-b.example>;");
    service_.SetFault("K5", sim::tax::Fault::ErrorEnvelope, 1);
    // When the enterprise list itself cannot be read, the empty text resolves to nothing rather
    // than to an error.
    EXPECT_EQ(ResolveReceivers(client, "wangli", ""), "");
}

TEST_F(ReceiversTest, TheTaxOfficerIsTheUsersOfficer) {
    CTaxServiceClient client = Client();
    std::string account, name, address;
    // The officer of the user is returned as account, display name and mail address.
    ASSERT_TRUE(GetTaxOfficerAddress(client, "zhangwei", account, name, address));
    EXPECT_EQ(account, "wangli");
    EXPECT_EQ(name, "王立");
    EXPECT_EQ(address, "wangli@tax.example");
    // The messenger's login may be the mailbox: the same officer and corps.
    account.clear();
    ASSERT_TRUE(GetTaxOfficerAddress(client, "zhangwei@corp-a.example", account, name, address));
    EXPECT_EQ(account, "wangli");
    EXPECT_EQ(ReceiversOfAllCorps(client, "wangli@tax.example"),
              ReceiversOfAllCorps(client, "wangli"));
    service_.SetFault("K4", sim::tax::Fault::ErrorEnvelope, 1);
    // A refused officer lookup returns false.
    EXPECT_FALSE(GetTaxOfficerAddress(client, "zhangwei", account, name, address));

    // An officer the service names without a mail address is no receiver.
    test_support::TempDir dir("receivers-officer");
    const auto data = dir.path() / "data.json";
    // The officer of this data set has an empty email and fullEmail.
    std::ofstream(data)
        << R"({"users": [{"id": "officer", "type": 1, "name": "王立", "email": "", "fullEmail": "",
          "orgId": 1, "orgName": "局", "orgTaxOrNot": 1},
         {"id": "u1", "type": 0, "name": "张", "email": "u1", "fullEmail": "u1@corp.example",
          "orgId": 7, "orgName": "甲", "orgTaxOrNot": 0}],
         "corps": [{"id": 7, "taxNumber": "1", "longName": "甲", "shortName": "甲", "email": "",
          "phone": "", "officer": "officer", "users": ["u1"]}]})";
    sim::tax::Server bare(data);
    bare.Start();
    CTaxServiceClient bareClient(bare.BaseUrl());
    // The address is preset to show that a failed lookup leaves it untouched.
    address = "kept@x.example";
    EXPECT_FALSE(GetTaxOfficerAddress(bareClient, "u1", account, name, address));
    EXPECT_EQ(address, "kept@x.example");
}

TEST(ReceiverNames, NamesCannotAddReceivers) {
    // Names from the service that would close the name or start an entry.
    test_support::TempDir dir("receivers-names");
    const auto data = dir.path() / "data.json";
    std::ofstream(data)
        << R"({"users": [{"id": "officer", "type": 1, "name": "王立", "email": "officer",
          "fullEmail": "officer@tax.example", "orgId": 1, "orgName": "局", "orgTaxOrNot": 1},
         {"id": "u1", "type": 0, "name": "张\"<evil@x.example>;", "email": "u1",
          "fullEmail": "u1@corp.example", "orgId": 7, "orgName": "甲", "orgTaxOrNot": 0}],
         "corps": [{"id": 7, "taxNumber": "1", "longName": "甲", "shortName": "甲\";x@evil.example;<",
          "email": "", "phone": "", "officer": "officer", "users": ["u1"]}]})";
    sim::tax::Server service(data);
    service.Start();
    CTaxServiceClient client(service.BaseUrl());
    const std::string clean = "甲x@evil.example - 张evil@x.example";
    EXPECT_EQ(ReceiversOfAllCorps(client, "officer"), "\"" + clean + "\" <u1@corp.example>;");
    // The enterprise part comes from the entry's own text "甲", not from the service's short name.
    EXPECT_EQ(ResolveReceivers(client, "officer", "甲<7>"),
              "\"甲 - 张evil@x.example\"<u1@corp.example>;");

    CSelectUserLists lists;
    std::string error;
    // With an empty preset, enterprise 7 is offered under its cleaned short name.
    ASSERT_TRUE(lists.FillCandidates(client, "officer", "", error)) << error;
    ASSERT_TRUE(lists.MoveToChosen(true, {}));
    EXPECT_EQ(lists.Result(), "\"甲x@evil.example\"<7>");
    // When the name consists only of removed characters, the entry is the bare address.
    EXPECT_EQ(FormatReceiver("\";<>", "a@b"), "a@b");
}

// --- The chooser's lists ---------------------------------------------------------

TEST_F(ReceiversTest, ChooserListsKeepThePresetAndMoveRows) {
    CTaxServiceClient client = Client();
    // The preset holds an enterprise, a bare address, a named address and an empty "<>" entry.
    const std::string preset = "甲科技<1001>;bob@x.example;\"Ann\"<ann@x.example>;<>";
    CSelectUserLists lists;
    // The bare address takes its user part as text, and the empty "<>" entry is dropped.
    lists.FillChosen(preset);
    std::string error;
    // Enterprises already in the preset are left out of the candidates.
    ASSERT_TRUE(lists.FillCandidates(client, "wangli", preset, error)) << error;
    EXPECT_EQ(lists.chosen,
              (std::vector<SelectUserRow>{
                  {"甲科技", "1001"}, {"bob", "bob@x.example"}, {"Ann", "ann@x.example"}}));
    EXPECT_EQ(lists.candidates, (std::vector<SelectUserRow>{{"乙贸易", "1002"}}));

    // Moving with no selection fails, and so does moving an index past the end of the list.
    EXPECT_FALSE(lists.MoveToChosen(false, {}));
    EXPECT_FALSE(lists.MoveToChosen(false, {5}));
    // The indices are given out of order, but the rows are appended in list order: row 0 (甲科技),
    // then row 2 (Ann). Only bob is left chosen.
    ASSERT_TRUE(lists.MoveToCandidates(false, {2, 0}));
    EXPECT_EQ(lists.candidates,
              (std::vector<SelectUserRow>{
                  {"乙贸易", "1002"}, {"甲科技", "1001"}, {"Ann", "ann@x.example"}}));
    // Moving every row appends the candidates, in their order, after bob.
    ASSERT_TRUE(lists.MoveToChosen(true, {}));
    EXPECT_TRUE(lists.candidates.empty());
    // Result joins the rows with ";" and writes no trailing separator.
    EXPECT_EQ(lists.Result(),
              "\"bob\"<bob@x.example>;\"乙贸易\"<1002>;\"甲科技\"<1001>;\"Ann\"<ann@x.example>");
    // A row without text is its address alone; no rows, no text.
    lists.chosen = {{"", "x@y.example"}};
    EXPECT_EQ(lists.Result(), "x@y.example");
    lists.chosen.clear();
    EXPECT_EQ(lists.Result(), "");

    service_.SetFault("K5", sim::tax::Fault::ErrorEnvelope, 1);
    CSelectUserLists failing;
    // The service's own error message is handed back through the error text.
    EXPECT_FALSE(failing.FillCandidates(client, "wangli", "", error));
    EXPECT_EQ(error, sim::tax::kSimErrorMessage);
}

TEST(ReceiverImport, OneValidAddressPerLine) {
    test_support::TempDir dir("receivers-import");
    const auto file = dir.path() / "list.txt";
    struct Case {
        const char* what;
        std::string bytes;
        std::vector<SelectUserRow> added;
    };
    // The lines are read one at a time. Blank lines, lines without an address, enterprise ids and
    // an address without a user part are skipped. A bare address takes its user part as its text.
    const std::vector<Case> cases = {
        {"utf-8",
         "  user01@tax.example \r\n\r\n<user02@tax.example>\n\"王五\" <wang@tax.example>\n"
         "no address here\n甲科技<1001>\n@nouser\n",
         {{"user01", "user01@tax.example"},
          {"user02", "user02@tax.example"},
          {"王五", "wang@tax.example"}}},
        // Saved in the system code page: "赵六".
        {"gbk",
         "\"\xD5\xD4\xC1\xF9\" <zhao@tax.example>\r\nuser05@tax.example\r\n",
         {{"赵六", "zhao@tax.example"}, {"user05", "user05@tax.example"}}},
        // Neither as a whole: each line on its own, a line that is neither skipped.
        {"mixed",
         "\"王五\" <wang@tax.example>\n\"\xD5\xD4\xC1\xF9\" <zhao@tax.example>\n"
         "\"\xFF\" <bad@tax.example>\n",
         {{"王五", "wang@tax.example"}, {"赵六", "zhao@tax.example"}}},
    };
    for (const Case& c : cases) {
        // The file is written in binary with truncation, so each case's bytes land unchanged and
        // replace the previous case's file.
        std::ofstream(file, std::ios::binary | std::ios::trunc) << c.bytes;
        CSelectUserLists lists;
        lists.chosen = {{"已有", "old@x"}};
        // Imported rows are appended after the row already chosen.
        ASSERT_TRUE(lists.ImportFile(file.string())) << c.what;
        std::vector<SelectUserRow> expected = {{"已有", "old@x"}};
        expected.insert(expected.end(), c.added.begin(), c.added.end());
        EXPECT_EQ(lists.chosen, expected) << c.what;
    }

    CSelectUserLists lists;
    lists.chosen = {{"已有", "old@x"}};
    // A missing file fails and leaves the chosen rows as they were.
    EXPECT_FALSE(lists.ImportFile((dir.path() / "missing.txt").string()));
    EXPECT_EQ(lists.chosen.size(), 1u);
}

}  // namespace
