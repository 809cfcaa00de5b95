// Child processes and scratch directories for the serial tests.
#ifndef SCHALLWARTE_TESTS_SERIAL_PROCESS_H
#define SCHALLWARTE_TESTS_SERIAL_PROCESS_H

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/types.h>

namespace fs = std::filesystem;

struct TempDir {
    TempDir();
    ~TempDir();
    fs::path path;
};

// A child with a pipe to its stdin and one from its stdout.
class Child {
  public:
    explicit Child(const std::vector<std::string> &argv);
    ~Child();
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;

    // The next line of its stdout without the newline; empty on timeout or EOF.
    std::string readLine(std::chrono::milliseconds timeout = std::chrono::seconds(5));
    void closeStdin();
    void signal(int sig); // and reap it
    pid_t pid() const { return pid_; }

  private:
    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    std::string pending_;
};

// The meter simulator on a pty linked as <portDir>/com<port>; ready() once it said so.
class MeterSim {
    TempDir files_; // first: the paths below live in it

  public:
    MeterSim(const fs::path &portDir, int port, std::vector<std::string> args);
    bool ready() const { return ready_; }
    void kill() { child_.signal(9); }
    fs::path pty; // the slave side the link points at
    fs::path settingsFile;
    fs::path logFile;

  private:
    Child child_;
    bool ready_ = false;
};

// Another process holding a port through comio (see comio_holder.cpp),
// optionally started through a command such as setpriv (see asOrdinaryUser).
class Holder {
  public:
    explicit Holder(const std::string &spec, const std::vector<std::string> &launcher = {});
    int result() const { return result_; } // OPENCOM's result there, -1 if unknown
    void kill() { child_.signal(9); }      // before it could close the port

  private:
    Child child_;
    int result_ = -1;
};

// The command that runs a process as an ordinary user: none when we are one;
// as root, setpriv to nobody, after handing nobody the pty and a way through dir.
std::vector<std::string> asOrdinaryUser(const fs::path &pty, const fs::path &dir);

std::string readFile(const fs::path &path);
// The text of a top-level value in a flat JSON object, quotes stripped.
std::string jsonValue(const std::string &json, const std::string &key);
int openFdCount();

#endif
