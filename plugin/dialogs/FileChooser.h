// The file dialogs of the plug-in's windows behind a small interface: the Qt
// layer shows a QFileDialog, tests install a recorder that answers from a
// queue.
#pragma once

#include <deque>
#include <memory>
#include <string>
#include <vector>

class QWidget;

namespace vostry {

struct FileChooserRequest {
    std::string caption;
    // Qt's filter form, e.g. "文本文件(*.txt)"; empty: all files.
    std::string filter;
};

class IFileChooser {
public:
    virtual ~IFileChooser() = default;
    // An existing file to open (read only); empty when the user cancelled.
    virtual std::string ChooseOpenFile(QWidget* parent, const FileChooserRequest& request) = 0;
};

// The chooser that windows use: the installed one, else the Qt dialog.
IFileChooser& FileChooser();
// Installs a chooser (shared); null restores the Qt dialog.
void SetFileChooser(std::shared_ptr<IFileChooser> chooser);

// Records each request and answers from a queue (empty: cancelled).
class RecordingFileChooser : public IFileChooser {
public:
    std::string ChooseOpenFile(QWidget* parent, const FileChooserRequest& request) override;
    void QueueAnswer(std::string path) { answers_.push_back(std::move(path)); }
    const std::vector<FileChooserRequest>& Requests() const { return requests_; }

private:
    std::deque<std::string> answers_;
    std::vector<FileChooserRequest> requests_;
};

}  // namespace vostry
