// The program's side of the update window: its two steps on client/sync and
// its opening by the page command.
#include <QCoreApplication>
#include <QMetaObject>
#include <utility>

#include "client/app/submitOfflineData.h"
#include "client/sync/SubmitLocalData.h"
#include "client/sync/SyncConnection.h"
#include "client/sync/UpdateLocalData.h"

namespace {

// Both steps on one connection: the session cookie line that the download
// sets goes out with the upload too.
class SyncSteps : public SubmitSteps {
public:
    explicit SyncSteps(long timeoutMs) : connection_(timeoutMs) {}
    void SetProgress(platform::http::ProgressCallback progress) override {
        connection_.SetProgress(std::move(progress));
    }
    int UpdateLocalData(const std::string& registrationNo, const std::string& pageText2,
                        const std::string& sessionCookie) override {
        return datasync::UpdateLocalData(connection_, registrationNo, pageText2, sessionCookie);
    }
    int SubmitLocalData(const std::string& registrationNo) override {
        return datasync::SubmitLocalData(connection_, registrationNo);
    }

private:
    datasync::SyncConnection connection_;
};

}  // namespace

std::unique_ptr<SubmitSteps> MakeSyncSteps(long timeoutMs) {
    return std::make_unique<SyncSteps>(timeoutMs);
}

// ---- UpdateWindowOpener -----------------------------------------------------

UpdateWindowOpener::UpdateWindowOpener(QWidget* owner, SubmitWindowSettings settings)
    : owner_(owner), settings_(std::move(settings)) {}

bool UpdateWindowOpener::ShowUpdateWindow(const std::string& registrationNo,
                                          const std::string& secondText) {
    TfrmSubmitOfflineData window(owner_.data(), registrationNo, secondText,
                                 MakeSyncSteps(settings_.transferTimeoutMs), settings_);
    frmSubmitOfflineData = &window;
    const int result = window.exec();
    frmSubmitOfflineData = nullptr;
    return result == QDialog::Accepted;
}

void UpdateWindowOpener::EndProgram() {
    // Quits once the page call under way has returned.
    if (QCoreApplication* app = QCoreApplication::instance()) {
        QMetaObject::invokeMethod(app, &QCoreApplication::quit, Qt::QueuedConnection);
    }
}
