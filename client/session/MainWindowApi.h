// What the page commands reach of the main window. The main window implements
// it and installs itself with SetMainWindow; tests install a recorder.
#pragma once

#include <string>

class MainWindowApi {
public:
    virtual ~MainWindowApi() = default;

    // Runs a script text in the browser's current page, after the browser has
    // stopped being busy; true when the page's script engine accepted it.
    virtual bool RunPageScript(const std::string& script) = 0;

    // Sets the text of one status-bar panel (panel 3: the browser version).
    virtual void SetStatusText(int panel, const std::string& text) = 0;

    // Opens an address in the main browser: a URL, or the absolute path of a
    // local file. False when the window has no browser to open it in.
    virtual bool Navigate(const std::string& address) {
        (void)address;
        return false;
    }

    // Answers the page call under way in the main browser now, as a call that
    // gives nothing, while its command goes on (a modal window that is about
    // to send the page elsewhere lets it go first, so that the new page can
    // load behind the window). False when no call of the page waits.
    virtual bool AnswerPageCall() { return false; }

    // The printer lamp over status panel 1: shown, round, green when the
    // printer proved ready, red otherwise. A window without a lamp ignores it.
    virtual void SetPrinterLamp(bool green) { (void)green; }

    // The main window's printer test for the page (names: the page's printer
    // names separated by commas): 1 a printer proved ready (a printer queue
    // is ready, or a port printer answered); 0 nothing proved ready while
    // every setting could be read; -1 nothing proved ready and a setting was
    // unreadable. A window without printer checks answers -1.
    virtual int TestPrinters(const std::string& names) {
        (void)names;
        return -1;
    }

    // Opens the print preview of the report window (the latest one still
    // open) once the current page call has returned; false when there is none.
    virtual bool PreviewReport() { return false; }
};

// The one main window, or null while there is none.
MainWindowApi* frmMain();
// Installs (or, with null, removes) the main window; returns the previous one.
MainWindowApi* SetMainWindow(MainWindowApi* window);
