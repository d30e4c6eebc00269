/*
 * Holds the plug-in's single application object, reached through theApp(), and the pointers to the
 * main panel and home page. LoadConfig reads Setting.ini's appsetting section and
 * Config/Vostry.xml into the object's fields, fills empty deployment values from options_default,
 * and then creates the data manager, whose SMTP and POP3 clients get the mail server. ExitInstance
 * drops the data manager, and Reset also clears the settings and state fields, so a later
 * LoadConfig starts from empty.
 */
#include "plugin/app/VostryApp.h"

#include <filesystem>

#include "platform/ini/ini.h"
#include "platform/log/log.h"
#include "plugin/app/Options.h"
#include "plugin/core/VostryUtils.h"

namespace vostry {

namespace {

// A profile value read into a buffer of `bytes` bytes keeps at most bytes - 1
// (GBK) bytes, cut between characters.
std::string ReadSetting(const std::filesystem::path& ini, const char* key, const char* fallback,
                        std::size_t bytes) {
    const std::string value = platform::ini::GetString(ini, "appsetting", key, fallback);
    // With bytes 10, at most 9 bytes remain; a longer value is shortened, not rejected.
    return std::string(CutToGbkWidth(value, bytes - 1));
}

std::string OrDefault(std::string value, const char* fallback) {
    return value.empty() ? std::string(fallback) : value;
}

}  // namespace

QPointer<QWidget> g_pMainPanel;
QPointer<QWidget> g_pHomePage;

CVostryApp::CVostryApp() = default;

CVostryApp::~CVostryApp() { ExitInstance(); }

CVostryApp& theApp() {
    // A function-local static, made on first call and destroyed at program exit, when its
    // destructor runs ExitInstance.
    static CVostryApp app;
    return app;
}

bool CVostryApp::LoadConfig() {
    const std::filesystem::path config = std::filesystem::path(GetHostDir()) / "Config";
    const auto ini = config / "Setting.ini";
    // Only the exact text "1" selects the bureau mode; any other value, including a missing key,
    // gives 0.
    m_bBureauMode = ReadSetting(ini, "apptype", "0", 10) == "1" ? 1 : 0;
    m_strAppName = ReadSetting(ini, "name", "Vostry", 64);
    // An empty skin setting becomes "default".
    m_strSkin = OrDefault(ReadSetting(ini, "skin", "", 32), "default");
    m_strVersion = ReadSetting(ini, "version", "", 16);

    COptions options;
    // Load fails only when no document can be made; a missing or bad file still gives the defaults
    // below.
    if (!options.Load((config / "Vostry.xml").string())) {
        platform::log::Error("Vostry", "no options document can be made");
        return false;
    }
    // Empty: the JSON client uses its built-in base URL.
    m_strServiceUrl = options.GetString("server/bossurl", "");
    m_strMailServer = options.GetString("server/server", "");
    (void)options.GetInt("server/usessl");
    m_strServiceJid =
        OrDefault(options.GetString("tax/vemmickjid", ""), options_default::kServiceJid);
    m_strImDomain = OrDefault(options.GetString("domain/im", ""), options_default::kImDomain);
    m_strMailDomain = OrDefault(options.GetString("domain/mail", ""), options_default::kMailDomain);
    m_strHelpHost = OrDefault(options.GetString("web/help", ""), options_default::kHelpHost);
    m_strLawHost = OrDefault(options.GetString("web/law", ""), options_default::kLawHost);
    m_strMapHost = OrDefault(options.GetString("web/map", ""), options_default::kMapHost);
    m_strOrgId.clear();
    m_strMailAddress.clear();
    m_nOrgTaxFlag = 0;
    options.Close();

    // Replaces any earlier data manager; ModulesLoadedHook takes its presence as the sign that the
    // configuration is loaded.
    m_pDataManager = std::make_unique<CTaxDataManager>();
    m_pDataManager->Smtp().SetServer(m_strMailServer);
    m_pDataManager->Pop3().SetServer(m_strMailServer);
    return true;
}

void CVostryApp::ExitInstance() { m_pDataManager.reset(); }

void CVostryApp::Reset() {
    ExitInstance();
    m_strAppName.clear();
    m_bBureauMode = 0;
    m_strSkin.clear();
    m_strServiceUrl.clear();
    m_strLoginName.clear();
    m_strPassword.clear();
    m_strUserName.clear();
    m_strOrgId.clear();
    m_strOrgName.clear();
    m_strDeptName.clear();
    m_strTaxBureauName.clear();
    m_nOrgTaxFlag = 0;
    m_strMailAddress.clear();
    m_strUserDataDir.clear();
    m_strVersion.clear();
    m_OpenWindows.clear();
    m_pMainWnd = nullptr;
    m_strMailServer.clear();
    m_strImDomain.clear();
    m_strMailDomain.clear();
    m_strServiceJid.clear();
    m_strHelpHost.clear();
    m_strLawHost.clear();
    m_strMapHost.clear();
    m_hSoftManagerService = nullptr;
}

}  // namespace vostry
