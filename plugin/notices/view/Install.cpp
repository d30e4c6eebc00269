// Registers the notice and law views with the module windows, and the views
// and the reading list with the list windows.
#include "plugin/app/VostryApp.h"
#include "plugin/notices/NoticeList.h"
#include "plugin/notices/view/NoticeView.h"
#include "plugin/panel/ModuleWindows.h"

namespace vostry {
namespace {

// Factory for one view class: create makes a window that deletes itself on close and sets the
// record id before Create, so the page loads that item; setRecordId points an open window at
// another item and does nothing when the window is of another class.
template <class View>
ModuleWindowFactory ViewFactory() {
    ModuleWindowFactory factory;
    factory.create = [](QWidget* parent, const ModuleWindowRequest& request) -> QWidget* {
        auto* view = new View(parent);
        view->setAttribute(Qt::WA_DeleteOnClose);
        view->SetItemId(request.recordId);
        view->Create();
        return view;
    };
    factory.setRecordId = [](QWidget* window, const std::string& id) {
        if (auto* view = dynamic_cast<View*>(window)) view->SetItemId(id);
    };
    return factory;
}

}  // namespace

void InstallNoticeViewParts(AppParts& /*parts*/) {
    SetModuleWindowFactory(window_name::kNoticeView, ViewFactory<CNoticeView>());
    SetModuleWindowFactory(window_name::kLawsView, ViewFactory<CLawsView>());
    NoticeListOpeners openers;
    // Law lists open a law view; every other list kind opens a notice view.
    openers.openView = [](QWidget*, NoticeListKind kind, const std::string& id) {
        if (kind == NoticeListKind::Laws)
            OpenLawsViewWindow(id);
        else
            OpenNoticeViewWindow(id);
    };
    openers.readingList = [](QWidget* parent, const std::string& id, int mode) {
        RunNoticeReadingList(parent, id, mode);
    };
    SetNoticeListOpeners(openers);
}

}  // namespace vostry
