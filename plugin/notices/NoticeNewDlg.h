// The publishing dialogs of the bureau side: CHintsNewDlg (a tax hint),
// CLawsNewDlg (a law item) and CNoticeNewDlg (a notice). Each reads its
// controls into a PublishForm, runs the checks (PublishForms.h) and hands an
// owned copy of the record to a worker thread while the progress box shows;
// the worker reports back by a queued call that reaches only a live dialog.
// Closing is refused while a send runs, so a dialog outlives its worker.
//
// Host user-interface thread only.
#pragma once

#include <QDialog>
#include <QPointer>
#include <functional>
#include <memory>
#include <string>

#include "plugin/notices/PublishForms.h"
#include "plugin/threads/TaxThreads.h"

class QCheckBox;
class QComboBox;
class QDateEdit;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;

namespace vostry {

class CMyRichEditCtrl;
class CProgressDlg;

// What the dialogs use of the rest of the plug-in; tests replace parts.
struct PublishEnvironment {
    // ResolveReceivers of the current user.
    std::function<std::string(const std::string& receivers)> resolveReceivers;
    // Runs the receiver chooser over `parent` with the text; non-zero when it
    // ran (the text then holds its result).
    std::function<int(QWidget* parent, std::string& receivers)> chooseReceivers;
    // Loads a stored draft by id; false when there is none.
    std::function<bool(const std::string& id, SNoticeInfo& notice)> loadDraft;
    PublishBackend backend;
    // Whether the progress box shows while a send runs.
    bool showProgress = true;
};
// The plug-in's environment (the real parts); tests change it in place.
PublishEnvironment& PublishEnv();
void ResetPublishEnv();

class CPublishDlgBase : public QDialog {
public:
    ~CPublishDlgBase() override;

    // The preset receivers text; set before the dialog runs.
    void SetPresetReceivers(const std::string& receivers) { m_strPresetReceivers = receivers; }
    // Runs the dialog modally: QDialog::Accepted when the item was published
    // or saved.
    int DoModal();

    // Button handlers (tests press them directly).
    void OnPublish();
    void OnSaveDraft();
    void OnChooseReceivers();
    // Refused while a send runs.
    void reject() override;
    // The worker's result (WM_SENDTASK_DONE).
    void OnSendTaskDone(int result);

    bool IsSending() const { return m_bSending; }
    // Waits for a worker that runs (tests). Closing the dialog never waits:
    // a send under way goes on, and its result is dropped.
    void JoinWorker();

    QPlainTextEdit* ReceiversBox() const { return m_pReceivers; }
    QPushButton* PublishButton() const { return m_pPublish; }
    int DataType() const { return m_nType; }

    // Reads the controls into the form the send routine takes.
    virtual PublishForm ReadForm() const = 0;

protected:
    CPublishDlgBase(int dataType, QWidget* parent);

    void StartSend(bool draft);
    // Brings what the dialog's editor holds into the form before it is read
    // (the editor dialogs); may let events run.
    virtual void ReadEditorNow() {}
    void closeEvent(QCloseEvent* event) override;
    virtual std::string ReplacedDraft() const { return {}; }
    virtual void FocusTitle() {}

    int m_nType;
    std::string m_strPresetReceivers;
    QPlainTextEdit* m_pReceivers = nullptr;
    QPushButton* m_pPublish = nullptr;
    QPushButton* m_pClose = nullptr;

private:
    bool m_bSending = false;
    CWindowWorker m_worker;
    QPointer<CProgressDlg> m_pProgress;
};

class CHintsNewDlg : public CPublishDlgBase {
public:
    // The hint text's limit in bytes, counted in GBK as the hint is stored.
    static constexpr size_t kHintTextLimit = 255;

    explicit CHintsNewDlg(QWidget* parent = nullptr);
    PublishForm ReadForm() const override;

private:
    QPlainTextEdit* m_pText = nullptr;
};

// The law and notice dialogs: the editor, the file list and drafts.
class CEditorPublishDlg : public CPublishDlgBase {
public:
    // The draft being edited; set before the dialog runs.
    void SetDraftId(const std::string& id) { m_strDraftId = id; }

    // Adds a path to the file list (the list is sorted; the item keeps the
    // full path as its data).
    void AddFile(const std::string& path);
    void OnAddFile();
    void OnRemoveFile();
    // The full paths of the file list, in its order.
    std::vector<std::string> Files() const;
    // Close with confirmation (button 2).
    void OnClose();
    // Loads the draft (at the first showing).
    void LoadDraft();

    CMyRichEditCtrl* Editor() const { return m_pEditor; }
    QListWidget* FileList() const { return m_pFiles; }
    QLineEdit* TitleBox() const { return m_pTitle; }

protected:
    CEditorPublishDlg(int dataType, QWidget* parent);
    std::string ReplacedDraft() const override { return m_strDraftId; }
    void FocusTitle() override;
    void ReadEditorNow() override;
    void showEvent(QShowEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    virtual void FillFromDraft(const SNoticeInfo& draft) = 0;

    std::string m_strDraftId;
    bool m_bFirstShow = true;
    CMyRichEditCtrl* m_pEditor = nullptr;
    QListWidget* m_pFiles = nullptr;
    QLineEdit* m_pTitle = nullptr;
    QPushButton* m_pDraft = nullptr;
};

class CLawsNewDlg : public CEditorPublishDlg {
public:
    explicit CLawsNewDlg(QWidget* parent = nullptr);
    PublishForm ReadForm() const override;

protected:
    void FillFromDraft(const SNoticeInfo& draft) override;

private:
    QComboBox* m_pCategory = nullptr;
};

class CNoticeNewDlg : public CEditorPublishDlg {
public:
    explicit CNoticeNewDlg(QWidget* parent = nullptr);
    PublishForm ReadForm() const override;

    QCheckBox* ValidityCheck() const { return m_pHasValidity; }
    QDateEdit* ValidityDate() const { return m_pDate; }
    QCheckBox* ReceiptCheck() const { return m_pReceipt; }
    QLineEdit* RefNoBox() const { return m_pRefNo; }
    QLineEdit* UnitBox() const { return m_pUnit; }

protected:
    void FillFromDraft(const SNoticeInfo& draft) override;

private:
    QCheckBox* m_pHasValidity = nullptr;
    QDateEdit* m_pDate = nullptr;
    QLineEdit* m_pRefNo = nullptr;
    QLineEdit* m_pUnit = nullptr;
    QCheckBox* m_pReceipt = nullptr;
};

// The openers of the main panel, the lists and the send services: the dialog
// run modally with the receivers preset (and the draft to edit); 1 when it
// ended with OK, else 0.
int RunNoticeNewDlg(const std::string& receivers, const std::string& draftId = {},
                    QWidget* parent = nullptr);
int RunHintsNewDlg(const std::string& receivers, QWidget* parent = nullptr);
int RunLawsNewDlg(const std::string& receivers, const std::string& draftId = {},
                  QWidget* parent = nullptr);

// Registers the three dialogs with the main panel's openers and the lists.
void InstallPublishParts();

}  // namespace vostry
