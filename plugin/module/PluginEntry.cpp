// Vostry.so: the three exports the messenger host calls, and the wiring of
// the plug-in's windows into the application object.
#include <memory>

#include "platform/http/http.h"
#include "platform/http/http_qt.h"
#include "platform/messenger-host/plugin_link.h"
#include "plugin/app/VostryApp.h"
#include "plugin/archives/ArchivesList.h"
#include "plugin/archives/ArchivesView.h"
#include "plugin/capture/ScreenCapture.h"
#include "plugin/core/MailBase.h"
#include "plugin/core/qt/DesktopOpener.h"
#include "plugin/dialogs/HomePage.h"
#include "plugin/notices/NoticeList.h"
#include "plugin/notices/NoticeNewDlg.h"
#include "plugin/notices/send/SendServices.h"
#include "plugin/notices/view/NoticeView.h"
#include "plugin/panel/MainDlg.h"
#include "plugin/softmgr/SoftManagerDlg.h"
#include "plugin/threads/TaxPopups.h"
#include "plugin/threads/TaxThreads.h"

#define VOSTRY_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

void WireParts() {
    // The tax service's requests on the host's user-interface thread (the
    // officer, enterprise and receiver look-ups) keep its windows alive.
    platform::http::InstallAntiFreeze();
    vostry::AppParts& parts = vostry::theApp().parts;
    vostry::InstallDialogParts(parts);
    vostry::InstallPanelParts(parts);
    vostry::InstallSoftmgrParts(parts);
    vostry::InstallCaptureParts(parts);
    vostry::InstallNoticeListParts(parts);
    vostry::InstallPublishParts();
    vostry::InstallArchivesViewParts(parts);
    vostry::InstallArchivesListParts(parts);
    vostry::InstallNoticeSendParts(parts);
    vostry::InstallNoticeViewParts(parts);
    // Forms, documents and attachments open with the desktop's handler.
    vostry::SetFileOpener(std::make_shared<vostry::DesktopOpener>());
}

}  // namespace

VOSTRY_EXPORT PluginInfo* GetPluginInfo(uint32_t /*hostVersion*/) {
    return vostry::GetPluginInfo();
}

VOSTRY_EXPORT int Load(PluginLink* link) {
    vostry::ResumeMailCalls();
    WireParts();
    return vostry::Load(link);
}

VOSTRY_EXPORT int Unload(void) {
    // Mail calls under way end now, whatever their server does: the poller's
    // and those of windows that send, which their windows wait for as they
    // close. The worker threads end first: nothing of theirs may reach a
    // panel or a data manager that goes now.
    vostry::StopAllMailCalls();
    vostry::ShutdownTaxWorkers();
    vostry::SetPopupClickHandler(nullptr);
    const int result = vostry::Unload();
    vostry::SetFileOpener(nullptr);
    // The anti-freeze's code goes with this module.
    platform::http::SetBlockingRunner(nullptr);
    return result;
}
