// Runs the player as a user would: a child process with its own arguments, environment and
// output pipes, never a terminal or stdin.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace test_process {

struct Result {
    int status = -1;  // exit status, or -1 when killed
    int signal = 0;   // the signal that killed it
    std::string out, err;
};

struct Child {
    pid_t pid = -1;
    int out = -1;
    int err = -1;
};

// Starts `program` with `args`; `env_changes` of "NAME=value" set and "NAME" removed.
inline Child start(const std::string& program, const std::vector<std::string>& args,
                   const std::vector<std::string>& env_changes = {}, const std::filesystem::path& cwd = {}) {
    int out[2], err[2];
    if (pipe(out) != 0 || pipe(err) != 0) std::abort();
    // A small pipe: a child that writes its frame log to stdout waits for the reader within a
    // few dozen frames, so a test can act while the run is still going.
    fcntl(out[1], F_SETPIPE_SZ, 4096);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        dup2(err[1], 2);
        int null_fd = open("/dev/null", O_RDONLY);
        dup2(null_fd, 0);
        close(out[0]);
        close(err[0]);
        for (const std::string& e : env_changes) {
            size_t eq = e.find('=');
            if (eq == std::string::npos)
                unsetenv(e.c_str());
            else
                setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
        }
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(127);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    close(out[1]);
    close(err[1]);
    return Child{pid, out[0], err[0]};
}

inline std::string read_all(int fd) {
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
    close(fd);
    return text;
}

// Reads stdout until `line_wanted` says yes to a line (or the end), then calls `then`.
inline std::string read_until(int fd, const std::function<bool(const std::string&)>& line_wanted) {
    std::string text, line;
    char c;
    while (read(fd, &c, 1) == 1) {
        text.push_back(c);
        if (c != '\n') {
            line.push_back(c);
            continue;
        }
        if (line_wanted(line)) return text;
        line.clear();
    }
    return text;
}

inline Result finish(Child child, std::string out_so_far = {}) {
    Result r;
    // Both pipes at once would be tidier; the player writes little to stderr.
    r.out = out_so_far + read_all(child.out);
    r.err = read_all(child.err);
    int status = 0;
    waitpid(child.pid, &status, 0);
    if (WIFEXITED(status)) r.status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
    return r;
}

inline Result run(const std::string& program, const std::vector<std::string>& args,
                  const std::vector<std::string>& env_changes = {}, const std::filesystem::path& cwd = {}) {
    return finish(start(program, args, env_changes, cwd));
}

}  // namespace test_process
