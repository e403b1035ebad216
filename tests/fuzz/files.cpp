// libFuzzer target: the configuration, userlist and levels files.
//
// The first byte of an input picks the reader (modulo 3); the rest becomes
// the file, written into a private temporary working directory:
//   0  the configuration file. Its fatal lines (DIE, NICK with an illegal
//      nick, CLIENTCERT and TLSCAFILE with a file) end the process through the exit path, as they
//      are meant to; a file with none of them and at least one NICK is read whole by readcfgfile,
//      any other file line by line through the keyword dispatch with the fatal lines left out.
//   1  the userlist file of a bot, read with readuserlist, then written and
//      read again: a second write must give the same bytes as the first, or
//      the round trip has changed or lost records.
//   2  the levels file, read with read_levelfile (a damaged one is refused
//      whole), then written and read again with the same check.
// The process state and the command levels are reset after every input,
// and a tracked block left behind is a leak: abort.
//
// The target works in its own temporary directory: give it absolute paths
// (corpus, -dict, -artifact_prefix), as scripts/fuzz-run does.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

#include "app/cfgfile.h"
#include "app/reset.h"
#include "commands/commands.h"
#include "commands/dispatch.h"
#include "core/function.h"
#include "core/tracked.h"
#include "fuzz_support.h"
#include "global.h"
#include "irc/combot.h"
#include "net/socket.h"
#include "structs.h"
#include "users/userfile.h"

namespace {

using namespace vorn;

constexpr const char* CFGSEP = " =\t\r\n";
constexpr const char* FILE_NAME = "input.file";

char workdir[] = "/tmp/fuzz_files.XXXXXX";
bool cfg_fatal = false;
bool cfg_has_bot = false;

// The keyword of a configuration line and, for NICK, whether its nick ends
// start-up; the line is cut the way the reader cuts it.
bool fatal_line(const char* text, bool* adds_bot) {
    char copy[SOCKBUF];
    stringcpy(copy, text);
    if (std::strlen(copy) > MAXLINE) copy[MAXLINE] = '\0';
    char* args = copy;
    char* keyword = get_token(&args, CFGSEP);
    if (keyword == nullptr || *keyword == '#') return false;
    if (Strcasecmp(keyword, "DIE") == 0) return true;
    // A certificate file the reader cannot use ends start-up: these lines
    // name files that the inputs never hold.
    if (Strcasecmp(keyword, "CLIENTCERT") == 0 || Strcasecmp(keyword, "TLSCAFILE") == 0)
        return get_token(&args, CFGSEP) != nullptr;
    if (Strcasecmp(keyword, "NICK") != 0) return false;
    char* nick = get_token(&args, CFGSEP);
    if (nick == nullptr) return false;
    if (!isnick(nick)) return true;
    *adds_bot = true;
    return false;
}

int scan_callback(char* line) {
    if (fatal_line(line, &cfg_has_bot)) cfg_fatal = true;
    return 0;
}

int filtered_callback(char* line) {
    bool ignored = false;
    if (fatal_line(line, &ignored)) return 0;
    return readcfgfile_callback(line);
}

void read_with(int (*callback)(char*)) {
    int fd = ::open(FILE_NAME, O_RDONLY);
    if (fd < 0) std::abort();
    readline(fd, callback);
    ::close(fd);
}

void config_file() {
    cfg_fatal = cfg_has_bot = false;
    read_with(scan_callback);
    if (!cfg_fatal && cfg_has_bot) {
        stringcpy(configfile, FILE_NAME);
        readcfgfile();
        return;
    }
    read_with(filtered_callback);
}

std::string contents(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void userlist_file() {
    now = 1700000000;
    current = add_bot("vorn");
    stringcpy(current->Userfile, FILE_NAME);
    if (!readuserlist()) std::abort();
    stringcpy(current->Userfile, "first.list");
    if (!saveuserlist()) std::abort();
    const std::string first = contents("first.list");
    if (!readuserlist()) std::abort();
    stringcpy(current->Userfile, "second.list");
    if (!saveuserlist()) std::abort();
    if (contents("second.list") != first) std::abort();
}

void levels_file() {
    std::filesystem::rename(FILE_NAME, LEVELFILE);
    const int read = read_levelfile();
    if (read == LEVELS_DAMAGED) return;  // refused whole, the table as it was
    if (read != 1) std::abort();
    if (!write_levelfile()) std::abort();
    const std::string first = contents(LEVELFILE);
    if (!read_levelfile() || !write_levelfile()) std::abort();
    if (contents(LEVELFILE) != first) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::enter_workdir(workdir);
    // Start-up messages go to standard output; they are not what is tested.
    if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::size_t baseline = fuzz::leak_baseline();
    if (size == 0) return 0;
    if (std::FILE* f = std::fopen(FILE_NAME, "wb")) {
        std::fwrite(data + 1, 1, size - 1, f);
        std::fclose(f);
    } else {
        std::abort();
    }
    switch (data[0] % 3) {
        case 0:
            config_file();
            break;
        case 1:
            userlist_file();
            break;
        default:
            levels_file();
            break;
    }
    reset_process_state();
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(".", ec)) {
        std::filesystem::remove_all(entry.path(), ec);
    }
    if (live_blocks() != baseline) std::abort();
    return 0;
}
