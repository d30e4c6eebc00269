// The result record of the plug-in's data functions, and the three small data
// functions that the dialogs call directly. Each data function returns true
// (or 1) on success; on failure it sets the caller's SErrorInfo to code -1001
// with the data manager's last error text, which the dialogs show.
#pragma once

#include <string>
#include <vector>

#include "plugin/core/ArchiveRecords.h"

namespace vostry {

class CTaxDataManager;
class CTaxData;
struct SDataQuery;

inline constexpr int kDataError = -1001;

struct SErrorInfo {
    int Code = 0;         // 0 success, kDataError a data-layer failure
    std::string Message;  // on failure: the data manager's last error text
    int DataType = -1;    // input of PublishNotice and QueryNotices: 1, 2 or 3; -1 unset

    void Fail(const std::string& message) {
        Code = kDataError;
        Message = message;
    }
};

// The data manager's query for a list window's query: the list's page,
// parent, keyword and date fields, the given type, any state.
SDataQuery QueryFromList(const SListQuery& list, int type);
// One page of records under the manager's lock; false with `error` filled
// with the manager's error.
bool QueryDataPage(CTaxDataManager& manager, const SDataQuery& query, std::vector<CTaxData>& rows,
                   int& total, SErrorInfo& error);
// CTaxDataManager::SendAndStore (a draft is only stored); 1, or 0 with the
// reason in `error`.
int SendAndStoreData(CTaxDataManager& manager, bool draft, const CTaxData& data, SErrorInfo& error);
// CTaxDataManager::UpdateState; fills `error` on failure.
bool SetDataState(CTaxDataManager& manager, int type, const std::string& id, int state,
                  bool withSubRecords, SErrorInfo& error);
// The number of records that match the list's parent, keyword and date fields
// with the given type and any state; -1 on error.
int CountData(CTaxDataManager& manager, const SListQuery& list, int type);
// CTaxDataManager::Delete; fills `error` on failure.
bool DeleteData(CTaxDataManager& manager, bool subRecord, const std::string& id, SErrorInfo& error);
// CTaxDataManager::QueryById for one record; fills `error` with the manager's
// error, or "no <what> with id <id>" when it holds none.
bool QueryOneById(CTaxDataManager& manager, const std::string& id, const std::string& what,
                  CTaxData& out, SErrorInfo& error);

}  // namespace vostry
