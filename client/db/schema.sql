-- Fennimar's local database: the tables of offline invoicing.
--
-- The build creates the shipped database file DB/Fennimar.txt from this text,
-- and the client creates a missing database file from it (the text is embedded
-- into the database library), always in one transaction. The client itself
-- never creates, alters or drops a table or an index.
--
-- Type rules the statements of the client rely on:
--   * INTEGER: server ids and the columns that refer to them, local ids, and the
--     columns compared with number literals (flags written as numbers, states,
--     millisecond times of invoices). A server id arriving as "12" one time and
--     "012" another is stored as the same number, so its unique key still holds.
--   * TEXT: everything else, in particular the 8-digit invoice numbers (leading
--     zeros stay), codes, registration numbers and the server times that are
--     stored as received.
-- The file holds no rows when delivered: every row comes from the downloads,
-- the dictionary import or the offline commands.

-- One row per taxpayer (enterprise) known to the client.
CREATE TABLE KVB_TAXPAYER (
    TAXPAYER_ID        INTEGER NOT NULL UNIQUE,
    TAXREGISTERNO      TEXT    NOT NULL UNIQUE,
    PAYER_NUMBER       TEXT,
    TRADE              TEXT,
    ADDRESS            TEXT,
    TEL                TEXT,
    COLLECTIONWAY      TEXT,
    PIN                TEXT,
    TAXPAYER_NAME      TEXT,
    APPROVED_TURNOVER  TEXT,
    CREAT_DATE         TEXT,
    MASTERTAXMAN_ID    TEXT,
    MAINTAXBUREAU      TEXT,
    PRINT_FLAG         TEXT,
    -- A taxpayer downloaded by the login's data download may log in until the
    -- server says otherwise.
    FREEZE_STATE       INTEGER DEFAULT 0,
    ISOFFLINE          TEXT
);

-- The login users of a taxpayer.
CREATE TABLE KVB_TAXPAYER_USER (
    TAXPAYER_USER_ID   INTEGER NOT NULL UNIQUE,
    TAXPAYER_ID        INTEGER,
    NAME               TEXT,
    PASSWORD           TEXT,
    PIN                TEXT,
    STATE              TEXT,
    CREATE_DATE        TEXT,
    UPDATE_DATE        TEXT,
    EMAIL              TEXT,
    LOGINNAME          TEXT,
    TEL                TEXT,
    REMARK             TEXT,
    DELETE_TYPE        TEXT,
    IS_ADMIN           TEXT,
    INVOICE_CODE       TEXT,
    INVOICE_NO         TEXT,
    IS_MAKE_OUT_FORMAL TEXT,
    CLIENTID           TEXT
);
CREATE INDEX KVB_TAXPAYER_USER_LOGIN ON KVB_TAXPAYER_USER (TAXPAYER_ID, LOGINNAME);

-- The taxpayer's client terminals (invoicing points).
CREATE TABLE KVB_TAXPAYER_CLIENT (
    ID                 INTEGER NOT NULL UNIQUE,
    NO                 INTEGER,
    CLIENTNAME         TEXT,
    DUTYMAN            TEXT,
    PHONE              TEXT,
    INVOICE_CODE       TEXT,
    INVOICE_NO         TEXT,
    CREATETIME         TEXT,
    UPDATETIME         TEXT,
    IFDELETE           TEXT,
    TAXPAYERID         INTEGER,
    CLIENTTYPE         TEXT,
    -- The terminal list offers terminals in state 4 only; a terminal downloaded
    -- without a state is usable.
    STATE              INTEGER DEFAULT 4
);
CREATE INDEX KVB_TAXPAYER_CLIENT_TAXPAYER ON KVB_TAXPAYER_CLIENT (TAXPAYERID);

-- Invoicing limits per taxpayer, invoice type and trade.
CREATE TABLE KVB_TAXPAYER_AMOUNT (
    AMOUNT_ID          INTEGER NOT NULL UNIQUE,
    TAXPAYER_ID        INTEGER,
    MONTH_TO_DATE_SUM  NUMERIC,
    LAST_INVOICEDATE   INTEGER,
    INVOICE_AMOUNT     TEXT,
    INVOICE_AMOUNT_BY  TEXT,
    CREATE_DATE        TEXT,
    MASTERTAXMAN_ID    TEXT,
    INVOICE_TYPE       TEXT,
    UNITS              TEXT,
    TRADE              TEXT,
    IS_AMOUNT          TEXT,
    IS_AMOUNT_BY       TEXT
);
CREATE INDEX KVB_TAXPAYER_AMOUNT_TRADE ON KVB_TAXPAYER_AMOUNT (TAXPAYER_ID, INVOICE_TYPE, TRADE);

