// The write paths that the crash test kills at random moments: one row each,
// with what the child does between kills (its set-up, one round of the user
// action, when it says it is under way) and what the parent sets up for it
// and checks in the database after each kill. A later write path is one more
// row of Paths().
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace crash_test {

// What a path works on: the database, and for the paths that send or receive
// mail the messenger host's folder with its mail library. The paths of the
// local database find the stand-in server through the registry.
struct Context {
    std::string databasePath;
    std::string hostFolder;  // empty when the path needs none
};

// When the child says it is under way: at once, or after one whole round
// (where the first round pays for a slow start that could outlast the
// longest delay, such as loading the mail library under a loaded sanitizer
// build), so that kills also fall after rounds of the child's own.
enum class Ready { BeforeFirstRound, AfterFirstRound };

// A test's kills: how many, the longest wait before each, and the seed that
// draws the waits.
struct Schedule {
    int kills;
    int maxDelayUs;
    unsigned seed;
};

// One round of the user action in the child; throws when it cannot go on.
using Round = std::function<void()>;

// The parent's side of one test of a path: what it set up for the child (the
// database, a stand-in server, the mail library), kept while the test runs,
// and the checks.
class Watch {
public:
    virtual ~Watch() = default;
    // After a kill: empty when the path's invariants hold in the database,
    // else what is wrong. Throws when the database cannot be read.
    virtual std::string AfterKill() = 0;
    // After the last kill: empty when the kills as a whole showed what they
    // must, else what they did not.
    virtual std::string AtEnd() { return {}; }
    // More words for the test's report line.
    virtual std::string Summary() const { return {}; }

    Context context;  // what the child works on
};

struct Path {
    // The test's names, as GoogleTest and CTest list them.
    std::string suite;
    std::string test;
    // The child's name of the path: crash_child <name> <database> [<host folder>].
    std::string name;
    Schedule schedule;
    Ready ready;
    // The child's set-up in each process it runs in; returns its round.
    std::function<Round(const Context& context)> start;
    // The parent's set-up in the test's folder `dir`.
    std::function<std::unique_ptr<Watch>(const std::filesystem::path& dir)> watch;
};

const std::vector<Path>& Paths();
const Path* FindPath(const std::string& name);

}  // namespace crash_test
