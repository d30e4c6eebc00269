// CSelectUser: the receiver chooser ("选择用户") of the publishing dialogs.
// The enterprises the user manages on the left, the chosen receivers on the
// right, buttons to move rows across and an import of mail addresses from a
// text file; its result is a receivers text (Receivers.h).
//
// CSelectUserLists holds the two lists and every rule of the chooser without
// a window; CSelectUser shows them in Qt list widgets.
#pragma once

#include <QDialog>
#include <string>
#include <vector>

#include "plugin/core/ReceiverLists.h"

class QListWidget;

namespace vostry {

class CSelectUser : public QDialog {
public:
    explicit CSelectUser(QWidget* parent);

    // The receivers text: set before DoModal, read after.
    void SetResult(const std::string& receivers) { m_strResult = receivers; }
    const std::string& GetResult() const { return m_strResult; }
    // Fills the lists and runs the dialog: QDialog::Accepted after OK;
    // Rejected when cancelled or when the enterprise list cannot be read
    // (that error is shown first), and at once, result unchanged, while
    // another chooser is still reading its list.
    int DoModal();

    // The button handlers (tests press them directly).
    bool OnInitDialog();
    void OnOK();
    void OnImport();
    void OnImportHint();
    void MoveItems(bool toChosen, bool all);

private:
    void ShowLists();

    CSelectUserLists m_lists;
    std::string m_strResult;
    QListWidget* m_pCandidates = nullptr;
    QListWidget* m_pChosen = nullptr;
};

}  // namespace vostry
