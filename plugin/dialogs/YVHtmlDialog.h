// CYVHtmlDialog: the common base of the plug-in's HTML windows. It shows one
// of the plug-in's own pages (Plugins/Vostry/Html, with the current skin) in
// the suite's browser, turns the page's "#command|argument" links and the
// clicks on the elements a window listens to into calls of its code, opens
// every other link in a window of its own without the bridge, and offers the
// operations that all windows use to change the page.
//
// Only the plug-in's own pages under Html/ reach the dialog: no server origin
// is trusted, and frames of other origins get nothing. The page talks to the
// dialog through a small script put into the top document; every event
// carries a snapshot of the page's input values, which GetInputValue answers
// from. Everything the dialog writes into the page travels as JSON-encoded
// values inside the script text, never spliced in as raw text.
//
// Host user-interface thread only.
#pragma once

#include <QDialog>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

class QEvent;

namespace platform::browser {
class WebView;
}

namespace vostry {

// Dialog templates: every HTML dialog and the web view; child panels (main
// panel, home page), which are plain widgets to be put into a host window.
inline constexpr int IDD_HTML_DIALOG = 131;
inline constexpr int IDD_CHILD_PANEL = 129;

// A link text (the part of a link after its first "#") split into command and
// argument: "cmd|arg" gives ("cmd", "arg"); with no "|", or "|" as its first
// character, the command is empty and the argument is the whole text. The
// argument keeps every later "|". Nothing is decoded or trimmed.
struct LinkCommand {
    std::string command;
    std::string argument;
};
LinkCommand SplitLinkText(const std::string& linkText);

// The paging bar that ShowPager writes: empty for one page or less, and for a
// page size of 0 or less.
std::string BuildPagerHtml(int total, int pageSize, int current);

// A text as a JSON string literal, safe to put into script text.
std::string ScriptString(const std::string& text);

// A script that sets a property of the element with the given id to a text,
// both JSON-encoded; an element the page does not have is left alone.
std::string ElementPropertyScript(const std::string& id, const char* property,
                                  const std::string& value);

class CYVHtmlDialog : public QDialog {
public:
    // Template 131, no parent, no page (the window loads its page itself).
    CYVHtmlDialog();
    CYVHtmlDialog(const std::string& pageName, QWidget* parent);
    CYVHtmlDialog(int templateId, const std::string& pageName, QWidget* parent);
    ~CYVHtmlDialog() override;

    // Creates the window: runs OnInitDialog once. Showing a window that was
    // not created yet creates it first.
    bool Create();

    // Re-queries the window's data and rebuilds the page (empty here).
    virtual void Refresh() {}

    // --- Operations on the page -------------------------------------------

    // Opens Html/<page>?skin=<skin> of the plug-in folder.
    void LoadPage(const std::string& pageName);
    // Sets the inner HTML of the element with that id.
    void PutElementHtml(const std::string& id, const std::string& html);
    void SetContentHtml(const std::string& html) { PutElementHtml("ctl_content", html); }
    // Writes the paging bar into "ctl_page" (0-based current page).
    void ShowPager(int total, int pageSize, int current);
    // Runs a script in the page; a failing script does not reach the caller.
    void ExecScript(const std::string& script);
    // The element's value as the page had it when the event in hand was sent
    // (or the last event, outside one); empty for an element without value.
    std::string GetInputValue(const std::string& id) const;
    // Sets the element's value (and the snapshot, so that a later read in the
    // same event sees it).
    void SetInputValue(const std::string& id, const std::string& text);

    // The page URL of LoadPage: file:// + plug-in folder + /Html/ + page +
    // "?skin=" + skin.
    static QUrl PageUrl(const std::string& pageName);

    bool IsPageReady() const { return m_bPageReady; }
    platform::browser::WebView* View() const { return m_pView; }

    // The link protocol, as the page's script hands a click to the dialog.
    // `href` is the link's address as the page wrote it; `resolved` the
    // absolute address the browser made of it. False when the click was not
    // interpreted (the page is not ready yet, or the window was removed).
    bool HandleLinkClick(const std::string& href, const std::string& resolved);
    // A click on an element this window listens to (false as above).
    bool HandleElementClick(const std::string& id);
    // Takes the page's input values that came with an event.
    void TakeInputSnapshot(const std::string& valuesJson);

protected:
    // Loads the page when it has a name. True.
    virtual bool OnInitDialog();
    // Called once, when the page is first complete.
    virtual void OnPageLoaded() {}
    // Every "#command|argument" link of the page comes here.
    virtual void OnLinkCommand(const std::string& command, const std::string& argument) {}
    // A click on one of the elements named by ListenToClicks.
    virtual void OnElementClick(const std::string& id) {}
    // Opens an address that is not a link for the dialog: in a new web view
    // without the bridge.
    virtual void OpenLinkWindow(const QUrl& url);

    // The ids of elements whose clicks the page sends (set before the page
    // loads).
    void ListenToClicks(std::vector<std::string> ids);

    // Enter closes the dialog only when m_bAllowOK is set.
    void accept() override;
    // Escape and the close button end the dialog (and a modal loop). A
    // modeless window that should go away then carries WA_DeleteOnClose.
    void reject() override;
    void showEvent(QShowEvent* event) override;

    std::string m_strPageName;
    bool m_bAllowOK = false;
    bool m_bPageReady = false;

private:
    void Init(int templateId);
    void InstallPageScript();
    void OnLoadFinished(bool ok);

    platform::browser::WebView* m_pView = nullptr;
    bool m_bCreated = false;
    std::vector<std::string> m_clickIds;
    std::map<std::string, std::string> m_inputValues;
};

// The skin hooks: offer one event of a window to the host service
// "Skin/Windows/Dialog" first. Non-zero when the host consumed it (the
// window's event() then returns true).
intptr_t SkinDefWindowProc(QWidget* window, QEvent* event);
// As SkinDefWindowProc on the enterprise side for a window that is not a
// child; otherwise 0 without asking the host.
intptr_t SkinDefWindowProcTopLevel(QWidget* window, QEvent* event);

}  // namespace vostry
