// The messenger's contact database: contacts with their protocol, and text
// settings per contact, module and name, in one SQLite file.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <stdexcept>

#include "platform/log/log.h"
#include "platform/messenger-host/host_core.h"

namespace messenger_host {

namespace {

// settings has one row per (contact, module, name), so a second write to the same three replaces
// the value. Nothing ties settings.contact to contacts. AUTOINCREMENT keeps SQLite from handing
// out the id of a removed contact again.
constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS contacts ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT, protocol TEXT);"
    "CREATE TABLE IF NOT EXISTS settings ("
    " contact INTEGER NOT NULL, module TEXT NOT NULL, name TEXT NOT NULL, value TEXT NOT NULL,"
    " PRIMARY KEY (contact, module, name));";

// A prepared statement, finalised at the end of the scope.
class Statement {
public:
    // When prepare fails, the statement stays null: Bind does nothing, Step returns SQLITE_ERROR,
    // and the bool test is false.
    Statement(sqlite3* db, const char* sql) {
        if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) {
            platform::log::Error("messenger-host", std::string("contacts: ") + sqlite3_errmsg(db));
            stmt_ = nullptr;
        }
    }
    // sqlite3_finalize on a null statement does nothing, so a failed prepare needs no special
    // case.
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    explicit operator bool() const { return stmt_ != nullptr; }
    Statement& Bind(int index, int64_t value) {
        if (stmt_) sqlite3_bind_int64(stmt_, index, value);
        return *this;
    }
    Statement& Bind(int index, std::string_view text) {
        // SQLITE_TRANSIENT makes SQLite copy the text, because the view may not outlive the
        // statement. The length is passed, so the text need not end in a null byte.
        if (stmt_) sqlite3_bind_text(stmt_, index, text.data(), int(text.size()), SQLITE_TRANSIENT);
        return *this;
    }
    // SQLITE_ROW, SQLITE_DONE or an error.
    int Step() { return stmt_ ? sqlite3_step(stmt_) : SQLITE_ERROR; }
    // The column readers are valid only after Step returned SQLITE_ROW. Text returns an empty
    // string for SQL NULL.
    int64_t Int(int column) { return sqlite3_column_int64(stmt_, column); }
    bool IsNull(int column) { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }
    std::string Text(int column) {
        const auto* text = sqlite3_column_text(stmt_, column);
        return text ? std::string(reinterpret_cast<const char*>(text),
                                  size_t(sqlite3_column_bytes(stmt_, column)))
                    : std::string();
    }

private:
    sqlite3_stmt* stmt_ = nullptr;
};

}  // namespace

struct ContactDb::Impl {
    sqlite3* db = nullptr;
    // One connection for all callers: a statement and the row id or change
    // count it leaves belong together.
    std::recursive_mutex mutex;

    // Counts a finished step or a returned row as success; any other result is logged with the
    // connection's error message.
    bool Done(Statement& statement) {
        const int rc = statement.Step();
        if (rc == SQLITE_DONE || rc == SQLITE_ROW) return true;
        platform::log::Error("messenger-host", std::string("contacts: ") + sqlite3_errmsg(db));
        return false;
    }
};

// The file is opened first with mode 0600, which applies only if open creates it; fchmod then
// brings an existing file to 0600 as well. SQLite is opened without SQLITE_OPEN_CREATE, so it uses
// the file made here. Every failure throws std::runtime_error and leaves no open connection
// behind.
ContactDb::ContactDb(const std::filesystem::path& file) : impl_(std::make_unique<Impl>()) {
    // The file holds the account's (encoded) password: owner-only from the start.
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) throw std::runtime_error("cannot create the contact database " + file.string());
    ::fchmod(fd, 0600);
    ::close(fd);
    if (sqlite3_open_v2(file.c_str(), &impl_->db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        // sqlite3_open_v2 leaves the handle null only when it could not allocate one.
        const std::string why = impl_->db ? sqlite3_errmsg(impl_->db) : "out of memory";
        sqlite3_close(impl_->db);
        throw std::runtime_error("cannot open the contact database: " + why);
    }
    // Waits up to 2000 ms for another connection's lock before a statement fails with busy.
    sqlite3_busy_timeout(impl_->db, 2000);
    char* error = nullptr;
    // IF NOT EXISTS lets an existing file keep its tables and data.
    if (sqlite3_exec(impl_->db, kSchema, nullptr, nullptr, &error) != SQLITE_OK) {
        const std::string why = error ? error : "unknown";
        sqlite3_free(error);
        sqlite3_close(impl_->db);
        throw std::runtime_error("cannot create the contact tables: " + why);
    }
}

ContactDb::~ContactDb() { sqlite3_close(impl_->db); }

