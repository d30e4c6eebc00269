-- TaxData.db: the message database of one account of the messenger plug-in.
-- Dates are texts "%Y-%m-%d %H:%M:%S" (local time), so that they sort and
-- compare as texts. "receiver" is the record's To, kept for the exchange's
-- checks of who may answer a record. The count tables hold the number of rows
-- per owner, type and state, kept by triggers in the same transaction as the
-- rows, so that a list page need not count every matching row.

CREATE TABLE IF NOT EXISTS "maindata" (
  "id"          TEXT    NOT NULL,
  "user"        TEXT    NOT NULL,
  "datatype"    INTEGER NOT NULL DEFAULT 0,
  "boxtype"     INTEGER NOT NULL DEFAULT 1,
  "state"       INTEGER NOT NULL DEFAULT 0,
  "date"        TEXT    NOT NULL,
  "from"        TEXT    NOT NULL DEFAULT '',
  "subject"     TEXT    NOT NULL DEFAULT '',
  "body"        TEXT    NOT NULL DEFAULT '',
  "headers"     TEXT    NOT NULL DEFAULT '',
  "attachments" TEXT    NOT NULL DEFAULT '',
  "receiver"    TEXT    NOT NULL DEFAULT '',
  CONSTRAINT "maindata_id" UNIQUE ("id")
);
CREATE INDEX IF NOT EXISTS "maindata_owner_type_state" ON "maindata" ("user", "datatype", "state");
CREATE INDEX IF NOT EXISTS "maindata_owner_type_date" ON "maindata" ("user", "datatype", "date");
CREATE INDEX IF NOT EXISTS "maindata_owner_date" ON "maindata" ("user", "date");

CREATE TABLE IF NOT EXISTS "subdata" (
  "id"          TEXT    NOT NULL,
  "parentid"    TEXT    NOT NULL,
  "issubchild"  INTEGER NOT NULL DEFAULT 0,
  "datatype"    INTEGER NOT NULL DEFAULT 0,
  "boxtype"     INTEGER NOT NULL DEFAULT 1,
  "state"       INTEGER NOT NULL DEFAULT 0,
  "date"        TEXT    NOT NULL,
  "from"        TEXT    NOT NULL DEFAULT '',
  "subject"     TEXT    NOT NULL DEFAULT '',
  "body"        TEXT    NOT NULL DEFAULT '',
  "headers"     TEXT    NOT NULL DEFAULT '',
  "attachments" TEXT    NOT NULL DEFAULT '',
  "receiver"    TEXT    NOT NULL DEFAULT '',
  CONSTRAINT "subdata_id" UNIQUE ("id")
);
CREATE INDEX IF NOT EXISTS "subdata_parent_date" ON "subdata" ("parentid", "date");
CREATE INDEX IF NOT EXISTS "subdata_type_state_date" ON "subdata" ("datatype", "state", "date");
CREATE INDEX IF NOT EXISTS "subdata_date" ON "subdata" ("date");

CREATE TABLE IF NOT EXISTS "maindata_count" (
  "user"     TEXT    NOT NULL,
  "datatype" INTEGER NOT NULL,
  "state"    INTEGER NOT NULL,
  "n"        INTEGER NOT NULL,
  PRIMARY KEY ("user", "datatype", "state")
) WITHOUT ROWID;
CREATE TRIGGER IF NOT EXISTS "maindata_count_insert" AFTER INSERT ON "maindata" BEGIN
  INSERT INTO "maindata_count" ("user", "datatype", "state", "n")
    VALUES (NEW."user", NEW."datatype", NEW."state", 1)
    ON CONFLICT ("user", "datatype", "state") DO UPDATE SET "n" = "n" + 1;
END;
CREATE TRIGGER IF NOT EXISTS "maindata_count_delete" AFTER DELETE ON "maindata" BEGIN
  UPDATE "maindata_count" SET "n" = "n" - 1
    WHERE "user" = OLD."user" AND "datatype" = OLD."datatype" AND "state" = OLD."state";
END;
CREATE TRIGGER IF NOT EXISTS "maindata_count_update"
  AFTER UPDATE OF "user", "datatype", "state" ON "maindata" BEGIN
  UPDATE "maindata_count" SET "n" = "n" - 1
    WHERE "user" = OLD."user" AND "datatype" = OLD."datatype" AND "state" = OLD."state";
  INSERT INTO "maindata_count" ("user", "datatype", "state", "n")
    VALUES (NEW."user", NEW."datatype", NEW."state", 1)
    ON CONFLICT ("user", "datatype", "state") DO UPDATE SET "n" = "n" + 1;
END;

CREATE TABLE IF NOT EXISTS "subdata_count" (
  "datatype" INTEGER NOT NULL,
  "state"    INTEGER NOT NULL,
  "n"        INTEGER NOT NULL,
  PRIMARY KEY ("datatype", "state")
) WITHOUT ROWID;
CREATE TRIGGER IF NOT EXISTS "subdata_count_insert" AFTER INSERT ON "subdata" BEGIN
  INSERT INTO "subdata_count" ("datatype", "state", "n") VALUES (NEW."datatype", NEW."state", 1)
    ON CONFLICT ("datatype", "state") DO UPDATE SET "n" = "n" + 1;
END;
CREATE TRIGGER IF NOT EXISTS "subdata_count_delete" AFTER DELETE ON "subdata" BEGIN
  UPDATE "subdata_count" SET "n" = "n" - 1
    WHERE "datatype" = OLD."datatype" AND "state" = OLD."state";
END;
CREATE TRIGGER IF NOT EXISTS "subdata_count_update"
  AFTER UPDATE OF "datatype", "state" ON "subdata" BEGIN
  UPDATE "subdata_count" SET "n" = "n" - 1
    WHERE "datatype" = OLD."datatype" AND "state" = OLD."state";
  INSERT INTO "subdata_count" ("datatype", "state", "n") VALUES (NEW."datatype", NEW."state", 1)
    ON CONFLICT ("datatype", "state") DO UPDATE SET "n" = "n" + 1;
END;

CREATE TABLE IF NOT EXISTS "lastidlist" (
  "user"   TEXT NOT NULL,
  "lastid" TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS "lastidlist_user" ON "lastidlist" ("user");
