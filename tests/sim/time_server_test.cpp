// The stand-in time server's program, as the demo starts it.
#include "sim/time-server/time_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Starts the program with `args`; its first line of output is the port.
struct Program {
    // -1 means there is nothing to stop or reap. A test that reaps the child itself resets pid to
    // -1 so the destructor does not signal or wait again.
    pid_t pid = -1;
    FILE* out = nullptr;
    // Sends SIGTERM and then waits, so no server outlives its test and none is left as a zombie.
    // Only after that is the read end closed.
    ~Program() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            int status = 0;
            waitpid(pid, &status, 0);
        }
        if (out) fclose(out);
    }
};

// The child's stdout becomes the pipe's write end, and the child runs TIME_SERVER_EXE with its own
// path as argv[0], followed by `args`. Exit code 127 marks an exec that failed.
bool Start(Program& p, std::vector<std::string> args) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return false;
    p.pid = fork();
    if (p.pid == 0) {
        dup2(pipeFds[1], STDOUT_FILENO);
        // Closing both original ends leaves only stdout referring to the pipe. The parent then
        // sees EOF once the child exits.
        close(pipeFds[0]);
        close(pipeFds[1]);
        std::vector<char*> argv{const_cast<char*>(TIME_SERVER_EXE)};
        // `args` is taken by value so that data() gives mutable char* that stay valid until execv.
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(TIME_SERVER_EXE, argv.data());
        _exit(127);
    }
    // The parent drops its write end, so the child holds the only writer.
    close(pipeFds[1]);
    p.out = fdopen(pipeFds[0], "r");
    // False when fork returned -1 or fdopen failed.
    return p.pid > 0 && p.out;
}

// Sends one 48-byte datagram to the loopback port. Returns the size of the reply datagram, or -1
// if nothing arrives within 10 s.
int ReplySize(uint16_t port) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The first byte is set, the last byte is 1 and every byte in between is zero.
    uint8_t request[48] = {0x0B};
    request[47] = 1;
    sendto(fd, request, sizeof request, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    pollfd p{fd, POLLIN, 0};
    int size = -1;
    if (poll(&p, 1, 10000) == 1) {
        uint8_t reply[512];
        // On a datagram socket, recv returns one whole datagram of up to 512 bytes, so `size` is
        // the length of the reply.
        size = static_cast<int>(recv(fd, reply, sizeof reply, 0));
    }
    close(fd);
    return size;
}

TEST(TimeServerProgram, PrintsItsPortAndAnswersWithTheChosenFault) {
    Program good;
    ASSERT_TRUE(Start(good, {}));
    unsigned port = 0;
    // fscanf blocks until the child prints its port, so the query cannot be sent before the server
    // is listening.
    ASSERT_EQ(fscanf(good.out, "%u", &port), 1);
    // A normal reply is 48 bytes. With `--fault short` the reply shrinks to 40 bytes.
    EXPECT_EQ(ReplySize(static_cast<uint16_t>(port)), 48);

    Program shortReplies;
    ASSERT_TRUE(Start(shortReplies, {"--fault", "short", "--offset-ms", "-5000"}));
    ASSERT_EQ(fscanf(shortReplies.out, "%u", &port), 1);
    EXPECT_EQ(ReplySize(static_cast<uint16_t>(port)), 40);
}

TEST(TimeServerProgram, UnknownArgumentsAndFaultsGiveTheUsage) {
    // Covers an unknown fault name, a port above 65535, --port with no value and an unknown flag.
    // Each must end the program with exit code 2.
    for (std::vector<std::string> args : {std::vector<std::string>{"--fault", "loud"},
                                          {"--port", "70000"},
                                          {"--port"},
                                          {"-x", "1"}}) {
        Program p;
        ASSERT_TRUE(Start(p, args));
        int status = 0;
        ASSERT_EQ(waitpid(p.pid, &status, 0), p.pid);
        // The child has already been reaped, so the destructor must not signal or wait on that
        // pid.
        p.pid = -1;
        EXPECT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 2);
    }
}

}  // namespace
