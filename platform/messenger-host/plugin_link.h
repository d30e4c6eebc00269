/* The messenger host's plug-in interface: what a plug-in library (Vostry.so)
 * and the messenger host Vostry exchange.
 *
 * A plug-in exports three functions (names undecorated, C linkage):
 *   PluginInfo* GetPluginInfo(uint32_t hostVersion);
 *   int Load(PluginLink* link);
 *   int Unload(void);
 * The host calls GetPluginInfo, then Load with its link table, fires
 * VOSTRY_EVENT_MODULES_LOADED once all modules are loaded, and calls Unload
 * before it unloads the library.
 *
 * Everything else passes through the link table: services by name, events,
 * and window messages between the host's windows and the plug-in's.
 *
 * Rules of the interface:
 * - A service takes wParam and lParam and returns a pointer-wide value. Texts
 *   are UTF-8, NUL-terminated.
 * - Records that begin with a size field carry sizeof(record) of this header
 *   there; the host refuses a record whose size field differs (the service
 *   then fails and reads nothing more of it).
 * - Texts, records and pointers the host returns stay valid until the thing
 *   they belong to is gone (a contact, a pop-up), unless a service says
 *   otherwise.
 * - The link table's functions are called on the host's user-interface
 *   thread. The host's tables are guarded, so a call from another thread does
 *   not corrupt them, but services with windows expect the UI thread.
 * - Window handles are opaque pointers (a plug-in passes its Qt widget); the
 *   host never dereferences a plug-in's handle.
 */
#ifndef FENNIMAR_MESSENGER_HOST_PLUGIN_LINK_H
#define FENNIMAR_MESSENGER_HOST_PLUGIN_LINK_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* --- Basic types ---------------------------------------------------------- */

typedef uintptr_t VostryWParam;
typedef intptr_t VostryLParam;
typedef void* VostryWindow;      /* a window handle; 0 for none */
typedef uintptr_t VostryContact; /* a contact handle; 0 is the account itself */
typedef void* VostryHandle;      /* a service, event or hook handle; 0 on failure */

typedef intptr_t (*VostryServiceProc)(VostryWParam wParam, VostryLParam lParam);
typedef int (*VostryHookProc)(VostryWParam wParam, VostryLParam lParam);
/* A window procedure: pop-up procedures of plug-ins, windows registered with
 * SetWindowProc. */
typedef intptr_t (*VostryWindowProc)(VostryWindow window, uint32_t message, VostryWParam wParam,
                                     VostryLParam lParam);

/* CallService's result for a service that does not exist. */
#define VOSTRY_SERVICE_NOTFOUND ((intptr_t)0x80000000)

/* --- The link table --------------------------------------------------------- */

typedef struct PluginLink {
    int cbSize; /* sizeof(PluginLink) */
    /* Events: a named event that hooks are attached to. */
    VostryHandle (*CreateHookableEvent)(const char* name);
    int (*DestroyHookableEvent)(VostryHandle event);
    /* Calls the hooks of the event in hook order until one returns non-zero;
     * returns that value, or 0. */
    int (*NotifyEventHooks)(VostryHandle event, VostryWParam wParam, VostryLParam lParam);
    /* Hooks a named event (the event may be created later); 0 on failure. */
    VostryHandle (*HookEvent)(const char* name, VostryHookProc hook);
    int (*UnhookEvent)(VostryHandle hook); /* 0 when unhooked */
    /* Services: one function per unique name; 0 when the name is taken. */
    VostryHandle (*CreateServiceFunction)(const char* name, VostryServiceProc service);
    int (*DestroyServiceFunction)(VostryHandle service); /* 0 when destroyed */
    /* VOSTRY_SERVICE_NOTFOUND when there is no such service. */
    intptr_t (*CallService)(const char* name, VostryWParam wParam, VostryLParam lParam);
    int (*ServiceExists)(const char* name); /* non-zero when it exists */
    /* Window messages: sends a message to a host window or to a plug-in window
     * registered with SetWindowProc and returns the procedure's result; 0 for
     * an unknown window. */
    intptr_t (*SendMessage)(VostryWindow window, uint32_t message, VostryWParam wParam,
                            VostryLParam lParam);
    /* Registers the procedure that receives the messages sent to a plug-in
     * window (a wait box receiving 1124, for instance); a null procedure
     * removes the window. Returns 0 on success, 1 for a window of the host's
     * own. */
    int (*SetWindowProc)(VostryWindow window, VostryWindowProc proc);
} PluginLink;

