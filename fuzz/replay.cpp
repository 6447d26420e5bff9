// Runs the fuzz target over files and folders of inputs, for the targets and compilers that
// have no libFuzzer (the 32-bit deliverables, where long is as wide as int). A mismatch aborts.
#include <dirent.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

bool replayFile(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return false;
    }
    std::vector<std::uint8_t> input;
    for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file)) {
        input.push_back(static_cast<std::uint8_t>(c));
    }
    std::fclose(file);  // NOLINT(cert-err33-c): the file was only read
    LLVMFuzzerTestOneInput(input.data(), input.size());
    return true;
}

// Replays path, a file or a folder of files; returns the number of inputs, or -1.
int replay(const std::string& path) {
    DIR* folder = opendir(path.c_str());
    if (folder == nullptr) {
        return replayFile(path) ? 1 : -1;
    }
    int inputs = 0;
    for (;;) {
        errno = 0;  // readdir tells its end from a failure only through errno
        const dirent* entry = readdir(folder);  // NOLINT(concurrency-mt-unsafe): one thread
        if (entry == nullptr) {
            break;
        }
        const std::string name = entry->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        std::string file = path;
        file += '/';
        file += name;
        if (replayFile(file)) {
            ++inputs;
        }
    }
    const bool listed = errno == 0;
    closedir(folder);
    return listed ? inputs : -1;
}

}  // namespace

int main(int argc, char** argv) {
    int inputs = 0;
    for (int i = 1; i < argc; ++i) {
        const int replayed = replay(argv[i]);
        if (replayed < 0) {
            // NOLINTNEXTLINE(cert-err33-c): the exit status reports the failure in any case.
            std::fprintf(stderr, "cannot read %s\n", argv[i]);
            return 1;
        }
        inputs += replayed;
    }
    std::printf("%d inputs replayed, no mismatch\n", inputs);
    return inputs > 0 ? 0 : 1;
}
