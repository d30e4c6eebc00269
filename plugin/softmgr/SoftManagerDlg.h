// The software manager window (the list with links to edit, delete, reorder
// and add items) and the item form it shows modally. The manager works on
// its own copy of the list and writes the file when it closes; a failed save
// is reported and the window stays open with its changes.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "plugin/core/SoftManagerFile.h"
#include "plugin/dialogs/YVHtmlDialog.h"

namespace vostry {

// WM_SOFTLIST_CHANGED: the main panel rebuilds its module list.
inline constexpr int kSoftListChangedMessage = 1031;

// The picture picker: a file path, or nullopt when cancelled. The default
// shows an open-file dialog with the picture filters.
using IconPicker = std::function<std::optional<std::string>(QWidget* parent)>;
void SetIconPicker(IconPicker picker);

class CSoftManagerItemDlg : public CYVHtmlDialog {
public:
    CSoftManagerItemDlg(const TSoftInfo& item, bool isNew, QWidget* parent);

    const TSoftInfo& Item() const { return item; }
    bool IsNew() const { return isNew; }

    void FillForm();
    // Reads the form; true (and `item` replaced) when it passed the checks,
    // else the message is shown and the form stays.
    bool CollectForm();

    TSoftInfo item;
    bool isNew = false;

protected:
    bool OnInitDialog() override;
    void OnPageLoaded() override;
    void OnElementClick(const std::string& id) override;
};

class CSoftManagerDlg : public CYVHtmlDialog {
public:
    // `listPath`: the user's SoftMgr.xml; `onSaved`: what tells the main panel
    // (by default WM_SOFTLIST_CHANGED to the parent).
    CSoftManagerDlg(const std::string& listPath, QWidget* parent);

    static constexpr int kDesignedWidth = 600;
    static constexpr int kDesignedHeight = 700;

    const std::vector<TSoftInfo>& List() const { return m_list; }
    bool Changed() const { return changed; }
    void RenderList();
    // The item form over the manager, modal: the dialog's result. Replaceable
    // for tests (the form is given, already filled in by the caller).
    std::function<int(CSoftManagerItemDlg& form)> runItemForm;
    std::function<void()> onSaved;

    void OnLinkCommand(const std::string& command, const std::string& argument) override;
    // Saves a changed list; true when the window may close.
    bool SaveOnClose();

protected:
    bool OnInitDialog() override;
    void OnPageLoaded() override;
    void reject() override;

private:
    void EditItem(int index, bool isNew);

    CSoftManagerFile m_file;
    std::vector<TSoftInfo> m_list;
    bool changed = false;
};

struct AppParts;
// Registers the manager window, the program launchers of the main panel and
// home page, and the screen capture.
void InstallSoftmgrParts(AppParts& parts);

}  // namespace vostry
