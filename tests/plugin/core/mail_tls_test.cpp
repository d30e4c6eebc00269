// The mail library over a real mail system (Postfix + Dovecot) that offers
// STARTTLS (SMTP) and STLS (POP3):
// it takes TLS when offered and checks the server's certificate against the
// CA file that Ostrel.ini names, also where TLS is required.
#include <gtest/gtest.h>

#include <fstream>

#include "platform/process/process.h"
#include "plugin/core/MailBase.h"
#include "support/fixtures/temp_dir.h"
#include "support/mailserver/mail_server.h"

namespace {

using vostry::CMailData;
using vostry::CMailPop3;
using vostry::CMailSmtp;

TEST(MailTls, CertificateIsChecked) {
    test_support::MailServer server({"a@tls.test:pw-a"}, /*tls=*/true, {},
                                    test_support::MailSystem::Postfix);
    ASSERT_TRUE(server.Running()) << server.Error();
    ASSERT_NE(server.CaFile(), "");
    test_support::TempDir trusting("mail-tls-ca");
    test_support::TempDir untrusting("mail-tls-noca");
    ASSERT_TRUE(server.InstallMailLibrary(trusting.path(), server.CaFile())) << server.Error();
    // TLS required: a server that offers it still serves.
    std::ofstream(trusting.path() / "Ostrel.ini", std::ios::app) << "[tls]\nrequire=yes\n";
    ASSERT_TRUE(server.InstallMailLibrary(untrusting.path())) << server.Error();
    test_support::TempDir files("mail-tls-files");

    CMailData mail;
    mail.From = "a@tls.test";
    mail.To = "a@tls.test";
    mail.Subject = "加密";
    mail.Body = "over TLS";

    {
        // Without the certificate's CA the library refuses to go on in the
        // clear: nothing is sent, nothing is read.
        platform::process::SetProgramFolder(untrusting.path());
        CMailSmtp smtp;
        CMailPop3 pop3;
        for (vostry::CMailBase* base :
             {static_cast<vostry::CMailBase*>(&smtp), static_cast<vostry::CMailBase*>(&pop3)}) {
            base->SetServer("127.0.0.1");
            base->SetAccount("a@tls.test", "pw-a");
        }
        std::string error;
        EXPECT_EQ(smtp.Send(mail, &error), 0);
        EXPECT_NE(error.find("certificate"), std::string::npos) << error;
        std::string lastId;
        std::vector<CMailData> mails;
        EXPECT_LT(pop3.Receive(lastId, mails, files.path().string(), &error), 0);
        EXPECT_NE(error.find("certificate"), std::string::npos) << error;
    }
    {
        platform::process::SetProgramFolder(trusting.path());
        CMailSmtp smtp;
        CMailPop3 pop3;
        smtp.SetServer("127.0.0.1");
        smtp.SetAccount("a@tls.test", "pw-a");
        pop3.SetServer("127.0.0.1");
        pop3.SetAccount("a@tls.test", "pw-a");
        std::string error;
        ASSERT_NE(smtp.Send(mail, &error), 0) << error;
        ASSERT_TRUE(server.Settle());
        std::string lastId;
        std::vector<CMailData> mails;
        ASSERT_EQ(pop3.Receive(lastId, mails, files.path().string(), &error), 1) << error;
        EXPECT_EQ(mails[0].Subject, "加密");
        EXPECT_EQ(mails[0].Body, "over TLS");
    }
    platform::process::SetProgramFolder({});
}

}  // namespace
