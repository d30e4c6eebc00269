// The write paths that the crash test kills at random moments, and what must
// hold in the database after each kill. A later write path (issue, sync merge,
// upload marks) is one more entry in Paths().
#pragma once

#include <string>
#include <vector>

class SqliteDb;

namespace crash_test {

// What a run of a path works on: the database (Printparams::LocalDatabasePath
// is set to it) and the stand-in server (its address is the registry's start
// page).
struct Context {
    std::string databasePath;
};

struct Path {
    const char* name;
    // One run of the user action; the child calls it over and over until it is
    // killed. Throws when the run cannot go on.
    void (*run)(const Context& context);
    // After a kill: empty when the path's invariants hold on `db`, else what is
    // wrong. `reference` holds the database after one complete run.
    std::string (*check)(SqliteDb& db, SqliteDb& reference);
};

const std::vector<Path>& Paths();
const Path* FindPath(const std::string& name);

}  // namespace crash_test