/* --- The plug-in's information record -------------------------------------- */

typedef struct PluginInfo {
    int cbSize; /* sizeof(PluginInfo) */
    const char* shortName;
    uint32_t version; /* 0x01000000 is 1.0.0.0 */
    const char* description;
    const char* author;
    const char* authorEmail;
    const char* copyright;
    const char* homepage;
    int flags;                 /* 0: not transient */
    int replacesDefaultModule; /* 0 */
} PluginInfo;

typedef PluginInfo* (*VostryGetPluginInfoProc)(uint32_t hostVersion);
typedef int (*VostryLoadProc)(PluginLink* link);
typedef int (*VostryUnloadProc)(void);

/* The host version passed to GetPluginInfo. */
#define VOSTRY_HOST_VERSION 0x01000000u

/* --- Events ------------------------------------------------------------------ */

/* Fired once after all modules are loaded (0, 0). */
#define VOSTRY_EVENT_MODULES_LOADED "Host/System/ModulesLoaded"

/* --- Window messages ---------------------------------------------------------- */

#define VOSTRY_WM_COMMAND 273u
/* WM_COMMAND to the contact-list window: which group was clicked. lParam
 * points to a VOSTRY_GROUP_NAME_BUFFER-byte buffer the window fills with the
 * group's name; the result is the group's id, or -1 when no group was. */
#define VOSTRY_CMD_CLICKED_GROUP 40056u
#define VOSTRY_GROUP_NAME_BUFFER 120
/* From a protocol to a wait box: wParam 0 and lParam the reply text (valid
 * during the call) end it with OK; a non-zero wParam ends it with Cancel. */
#define VOSTRY_WM_WAITDLG_RESULT 1124u
/* The host sends this to a pop-up's window procedure when the pop-up goes
 * away (closed, clicked away or timed out): the plug-in may free its pop-up
 * data now. Sent once per pop-up, as the last message. */
#define VOSTRY_WM_POPUP_FREEDATA 1536u
/* To the host's pop-up window (0, 0): the host closes the pop-up. */
#define VOSTRY_WM_POPUP_CLOSE 1537u

/* --- Account status ------------------------------------------------------------ */

/* The result of a protocol module's "<module>/GetStatus" (0, 0). */
#define VOSTRY_STATUS_OFFLINE 40071
#define VOSTRY_STATUS_ONLINE 40072
#define VOSTRY_STATUS_AWAY 40073
#define VOSTRY_STATUS_BUSY 40074
/* Protocol module names (the active account's module) are shorter than this. */
#define VOSTRY_MODULE_NAME_MAX 64

/* --- Records of the host services ----------------------------------------------- */

/* "CListFrames/AddFrame" (frame, 0): the result is the frame id (> 0), or 0. */
#define VOSTRY_FRAME_ALIGN_TOP 1
#define VOSTRY_FRAME_ALIGN_BOTTOM 2
#define VOSTRY_FRAME_ALIGN_CLIENT 4
typedef struct CListFrame {
    int cbSize; /* sizeof(CListFrame) */
    VostryWindow window;
    void* icon;
    int align;
    int height;
    int flags;
    const char* name;   /* unique; "CListFrames/RemoveFrame" (0, name) removes it */
    const char* tbName; /* title-bar name, or 0 for the name */
    int reserved;       /* not read by the host */
} CListFrame;

