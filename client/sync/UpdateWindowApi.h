// What the page command showUpdateClientWindow reaches of the program: the
// update window, shown modally, and the program's end. The program installs
// its implementation with SetUpdateWindow; tests install a recorder.
#pragma once

#include <string>

namespace datasync {

class UpdateWindowApi {
public:
    virtual ~UpdateWindowApi() = default;

    // Shows the update window for the page's two texts (the taxpayer's
    // registration number and a second text) and waits until it closes;
    // true when it closed with OK.
    virtual bool ShowUpdateWindow(const std::string& registrationNo,
                                  const std::string& secondText) = 0;

    // Ends the program once the call under way has been handled.
    virtual void EndProgram() = 0;
};

// The installed implementation, or null while there is none.
UpdateWindowApi* UpdateWindow();
// Installs (or, with null, removes) the implementation; returns the previous one.
UpdateWindowApi* SetUpdateWindow(UpdateWindowApi* window);

}  // namespace datasync