-- Tax offices.
CREATE TABLE KVB_DUTYORGAN (
    DUTYORGAN_ID        INTEGER NOT NULL UNIQUE,
    DUTYORGAN_CODE      TEXT,
    DUTYORGAN_NAME      TEXT,
    DUTYORGAN_EASY_NAME TEXT,
    DUTYORGAN_UPCODE    TEXT,
    AREACODE            TEXT,
    SEQ                 TEXT,
    DUTYORGAN_LEVEL     TEXT,
    ISENABLE            TEXT,
    REMARK              TEXT
);
CREATE INDEX KVB_DUTYORGAN_CODE ON KVB_DUTYORGAN (DUTYORGAN_CODE);

-- The code dictionary (names of trades), replaced whole by the dictionary import.
CREATE TABLE KVB_DICTIONARY (
    DICTIONARY_ID        TEXT,
    PARENT_DICTIONARY_ID TEXT,
    CODE                 TEXT,
    NAME                 TEXT,
    DESCRIPTION          TEXT,
    STATUS               TEXT,
    ISENABLE             TEXT,
    OPERATOR             TEXT,
    CREATEDATE           TEXT,
    UPDATEDATE           TEXT,
    REMARK               TEXT
);
CREATE INDEX KVB_DICTIONARY_CODE ON KVB_DICTIONARY (CODE);

-- Invoice rolls issued to the taxpayer.
CREATE TABLE KVB_INVOICE_REGISTER (
    INVOICE_REGISTER_ID INTEGER NOT NULL UNIQUE,
    STARTNO             TEXT,
    ENDNO               TEXT,
    CREATEDATE          TEXT,
    TAXPAYER_ID         INTEGER,
    INVOICE_CODE        TEXT,
    INVOICE_NAME        TEXT,
    INVOICETYPE         TEXT,
    IFUSED              TEXT,
    TAX_ITEM            TEXT
);
CREATE INDEX KVB_INVOICE_REGISTER_CODE ON KVB_INVOICE_REGISTER (INVOICE_CODE);
CREATE INDEX KVB_INVOICE_REGISTER_TAXPAYER ON KVB_INVOICE_REGISTER (TAXPAYER_ID);

-- Number ranges handed to a client terminal.
CREATE TABLE KVB_INVOICE_CLIENT (
    ID                 INTEGER NOT NULL UNIQUE,
    INVOICE_CODE       TEXT,
    STARTNO            TEXT,
    ENDNO              TEXT,
    CLIENTID           INTEGER,
    TAXPAYER_ID        INTEGER,
    CREATETIME         TEXT,
    NUM                TEXT,
    IFUSED             TEXT,
    INVOICE_REGISTERID TEXT
);
CREATE INDEX KVB_INVOICE_CLIENT_TERMINAL ON KVB_INVOICE_CLIENT (CLIENTID, INVOICE_CODE);
-- Also the download's lookup of the range that a cancel ends.
CREATE INDEX KVB_INVOICE_CLIENT_TAXPAYER ON KVB_INVOICE_CLIENT (TAXPAYER_ID, INVOICE_CODE, ENDNO);

-- Blank invoice ranges cancelled without being issued.
CREATE TABLE KVB_INVOICE_CANCEL (
    CANCLE_ID          INTEGER PRIMARY KEY,
    START_NO           TEXT,
    END_NO             TEXT,
    INVOICE_CODE       TEXT,
    CANCEL_AMOUNT      TEXT,
    TAXPAYER_ID        INTEGER,
    CANCEL_DATE        TEXT,
    CLIENT_ID          INTEGER,
    -- "1" on the rows that the download of the server's data brought; local
    -- blank cancels leave it NULL. The download asks for the cancels newer
    -- than the newest of these rows only.
    FROM_SERVER        TEXT
);
-- Also the download's test for a cancel that is held already.
CREATE INDEX KVB_INVOICE_CANCEL_CODE
    ON KVB_INVOICE_CANCEL (TAXPAYER_ID, INVOICE_CODE, START_NO, END_NO);

