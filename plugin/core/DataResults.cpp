/*
 * Wraps single calls on the tax data manager so that each failure reaches the caller through
 * SErrorInfo. The locking functions hold the manager's lock across both the call and the reading
 * of its last error text, so that other callers taking the same lock cannot replace that text in
 * between. QueryFromList maps a list window's query onto the manager's query for one data type.
 */
#include "plugin/core/DataResults.h"

#include "plugin/core/TaxDataManager.h"

namespace vostry {

bool SetDataState(CTaxDataManager& manager, int type, const std::string& id, int state,
                  bool withSubRecords, SErrorInfo& error) {
    auto lock = manager.Lock();
    if (manager.UpdateState(type, id, state, withSubRecords)) return true;
    error.Fail(manager.GetLastError());
    return false;
}

SDataQuery QueryFromList(const SListQuery& list, int type) {
    SDataQuery query;
    query.PageSize = list.pagesize;
    query.PageIndex = list.pageindex;
    query.ParentId = list.parentid;
    query.Keyword = list.keyword;
    query.Since = list.since;
    query.DataType = type;
    // State -1 asks for records in any state; the list's tag is not passed on.
    query.State = -1;
    return query;
}

bool QueryDataPage(CTaxDataManager& manager, const SDataQuery& query, std::vector<CTaxData>& rows,
                   int& total, SErrorInfo& error) {
    auto lock = manager.Lock();
    if (manager.QueryPage(query, rows, total) >= 0) return true;
    error.Fail(manager.GetLastError());
    return false;
}

int SendAndStoreData(CTaxDataManager& manager, bool draft, const CTaxData& data,
                     SErrorInfo& error) {
    std::string why;
    // The reason comes from SendAndStore's own out text, not from GetLastError, and no lock is
    // taken here.
    if (manager.SendAndStore(draft, data, &why)) return 1;
    error.Fail(why);
    return 0;
}

int CountData(CTaxDataManager& manager, const SListQuery& list, int type) {
    return manager.Count(QueryFromList(list, type));
}

bool DeleteData(CTaxDataManager& manager, bool subRecord, const std::string& id,
                SErrorInfo& error) {
    auto lock = manager.Lock();
    if (manager.Delete(subRecord, id)) return true;
    error.Fail(manager.GetLastError());
    return false;
}

bool QueryOneById(CTaxDataManager& manager, const std::string& id, const std::string& what,
                  CTaxData& out, SErrorInfo& error) {
    auto lock = manager.Lock();
    const int rows = manager.QueryById(id, out);
    if (rows == 1) return true;
    // A negative count takes the manager's error text. Any other count but 1 gives, for what
    // "submission" and id "X", the text "no submission with id X".
    error.Fail(rows < 0 ? manager.GetLastError() : "no " + what + " with id " + id);
    return false;
}

}  // namespace vostry