/* "CList/AddMainTabPage" (tab, 0): 0 on success. A null window shows the
 * window of the frame of the same name. "CList/RemoveMainTabPage" (0, name);
 * "CList/SetMainTabText" (name, text). */
typedef struct CListTabPage {
    int cbSize; /* sizeof(CListTabPage) */
    const char* name;
    VostryWindow window;
    const char* title;
    const char* tooltip;
    int flags;
} CListTabPage;

/* "CList/AddMainMenuItem" (0, item), "CList/AddContactMenuItem" (0, item),
 * "CList/AddSubGroupMenuItem" (GroupMenuParam*, item): the result is a menu
 * item handle, or 0. Choosing the item calls its service with
 *   main menu: (0, 0);
 *   contact menu: (the contact's handle, the contact-list window);
 *   group menu: (0, the contact-list window).
 * Items are ordered by position (unsigned), then by the order added. */
typedef struct CListMenuItem {
    int cbSize; /* sizeof(CListMenuItem) */
    const char* name;
    int flags;
    uint32_t position;
    void* icon;
    const char* service;
    const char* popupName;
    int popupPosition;
    uint32_t hotKey;
    const char* contactOwner; /* contact menu: only contacts of this protocol; 0 for all */
} CListMenuItem;

typedef struct GroupMenuParam {
    intptr_t wParam;
    intptr_t lParam;
} GroupMenuParam;

/* "YVPlugin/WorkPanelAddPage" (0, page): adds the window as a page of the
 * work panel, or brings the page of that name forward; 0 on success. */
typedef struct WorkPanelPage {
    int cbSize; /* sizeof(WorkPanelPage) */
    const char* name;
    int reserved;
    const char* caption;
    int flags;
    VostryWindow window;
} WorkPanelPage;

/* "Skin/Windows/Dialog" (message, 0): non-zero when the skin handled the
 * message (the result is the message's result). */
typedef struct SkinDialogMessage {
    VostryWindow window;
    uintptr_t message;
    VostryWParam wParam;
    VostryLParam lParam;
} SkinDialogMessage;

/* A fixed text field holds a NUL-terminated text whose width, counted as in
 * GBK (one for an ASCII character, two for any other), is at most the field's
 * width less one; its array has room for the UTF-8 form of any such text. */
#define VOSTRY_FIELD_SIZE(width) (2 * (width))

/* "PopUp/AddPopUpEx" (pop-up, 0): 0 when shown, -1 otherwise. The host copies
 * the texts. A click calls windowProc (pop-up window, VOSTRY_WM_COMMAND, 0,
 * 0); "PopUp/GetPluginData" (pop-up window, 0) returns pluginData; a pop-up
 * closes on VOSTRY_WM_POPUP_CLOSE or after `seconds`, and its procedure gets
 * VOSTRY_WM_POPUP_FREEDATA last. Texts are plain text. */
#define VOSTRY_POPUP_TEXT_WIDTH 2048
#define VOSTRY_POPUP_LABEL_WIDTH 16
typedef struct PopupData {
    VostryContact contact;
    void* icon;
    char title[VOSTRY_FIELD_SIZE(VOSTRY_POPUP_TEXT_WIDTH)];
    char text[VOSTRY_FIELD_SIZE(VOSTRY_POPUP_TEXT_WIDTH)];
    uint32_t colorBack; /* 0: the host's default */
    uint32_t colorText;
    VostryWindowProc windowProc;
    void* pluginData;
    int seconds;
    char label[VOSTRY_FIELD_SIZE(VOSTRY_POPUP_LABEL_WIDTH)];
} PopupData;

