// seedlist: writes a first userlist file for a bot, holding one superuser
// (level 100 on every channel) with a mask and a hashed password.
//
// The password is never taken from the command line (where other users of
// the machine could read it): it is asked on the terminal without echo, or
// read as one line from standard input when that is not a terminal. It is
// never echoed, logged or printed, and is stored only as its hash.
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/reset.h"
#include "core/function.h"
#include "global.h"
#include "irc/combot.h"
#include "users/userfile.h"
#include "users/userlist.h"

namespace {

const char* const usage_text =
    "usage: seedlist [-f] <userlist file> [<handle> <mask>]\n"
    "\n"
    "Writes a first userlist file with one superuser: level 100 on every\n"
    "channel, auto-op, the given mask, and a password stored as its hash.\n"
    "\n"
    "  <handle>  the user's handle (at most 31 characters)\n"
    "  <mask>    a mask such as *!joe@*.example.com, or the user's nick!user@host\n"
    "  -f        replace the file when it exists already\n"
    "  -h        show this text\n"
    "\n"
    "Handle and mask are asked for when not given. The password is always\n"
    "asked on the terminal without echo (or read as one line from standard\n"
    "input when that is not a terminal); it never goes on the command line.\n";

// One line from `in` without its line end; false at the end of input.
bool read_line(FILE* in, std::string* out) {
    out->clear();
    int c;
    bool any = false;
    while ((c = std::fgetc(in)) != EOF) {
        any = true;
        if (c == '\n') break;
        if (c != '\r') out->push_back(static_cast<char>(c));
    }
    return any;
}

// Asks on the terminal when there is one, else reads standard input.
bool ask(const char* prompt, std::string* out, bool secret) {
    FILE* tty = ::isatty(STDIN_FILENO) ? std::fopen("/dev/tty", "r+") : nullptr;
    if (tty == nullptr) return read_line(stdin, out);
    std::fputs(prompt, tty);
    std::fflush(tty);
    termios saved{};
    bool echo_off = false;
    if (secret && ::tcgetattr(::fileno(tty), &saved) == 0) {
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        echo_off = ::tcsetattr(::fileno(tty), TCSAFLUSH, &quiet) == 0;
    }
    bool ok = read_line(tty, out);
    if (echo_off) {
        ::tcsetattr(::fileno(tty), TCSAFLUSH, &saved);
        std::fputs("\n", tty);
    }
    std::fclose(tty);
    return ok;
}

void wipe(std::string* s) {
    if (!s->empty()) ::explicit_bzero(s->data(), s->size());
    s->clear();
}

// A value the userlist file keeps as one token: no blanks, tabs or "=".
bool one_token(const std::string& s) {
    return !s.empty() && s.find_first_of(" \t=\r\n") == std::string::npos;
}

}  // namespace

int main(int argc, char** argv) {
    bool force = false;
    int opt;
    while ((opt = ::getopt(argc, argv, "fh")) != -1) {
        if (opt == 'f') {
            force = true;
        } else {
            std::fputs(usage_text, opt == 'h' ? stdout : stderr);
            return opt == 'h' ? 0 : 2;
        }
    }
    int left = argc - optind;
    if (left != 1 && left != 3) {
        std::fputs(usage_text, stderr);
        return 2;
    }
    const char* file = argv[optind];
    std::string handle, mask, password;
    if (left == 3) {
        handle = argv[optind + 1];
        mask = argv[optind + 2];
    } else if (!ask("Handle: ", &handle, false) ||
               !ask("Mask (or nick!user@host): ", &mask, false)) {
        std::fputs("seedlist: no handle or mask given\n", stderr);
        return 1;
    }
    if (!one_token(handle) || handle.size() > 31) {
        std::fputs("seedlist: the handle must be 1 to 31 characters without blanks or \"=\"\n",
                   stderr);
        return 1;
    }
    if (!one_token(mask) || vorn::matches("*!*@*", mask.c_str()) != 0) {
        std::fputs(
            "seedlist: the mask must have the form nick!user@host, without blanks or \"=\"\n",
            stderr);
        return 1;
    }
    if (vorn::matches(mask.c_str(), "!@") == 0) {
        std::fputs("seedlist: that mask would match everyone\n", stderr);
        return 1;
    }
    if (!force && ::access(file, F_OK) == 0) {
        std::fprintf(stderr, "seedlist: %s exists; use -f to replace it\n", file);
        return 1;
    }
    if (!ask("Password: ", &password, true) || password.empty()) {
        wipe(&password);
        std::fputs("seedlist: no password given\n", stderr);
        return 1;
    }
    char hash[vorn::PASSBUF] = {};
    vorn::makepass(hash, password.c_str());
    wipe(&password);

    vorn::aBot* bot = vorn::add_bot("seedlist");
    vorn::current = bot;
    vorn::aUser* u = vorn::add_to_userlist(handle.c_str(), 100, 1, 0, "*", hash);
    vorn::addmasktouser(u, mask.c_str());
    ::explicit_bzero(hash, sizeof hash);
    int ok = vorn::save_userlist_file(file, force ? 1 : 0);
    int err = errno;
    vorn::reset_process_state();
    if (!ok) {
        if (err == EEXIST) {
            std::fprintf(stderr, "seedlist: %s exists; use -f to replace it\n", file);
        } else {
            std::fprintf(stderr, "seedlist: could not write %s: %s\n", file, std::strerror(err));
        }
        return 1;
    }
    std::printf("seedlist: wrote %s with user %s (level 100 on every channel)\n", file,
                handle.c_str());
    return 0;
}
