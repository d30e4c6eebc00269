/*
 * Holds the process-wide file chooser. It uses an installed chooser when one is set, otherwise a
 * static Qt dialog wrapper. A recorder that answers from a FIFO queue is also provided.
 */
#include "plugin/dialogs/FileChooser.h"

#include <QFileDialog>
#include <QString>

#include "platform/ui/qt_filedialog.h"

namespace vostry {
namespace {

class QtFileChooser : public IFileChooser {
public:
    std::string ChooseOpenFile(QWidget* parent, const FileChooserRequest& request) override {
        // An empty filter becomes an all-files filter, so the dialog always has at least one
        // filter entry.
        const QString filter = request.filter.empty() ? QStringLiteral("所有文件(*)")
                                                      : QString::fromStdString(request.filter);
        const QString path = platform::ui::OpenFileName(
            parent, QString::fromStdString(request.caption), filter, QFileDialog::ReadOnly);
        return path.toStdString();
    }
};

// The function-local static avoids static initialisation order issues. The shared_ptr keeps an
// installed chooser alive until it is replaced.
std::shared_ptr<IFileChooser>& Installed() {
    static std::shared_ptr<IFileChooser> chooser;
    return chooser;
}

}  // namespace

IFileChooser& FileChooser() {
    static QtFileChooser qt;
    // After SetFileChooser(nullptr) this check fails and the Qt chooser is used again.
    if (Installed()) return *Installed();
    return qt;
}

void SetFileChooser(std::shared_ptr<IFileChooser> chooser) { Installed() = std::move(chooser); }

std::string RecordingFileChooser::ChooseOpenFile(QWidget*, const FileChooserRequest& request) {
    requests_.push_back(request);
    // The request is recorded even when the queue is empty; the empty answer then reads as a
    // cancel.
    if (answers_.empty()) return {};
    std::string path = std::move(answers_.front());
    answers_.pop_front();
    return path;
}

}  // namespace vostry
