// Runs a piece of test code in a child process, for behaviour that ends the process or that
// needs a memory limit, and collects what it wrote to each stream and how it ended.
#ifndef BENCHMARK_TESTS_CHILD_H
#define BENCHMARK_TESTS_CHILD_H

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

struct ChildResult {
    int exitStatus;  // -1 when the child did not exit normally
    std::string out;
    std::string err;
};

inline std::string readAll(std::FILE* file) {
    std::string text;
    std::rewind(file);
    for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file)) {
        text.push_back(static_cast<char>(c));
    }
    std::fclose(file);
    return text;
}

// body() runs in the child; its return value becomes the child's exit status.
template <class Body>
ChildResult runInChild(Body body) {
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fileno(out), STDOUT_FILENO);
        dup2(fileno(err), STDERR_FILENO);
        // exit(), not _exit(): in the sanitizer build LeakSanitizer checks the child at exit.
        std::exit(body());
    }
    int waitStatus = 0;
    waitpid(pid, &waitStatus, 0);
    return ChildResult{WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : -1, readAll(out),
                       readAll(err)};
}

#endif