// An empty protocol is not bound, so the column stays NULL and Protocol later returns nullopt.
// Returns 0 on failure. The last insert row id is read while the lock is still held, so no other
// insert can come in between.
VostryContact ContactDb::Add(std::string_view protocol) {
    std::lock_guard lock(impl_->mutex);
    Statement insert(impl_->db, "INSERT INTO contacts (protocol) VALUES (?)");
    if (protocol.empty()) {
        if (!insert || !impl_->Done(insert)) return 0;
    } else if (!impl_->Done(insert.Bind(1, protocol))) {
        return 0;
    }
    return VostryContact(sqlite3_last_insert_rowid(impl_->db));
}

// Contact 0 and unknown ids are refused. The settings and the contact row are deleted in one
// transaction, which is rolled back if either delete fails.
bool ContactDb::Remove(VostryContact contact) {
    std::lock_guard lock(impl_->mutex);
    if (contact == 0 || !Exists(contact)) return false;
    sqlite3_exec(impl_->db, "BEGIN", nullptr, nullptr, nullptr);
    Statement settings(impl_->db, "DELETE FROM settings WHERE contact = ?");
    Statement row(impl_->db, "DELETE FROM contacts WHERE id = ?");
    const bool ok = impl_->Done(settings.Bind(1, int64_t(contact))) &&
                    impl_->Done(row.Bind(1, int64_t(contact)));
    sqlite3_exec(impl_->db, ok ? "COMMIT" : "ROLLBACK", nullptr, nullptr, nullptr);
    return ok;
}

bool ContactDb::Exists(VostryContact contact) const {
    std::lock_guard lock(impl_->mutex);
    Statement query(impl_->db, "SELECT 1 FROM contacts WHERE id = ?");
    return query.Bind(1, int64_t(contact)).Step() == SQLITE_ROW;
}

std::vector<VostryContact> ContactDb::All() const {
    std::lock_guard lock(impl_->mutex);
    std::vector<VostryContact> all;
    Statement query(impl_->db, "SELECT id FROM contacts ORDER BY id");
    while (query.Step() == SQLITE_ROW) all.push_back(VostryContact(query.Int(0)));
    return all;
}

// Returns the smallest id above contact, or 0 after the last one; Next(0) gives the first contact.
VostryContact ContactDb::Next(VostryContact contact) const {
    std::lock_guard lock(impl_->mutex);
    Statement query(impl_->db, "SELECT id FROM contacts WHERE id > ? ORDER BY id LIMIT 1");
    return query.Bind(1, int64_t(contact)).Step() == SQLITE_ROW ? VostryContact(query.Int(0)) : 0;
}

// nullopt both for an unknown contact and for one stored without a protocol.
std::optional<std::string> ContactDb::Protocol(VostryContact contact) const {
    std::lock_guard lock(impl_->mutex);
    Statement query(impl_->db, "SELECT protocol FROM contacts WHERE id = ?");
    if (query.Bind(1, int64_t(contact)).Step() != SQLITE_ROW || query.IsNull(0)) {
        return std::nullopt;
    }
    return query.Text(0);
}

bool ContactDb::SetProtocol(VostryContact contact, std::string_view protocol) {
    std::lock_guard lock(impl_->mutex);
    if (!Exists(contact)) return false;
    Statement update(impl_->db, "UPDATE contacts SET protocol = ? WHERE id = ?");
    return impl_->Done(update.Bind(1, protocol).Bind(2, int64_t(contact)));
}

// nullopt when no such setting is stored; the contact itself is not checked here.
std::optional<std::string> ContactDb::Setting(VostryContact contact, std::string_view module,
                                              std::string_view name) const {
    std::lock_guard lock(impl_->mutex);
    Statement query(impl_->db,
                    "SELECT value FROM settings WHERE contact = ? AND module = ? AND name = ?");
    if (query.Bind(1, int64_t(contact)).Bind(2, module).Bind(3, name).Step() != SQLITE_ROW) {
        return std::nullopt;
    }
    return query.Text(0);
}

// Inserts the value or replaces the stored one. Contact 0 is accepted without a contacts row; any
// other id must exist.
bool ContactDb::SetSetting(VostryContact contact, std::string_view module, std::string_view name,
                           std::string_view value) {
    std::lock_guard lock(impl_->mutex);
    if (contact != 0 && !Exists(contact)) return false;
    Statement upsert(impl_->db,
                     "INSERT INTO settings (contact, module, name, value) VALUES (?, ?, ?, ?)"
                     " ON CONFLICT (contact, module, name) DO UPDATE SET value = excluded.value");
    return impl_->Done(
        upsert.Bind(1, int64_t(contact)).Bind(2, module).Bind(3, name).Bind(4, value));
}

}  // namespace messenger_host
