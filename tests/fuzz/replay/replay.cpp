// Replays inputs through a libFuzzer target without libFuzzer, so that every
// build runs the checked-in corpora as ordinary tests.
//
//   fuzz_replay_<name> DIR-OR-FILE...
//
// Linked with one tests/fuzz/<name>.cpp. Like libFuzzer, it calls
// LLVMFuzzerInitialize first when the target has one, then gives the target
// an empty input, then every regular file of the named directories (and
// every named file) once, in name order, each in a heap block of exactly
// its size so that a read past the end is seen under AddressSanitizer. A
// target reports a fault by crashing or aborting; the input it was given is
// named on standard error just before. Exits 1 when a path cannot be read,
// when there is no file to replay (a missing corpus must not pass for a
// clean one) and when the target returns a value libFuzzer does not allow.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

namespace fs = std::filesystem;

// The files to replay, with absolute paths: a target may change its working
// directory in LLVMFuzzerInitialize. False when a path is neither a
// directory nor a regular file.
bool collect(const char* arg, std::vector<fs::path>* inputs) {
    std::error_code ec;
    const fs::path path = fs::absolute(arg, ec).lexically_normal();
    if (!ec && fs::is_directory(path, ec)) {
        for (const auto& entry : fs::directory_iterator(path, ec)) {
            if (entry.is_regular_file(ec)) inputs->push_back(entry.path());
        }
        return !ec;
    }
    if (!ec && fs::is_regular_file(path, ec)) {
        inputs->push_back(path);
        return true;
    }
    return false;
}

// Gives the target a copy of `bytes` in a block of exactly their size (never
// a null pointer, as with libFuzzer); false when it returns a value libFuzzer
// does not allow.
bool run(const std::string& name, const std::string& bytes) {
    std::fprintf(stderr, "replay: %s (%zu bytes)\n", name.c_str(), bytes.size());
    const std::unique_ptr<std::uint8_t[]> data(new std::uint8_t[bytes.size()]);
    std::copy(bytes.begin(), bytes.end(), data.get());
    const int rc = LLVMFuzzerTestOneInput(data.get(), bytes.size());
    // 0 keeps an input, -1 keeps it out of the corpus; nothing else is allowed.
    if (rc != 0 && rc != -1) {
        std::fprintf(stderr, "replay: %s: the target returned %d\n", name.c_str(), rc);
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<fs::path> inputs;
    for (int i = 1; i < argc; i++) {
        if (!collect(argv[i], &inputs)) {
            std::fprintf(stderr, "replay: %s: not a directory or a readable file\n", argv[i]);
            return 1;
        }
    }
    if (inputs.empty()) {
        std::fprintf(stderr, "replay: no input files\n");
        return 1;
    }
    std::sort(inputs.begin(), inputs.end());

    if (LLVMFuzzerInitialize != nullptr) LLVMFuzzerInitialize(&argc, &argv);
    bool ok = run("(empty input)", {});
    for (const fs::path& path : inputs) {
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "replay: %s: cannot be read\n", path.c_str());
            return 1;
        }
        const std::string bytes{std::istreambuf_iterator<char>(in),
                                std::istreambuf_iterator<char>()};
        ok = run(path.string(), bytes) && ok;
    }
    std::fprintf(stderr, "replay: %zu files\n", inputs.size());
    return ok ? 0 : 1;
}
