#include "process.h"

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

TempDir::TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "serial-test-XXXXXX").string();
    if (!mkdtemp(tmpl.data()))
        throw std::runtime_error("mkdtemp failed");
    path = tmpl;
}

TempDir::~TempDir() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
}

Child::Child(const std::vector<std::string> &argv) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<char *> args;
    for (auto &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    int rc = posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    in_ = in[1];
    out_ = out[0];
    if (rc != 0)
        pid_ = -1;
}

Child::~Child() {
    closeStdin();
    signal(SIGTERM);
    if (out_ >= 0)
        close(out_);
}

std::string Child::readLine(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (auto nl = pending_.find('\n'); nl != std::string::npos) {
            std::string line = pending_.substr(0, nl);
            pending_.erase(0, nl + 1);
            return line;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd p{out_, POLLIN, 0};
        if (left.count() <= 0 || poll(&p, 1, int(left.count())) <= 0)
            return {};
        char buf[256];
        ssize_t n = read(out_, buf, sizeof buf);
        if (n <= 0)
            return {};
        pending_.append(buf, size_t(n));
    }
}

void Child::closeStdin() {
    if (in_ >= 0)
        close(in_);
    in_ = -1;
}

void Child::signal(int sig) {
    if (pid_ <= 0)
        return;
    ::kill(pid_, sig);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

MeterSim::MeterSim(const fs::path &portDir, int port, std::vector<std::string> args)
    : settingsFile(files_.path / "settings.json"), logFile(files_.path / "log.jsonl"), child_([&] {
          std::vector<std::string> argv = {"python3",    METER_SIM,
                                           "--port-dir", portDir.string(),
                                           "--port",     std::to_string(port),
                                           "--settings", settingsFile.string(),
                                           "--log",      logFile.string()};
          argv.insert(argv.end(), args.begin(), args.end());
          return argv;
      }()) {
    std::string line = child_.readLine();
    ready_ = line.starts_with("ready /dev/pts/");
    if (ready_)
        pty = line.substr(line.find(' ') + 1);
}

Holder::Holder(const std::string &spec, const std::vector<std::string> &launcher)
    : child_([&] {
          std::vector<std::string> argv = launcher;
          argv.insert(argv.end(), {COMIO_HOLDER, spec});
          return argv;
      }()) {
    std::string line = child_.readLine();
    if (!line.empty())
        result_ = std::stoi(line);
}

std::vector<std::string> asOrdinaryUser(const fs::path &pty, const fs::path &dir) {
    if (geteuid() != 0)
        return {};
    constexpr uid_t kNobody = 65534;
    if (chown(pty.c_str(), kNobody, kNobody) != 0)
        throw std::runtime_error("cannot hand the pty to nobody");
    fs::permissions(dir, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    return {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
}

std::string readFile(const fs::path &path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string jsonValue(const std::string &json, const std::string &key) {
    std::string quoted = "\"" + key + "\":";
    auto at = json.find(quoted);
    if (at == std::string::npos)
        return {};
    auto start = json.find_first_not_of(" \"", at + quoted.size());
    auto end = json.find_first_of(",}\"", start);
    return json.substr(start, end - start);
}

int openFdCount() {
    int count = 0;
    for ([[maybe_unused]] auto &entry : fs::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}
