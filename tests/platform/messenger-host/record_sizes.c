/* The records' sizes as a C compiler lays them out, for the test that the C
 * and C++ views of the header agree. */
#include <stddef.h>

#include "platform/messenger-host/plugin_link.h"

const size_t kCRecordSizes[] = {sizeof(PluginLink),
                                sizeof(PluginInfo),
                                sizeof(CListFrame),
                                sizeof(CListTabPage),
                                sizeof(CListMenuItem),
                                sizeof(GroupMenuParam),
                                sizeof(WorkPanelPage),
                                sizeof(SkinDialogMessage),
                                sizeof(PopupData),
                                sizeof(MyDetails),
                                sizeof(DbVariant),
                                sizeof(DbSettingQuery),
                                sizeof(DbSettingWrite),
                                offsetof(PopupData, label),
                                offsetof(PopupData, windowProc),
                                offsetof(MyDetails, reserved)};
