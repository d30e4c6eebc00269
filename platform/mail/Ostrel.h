/* Ostrel: the mail library that the messenger plug-in loads at run time from
 * the messenger host's folder (Ostrel.so). Two entry points, SendMail and
 * RecvMail, plain C records in the native layout; every text is UTF-8 and
 * NUL-terminated. Texts that the library returns (the error text, the last
 * identifier, the slots of received mails) are allocated by the library and
 * released with FreeMailText.
 *
 * SMTP and POP3 on libcurl. An optional "Ostrel.ini" beside the library maps
 * ports, names a CA file, limits what one receive holds and how long a
 * receive or a send may take:
 *
 *   [ports]
 *   25=2525        ; the sending port the plug-in asks for -> the port used
 *   110=11110
 *   [tls]
 *   cafile=/path/to/ca.pem
 *   require=no     ; yes: refuse a server that does not offer STARTTLS/STLS
 *   [receive]
 *   maxmail=20M    ; a larger mail is skipped, never fetched (bytes, K or M)
 *   maxpoll=40M    ; one receive stops fetching once this much is held
 *   deadline=900   ; seconds one receive may take in all
 *   [send]
 *   deadline=600   ; seconds one send may take in all
 *
 * The deadlines run on the suite's clock (platform/clock); a call that
 * reaches its deadline ends with an error and is logged (platform/log). The
 * deadline and a stop request (SetMailStopCheck) hold at every wait on the
 * server, the replies to the end of the mail data and to QUIT included.
 */
#ifndef OSTREL_H
#define OSTREL_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The account block: server, port and login. The reserved cells and the flag
 * byte are passed as zero. */
typedef struct MailAccount {
    const char* server; /* host name of the mail server */
    intptr_t reserved0;
    int32_t port; /* 25 for sending, 110 for receiving */
    int32_t reserved1;
    const char* user;     /* account user name */
    const char* password; /* account password */
    uint8_t flag;
    uint8_t reserved2[3];
    int32_t reserved3;
} MailAccount;

/* Slots of a MailRecord. */
enum {
    kMailSlotMessageId = 0, /* received: the mail's unique id on the server */
    kMailSlotDate = 1,      /* received: "%Y-%m-%d %H:%M:%S", local time */
    kMailSlotFrom = 2,
    kMailSlotTo = 3,
    kMailSlotExtraAddress1 = 4,
    kMailSlotExtraAddress2 = 5,
    kMailSlotHeaders = 6, /* business header lines, carried byte-exact */
    kMailSlotSubject = 7,
    kMailSlotBody = 8,
    kMailSlotAttachments = 9, /* local paths, CRLF between paths */
    kMailSlotCount = 10
};

/* One mail: ten texts (null = empty), the layout that SendMail and RecvMail
 * have always taken. On sending the library only reads them; on receiving it
 * fills them with texts of its own. */
typedef struct MailRecord {
    char* slot[kMailSlotCount];
} MailRecord;

/* What RecvMail reports besides its result. */
typedef struct RecvResult {
    char* error;  /* error text, or null */
    char* lastId; /* the new last identifier, or null */
    intptr_t reserved;
} RecvResult;

/* Sends one mail. Returns non-zero when the server took it: 1 for every
 * receiver; kSentRefusedSome when it refused some receivers and took the mail
 * for the others, and then *error names each refused receiver, one a line
 * (LF between lines): the address, a blank and the server's reply ("552 5.2.2
 * Mailbox full"). Otherwise 0, and *error says why (with the server's reply
 * where it refused something). *error (when error is not null) receives a
 * text to free with FreeMailText. */
enum { kSentRefusedSome = 2 };
int SendMail(const MailAccount* account, const MailRecord* mail, char** error);

/* Fetches the mails after `lastId` (all of them when it is empty or no longer
 * on the server), at most `capacity`, leaving them on the server. Attached
 * files are stored in `filesFolder` as "<unique prefix>__<file name>".
 * A mail over "maxmail", or one of more than 256 attached files, is skipped
 * (none of its files stored); once "maxpoll" bytes are held the rest
 * wait for the next call (the first mail not skipped is always fetched).
 * Returns the number of records filled, 0 when nothing is new, negative on
 * failure (result->error says why). result->lastId is the identifier of the
 * last mail returned or skipped (the given one when none was); identifiers
 * are the server's unique ids, up to 70 characters. On success result->error
 * names each mail skipped, one line each, or is null. */
int RecvMail(const MailAccount* account, MailRecord* records, int capacity, const char* lastId,
             const char* filesFolder, RecvResult* result);

/* RecvMail, and beside each record filled the sender's address as the mail
 * system vouches for it: vouchedFrom[i] (an array of `capacity` texts, filled
 * like the records and freed the same way) is the From header's one address
 * when the receiving server's Return-Path agrees with it, empty when it
 * vouches for none; kMailSlotFrom is what the sender wrote. The plug-in
 * receives through this entry; RecvMail keeps its records as they were. */
int RecvMailVouched(const MailAccount* account, MailRecord* records, char** vouchedFrom,
                    int capacity, const char* lastId, const char* filesFolder, RecvResult* result);

/* Releases a text that the library returned (null is allowed). */
void FreeMailText(char* text);

/* A stop request for the calling thread's calls: while a check is set, every
 * SendMail and RecvMail on this thread calls `stopped(context)` on that same
 * thread before it starts and several times a second while it runs, also
 * while the server sends nothing, and ends with an error as soon as it
 * returns non-zero (the connection is dropped; a receive keeps nothing and
 * leaves the last identifier as it was). A stop, or the deadline, that comes
 * once the work is done (the mail taken by the server, every mail received)
 * only cuts the server's goodbye short: the call keeps its result. Null
 * clears the check. The caller keeps `context` valid while the check is
 * set. */
typedef int (*MailStopCheck)(void* context);
void SetMailStopCheck(MailStopCheck stopped, void* context);

#ifdef __cplusplus
}
#endif

#endif