-- Invoices issued offline; never deleted.
CREATE TABLE KVB_INVOICE_MAIN (
    INVOICE_ID           INTEGER PRIMARY KEY,
    INVOICE_NO           TEXT,
    INVOICE_CODE         TEXT,
    INVOICE_QUERY_CODE   TEXT,
    INVOICE_RANDOM_CODE  TEXT,
    INVOICE_SIGN_CODE    TEXT,
    IS_SIGN              INTEGER,
    INVOICE_START_DATE   INTEGER,
    TAXPAYER_ID          INTEGER,
    INVOICE_STATE        INTEGER,
    PAYEE                TEXT,
    TEL                  TEXT,
    TAXREGISTERNO        TEXT,
    TAX_NO               TEXT,
    PAYER                TEXT,
    PAYER_MOBILE         TEXT,
    SMALL_SUM            TEXT,
    TAX_ITEM             TEXT,
    OPERATOR             TEXT,
    TAX_CODE             TEXT,
    TAX_NAME             TEXT,
    CLIENTID             INTEGER,
    ISLOCAL              TEXT,
    INVOICE_CHANNEL      TEXT,
    IS_ONLINE            TEXT,
    PAYER_TYPE           TEXT,
    PAYER_TAXREGISTERNO  TEXT,
    INVOICE_NAME_CODE    TEXT,
    INVOICE_PROJECT_CODE TEXT,
    IS_SELF              TEXT,
    ISUPLOADED           INTEGER DEFAULT 0,
    INVALID_DATE         INTEGER,
    UNIQUE (INVOICE_CODE, INVOICE_NO)
);
CREATE INDEX KVB_INVOICE_MAIN_LIST ON KVB_INVOICE_MAIN (TAXPAYER_ID, INVOICE_START_DATE);
CREATE INDEX KVB_INVOICE_MAIN_UPLOAD ON KVB_INVOICE_MAIN (ISUPLOADED);

-- Item lines of an invoice.
CREATE TABLE KVB_INVOICE_ITEM (
    INVOICE_ITEM_ID    INTEGER PRIMARY KEY,
    PRICE              TEXT,
    AMOUNT             TEXT,
    SUM                TEXT,
    ITEM_NAME          TEXT,
    INVOICE_ID         INTEGER
);
CREATE INDEX KVB_INVOICE_ITEM_INVOICE ON KVB_INVOICE_ITEM (INVOICE_ID);

-- Extra fields of the invoice kinds that have them; one row per invoice.
CREATE TABLE KVB_INVOICE_EXTEND (
    INVOICE_EXTEND_ID       INTEGER PRIMARY KEY,
    INVOICE_ID              INTEGER UNIQUE,
    PROJECT_NAME            TEXT,
    PROJECT_NO              TEXT,
    ROOM_NO                 TEXT,
    BUILDING_AREA           TEXT,
    PRICE                   TEXT,
    FUNDS_PROPERTY          TEXT,
    TAX_RATE                TEXT,
    TAX_AMT                 TEXT,
    TAX_EVIDENCE_NO         TEXT,
    IS_CHIEF_CONTRACT       TEXT,
    IS_BRANCH_CONTRACT      TEXT,
    PROJECT_ACCOUNTS        TEXT,
    PROXY_ARREST_TAX_AMT    TEXT,
    PROXY_INVOICE_APPLY_NO  TEXT,
    COVERAGE                TEXT,
    POLICY_NO               TEXT,
    END_NO                  TEXT,
    PREMIUM_AMOUNT          TEXT,
    VESSEL_TAX              TEXT,
    OVERDUE_FINE            TEXT,
    RE_CHECK                TEXT,
    CAUSE_OF_PAYMENT        TEXT,
    ADDRESS                 TEXT,
    BANK                    TEXT,
    VESSEL                  TEXT,
    DATE_ARRIVAL            TEXT,
    BANK_ACCOUNT            TEXT,
    ORIGIN                  TEXT,
    LOAD_PORT               TEXT,
    DIS_PORT                TEXT,
    DESTINATION             TEXT,
    BL_NO                   TEXT,
    DATE_SAILED             TEXT,
    BUSINESS_LICENSE_NO     TEXT,
    CONSIGNEE_NAME          TEXT,
    CONSIGNEE_TAXREGISTERNO TEXT,
    REMARKS                 TEXT,
    ISSUED_BY               TEXT
);