/* "MyDetails/CicleThroughtProtocols" (details, -2): the host shows them. */
typedef struct MyDetails {
    char userName[VOSTRY_FIELD_SIZE(64)];
    char orgId[VOSTRY_FIELD_SIZE(32)];
    char orgName[VOSTRY_FIELD_SIZE(64)];
    char taxBureauName[VOSTRY_FIELD_SIZE(64)];
    char deptName[VOSTRY_FIELD_SIZE(64)];
    int reserved; /* 0 */
} MyDetails;

/* The contact database. "DB/Contact/GetSettingStr" (contact, query): 0 when
 * found; the host then sets value->text to its own copy, which
 * "DB/Contact/FreeVariant" (0, value) releases. "DB/Contact/WriteSetting"
 * (contact, write): 0 on success. */
#define VOSTRY_DBVT_TEXT 255
typedef struct DbVariant {
    uint8_t type; /* VOSTRY_DBVT_TEXT */
    char* text;
} DbVariant;

typedef struct DbSettingQuery {
    const char* module;
    const char* setting;
    DbVariant* value;
} DbSettingQuery;

typedef struct DbSettingWrite {
    const char* module;
    const char* setting;
    DbVariant value; /* type VOSTRY_DBVT_TEXT, text */
} DbSettingWrite;

/* The profile folder: "DB/GetProfilePath" (buffer size, buffer) fills the
 * buffer (always terminated); 0 on success, 1 when it does not fit. */
#define VOSTRY_PROFILE_PATH_SIZE 260

/* Other services of the host, with their arguments:
 *   "CLUI/GetHwnd" (0, 0)                     the contact-list window
 *   "CListFrames/GetIdByName" (name, 0)       a frame's id, 0 when none
 *   "CListFrames/ClientFrame" (0, name)       makes that frame fill the list
 *   "CLUIFramesSetAlignalTop" (id, 0), "CLUIFramesSetAlignalClient" (id, 0),
 *   "CLUIFramesSetHeight" (id, height)
 *   "CList/ShowMainMenu" (0, 0)
 *   "CList/GroupClearAll" (0, 0)              drops groups no contact is in
 *   "CList/GroupGetName2" (id, 0)             a group's name, or 0
 *   "CLUI/FilterList" (text, 0)               filters the list by the text
 *   "YVPlugin/WorkPanelRemoveAll" (0, 0), "YVPlugin/SelSkin" (0, 0)
 *   "Skin/Icons/Load" (number, 0)             an icon handle
 *   "Proto/GetActiveModule" (0, 0)            the account's module name or 0
 *   "Proto/GetContactBaseProto" (contact, 0)  the contact's module name or 0
 *   "Proto/AddToContact" (contact, module)    0 on success
 *   "Proto/TryLogin" (0, 0)                   non-zero while logged in
 *   "<module>/GetStatus" (0, 0)               a VOSTRY_STATUS_ value
 *   "<module>/GetChatContactList" (room id, wait box): answers the wait box
 *       later with VOSTRY_WM_WAITDLG_RESULT; the reply is an XML text
 *       <query><item jid=".." nick=".."/>...</query>
 *   "DB/Contact/FindFirst" (0, 0), "DB/Contact/FindNext" (contact, 0): a
 *       contact handle, 0 after the last
 *   "DB/Contact/Add" (0, 0)                   a new contact's handle, 0 on failure
 *   "DB/Contact/Delete" (contact, 0)          0 on success
 *   "DB/Crypt/DecodeString" (size, text)      decodes the text in place
 *   "LangPack/TranslateString" (0, text)      the translated text
 *   "SRMsg/SendCommand" (contact, 0)          opens a message window
 * The plug-in's services that the host calls:
 *   "Proto/OnlineChanged" (0, online flag)    after each change between offline
 *                                             and any other status
 *   "YVPlugin/OnLoadCompleted" (0, 0)         when the work panel is ready
 *   "Vostry/CheckExitApp" (0, 0)              before the host exits
 */

#ifdef __cplusplus
}
#endif

#endif /* FENNIMAR_MESSENGER_HOST_PLUGIN_LINK_H */
