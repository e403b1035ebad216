// Start-up, signals, the main loop and the ways out of the process.
#include "app/main.h"

#include <arpa/inet.h>
#include <endian.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "app/cfgfile.h"
#include "app/check.h"
#include "app/reset.h"
#include "app/upkeep.h"
#include "commands/admin.h"
#include "commands/dispatch.h"
#include "config/vars.h"
#include "core/debug.h"
#include "core/function.h"
#include "core/tracked.h"
#include "dcc/dcc.h"
#include "global.h"
#include "guard/protect.h"
#include "irc/cap.h"
#include "irc/channel.h"
#include "irc/combot.h"
#include "irc/lag.h"
#include "irc/output.h"
#include "irc/uptime.h"
#include "link/link.h"
#include "net/sendq.h"
#include "net/socket.h"
#include "net/tls.h"
#include "users/userfile.h"

namespace vorn {

namespace {

// Bits of pending_signals: one per signal the loop acts on.
enum : int {
    PS_HUP = 0x01,
    PS_CHLD = 0x02,
    PS_ALRM = 0x04,
    PS_PIPE = 0x08,
    PS_INT = 0x10,
    PS_TERM = 0x20,
    PS_USR1 = 0x40,
    PS_USR2 = 0x80,
};

// The signals that only record themselves; blocked outside the wait, so
// that one arriving at any point of a pass ends the next wait at once.
const int recorded_signals[] = {SIGHUP, SIGCHLD, SIGALRM, SIGPIPE,
                                SIGINT, SIGTERM, SIGUSR1, SIGUSR2};

sigset_t wait_mask;  // the mask during the wait: recorded signals open
bool wait_mask_ready = false;

void record(int bit) { pending_signals = pending_signals | bit; }

void zero_times(struct stat* st) {
    // Only the identity and contents of the file count, never when it was
    // looked at or touched.
    st->st_atim = {};
    st->st_mtim = {};
    st->st_ctim = {};
}

void usage_text() {
    std::printf("Usage: %s [switches [args]]\n", executable);
    std::puts(" -f <file>   read configuration from <file>");
    std::puts(" -c          make core file instead of coredebug/reset");
    std::puts(" -r <num>    run only for <num> seconds");
    std::puts(" -d          start vorn in debug mode");
    std::puts(" -o <file>   write debug output to <file>");
    std::puts(" -X          write a debug file before exit");
    std::puts(" -h          show this help");
    std::puts(" -v          show Quillvorn version");
    std::puts(" --check     check the configuration and the files it names, then exit");
}

void banner() {
    std::printf("Quillvorn %s, %s\n", VERSION, SRCDATE);
    std::printf("Compiled on %s\n", VORN_BUILD_STAMP);
    std::printf("Features: %s\n", __mx_opts[0] != '\0' ? __mx_opts : "(core only)");
}

// What the switches ask for besides running the bots.
enum : int { RUN_BOTS = 0, VERSION_ONLY = 1, CHECK_ONLY = 2 };

// Parses the switches; returns VERSION_ONLY when -v asked for the banner
// only, CHECK_ONLY for --check. Every refusal stops the process at once.
int parse_switches(int argc, char** argv) {
    int version_only = RUN_BOTS;
    bool check_only = false;
    for (int i = 1; i < argc && argv[i] != nullptr && argv[i][0] == '-'; i++) {
        char* arg = argv[i];
        if (std::strcmp(arg, "--check") == 0) {
            check_only = true;
            continue;
        }
        // A switch with a value takes the rest of its own word, else the next.
        auto value = [&]() -> char* {
            if (arg[1] != '\0' && arg[2] != '\0') return arg + 2;
            if (i + 1 < argc && argv[i + 1] != nullptr) return argv[++i];
            return nullptr;
        };
        switch (arg[1]) {
            case 'f': {
                char* v = value();
                if (v == nullptr) {
                    std::puts("init: No configfile specified");
                    std::exit(0);
                }
                stringcpy(configfile, v);
                std::printf("init: Using config file: %s\n", configfile);
                break;
            }
            case 'c':
                makecore = 1;
                break;
            case 'r': {
                char* v = value();
                if (v == nullptr) {
                    std::puts("init: argument to -r' is missing");
                    std::exit(0);
                }
                int* secs = Atoi(v);
                if (secs == nullptr || *secs < 30) {
                    std::puts("init: runtime must be longer than 30 seconds");
                    std::exit(0);
                }
                runtime = now + *secs;
                break;
            }
            case 'd':
                dodebug = 1;
                do_fork = 0;
                break;
            case 'o': {
                char* v = value();
                if (v == nullptr) {
                    std::puts("init: No debugfile specified");
                    std::exit(0);
                }
                stringcpy(debugfile, v);
                do_fork = 1;
                break;
            }
            case 'X':
                debug_on_exit = 1;
                break;
            case 'h':
                usage_text();
                std::exit(0);
            case 'v':
                version_only = VERSION_ONLY;
                break;
            default:
                std::printf("init: Unknown option %s\n", arg);
                std::exit(1);
        }
    }
    return check_only ? CHECK_ONLY : version_only;
}

// Detaches into the background: the parent leaves, the child waits until it
// has been given a new parent, then starts its own session.
void detach() {
    std::fflush(stdout);
    ::close(0);
    ::close(1);
    ::close(2);
    // Keep 0-2 taken, so that no socket or file of the bot becomes standard
    // output for a stray write.
    int null_fd = ::open("/dev/null", O_RDWR);
    if (null_fd == 0) {
        ::dup2(0, 1);
        ::dup2(0, 2);
    }
    pid_t parent = ::getpid();
    pid_t pid = ::fork();
    if (pid < 0) exit_process(0);
    if (pid > 0) {
        debug_on_exit = 0;
        exit_process(0);
    }
    // The orphan is re-parented to init or to a subreaper: either way its
    // parent is no longer the original one.
    while (::getppid() == parent) ::usleep(50000);
    ::setsid();
}

void write_pidfile() {
    int fd = ::open("./vorn.pid", O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) return;
    send_to_socket(fd, "%i\n", static_cast<int>(::getpid()));
    ::close(fd);
}

// Crash signals: count the restart, then sign off and re-execute.
void crash(const char* reason, bool segv) {
    now = std::time(nullptr);
    if (++respawn > 10) exit_process(1);
    if (!will.signals) return;
    if (segv && debug_on_exit) {
        do_debug();
        debug_on_exit = 0;
    }
    close_all_dcc();
    do_exec = 1;
    kill_all_bots(reason);
}

void install(int signo, void (*handler)(int)) {
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = handler;
    sigfillset(&sa.sa_mask);  // one handler at a time
    sa.sa_flags = 0;
    ::sigaction(signo, &sa, nullptr);
}

sigset_t recorded_set() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : recorded_signals) sigaddset(&set, s);
    return set;
}

}  // namespace

// ---------------------------------------------------------------- signals

void sig_hup(int) { record(PS_HUP); }
void sig_child(int) { record(PS_CHLD); }
void sig_alrm(int) { record(PS_ALRM); }
void sig_pipe(int) { record(PS_PIPE); }
void sig_int(int) { record(PS_INT); }
void sig_term(int) { record(PS_TERM); }
void sig_usr1(int) { record(PS_USR1); }
void sig_usr2(int) { record(PS_USR2); }

void sig_bus(int) {
    debug("(sigbus)\n");
    crash("Another one drives the bus! (SIGBUS)", false);
}

void sig_segv(int) {
    debug("(sigsegv)\n");
    crash("Mary had a little signal segmentation fault (SIGSEGV)", true);
}

void install_signals() {
    install(SIGHUP, sig_hup);
    install(SIGCHLD, sig_child);
    install(SIGALRM, sig_alrm);
    install(SIGPIPE, sig_pipe);
    install(SIGINT, sig_int);
    install(SIGTERM, sig_term);
    install(SIGBUS, sig_bus);
    install(SIGUSR1, sig_usr1);
    install(SIGUSR2, sig_usr2);
    if (!makecore) install(SIGSEGV, sig_segv);
    // A re-executed image inherits the mask of the crash handler that
    // started it: open every handled signal again.
    sigset_t open = recorded_set();
    sigaddset(&open, SIGBUS);
    sigaddset(&open, SIGSEGV);
    ::sigprocmask(SIG_UNBLOCK, &open, nullptr);
    ::sigprocmask(SIG_BLOCK, nullptr, &wait_mask);
    wait_mask_ready = true;
}

void handle_signals() {
    sigset_t block = recorded_set();
    sigset_t old;
    ::sigprocmask(SIG_BLOCK, &block, &old);
    int pend = pending_signals;
    pending_signals = 0;
    ::sigprocmask(SIG_SETMASK, &old, nullptr);
    if (pend == 0) return;

    if (pend & PS_CHLD) {
        debug("(sig_child)\n");
        while (::waitpid(-1, nullptr, WNOHANG) > 0) {
        }
    }
    if (pend & PS_ALRM) debug("(sigalrm)\n");
    if (pend & PS_PIPE) debug("(sigpipe)\n");
    if (pend & PS_USR2) {
        now = std::time(nullptr);
        debug("(sigusr2)\n");
        do_debug();
    }
    if (pend & PS_USR1) {
        now = std::time(nullptr);
        debug("(sigusr1)\n");
        if (will.signals && botlist != nullptr) {
            BotSwitch first(botlist);
            if (current->connect == CN_ONLINE) {
                to_server("QUIT :Switching servers... (SIGUSR1)");
            } else {
                close_socket(&current->sock);
            }
        }
    }
    if (pend & PS_HUP) {
        now = std::time(nullptr);
        debug("(sighup)\n");
        if (will.shellcmd && will.signals) run_command_file();
    }
    if (pend & PS_INT) {
        now = std::time(nullptr);
        debug("(sigint)\n");
        if (will.signals) {
            close_all_dcc();
            kill_all_bots("Lurking interrupted by luser ... er, owner. (SIGINT)");
        }
    }
    if (pend & PS_TERM) {
        now = std::time(nullptr);
        debug("(sigterm)\n");
        if (will.signals) {
            close_all_dcc();
            kill_all_bots("What have I done to deserve this?? aaaaaarrghhh! (SIGTERM)");
        }
    }
}

// ---------------------------------------------------------------- the command file

int sig_hup_callback(char* line) {
    if (current == nullptr || shellmask == nullptr) return 0;
    stringcpy(shellmask, SHELLMASK, std::strlen(SHELLMASK) + 1);
    char to[NICKBUF];
    stringcpy(to, current->nick);
    on_msg(shellmask, to, line);
    return 0;
}

void run_command_file() {
    if (botlist == nullptr) return;
    BotSwitch first(botlist);
    char nick[NICKBUF];
    stringcpy(nick, current->nick);
    char target[NICKBUF];
    stringcpy(target, current->nick);
    do_rehash2(nick, target, nullptr, LEVEL_SUPER);
    int fd = ::open("./vorn.msg", O_RDONLY);
    if (fd < 0) return;
    shell_cmd = 1;
    MyFree(&shellmask);
    shellmask = static_cast<char*>(MyMalloc(std::strlen(SHELLMASK) + 1));
    readline(fd, sig_hup_callback);
    MyFree(&shellmask);
    ::close(fd);
    ::unlink("./vorn.msg");
    shell_cmd = 0;
}

// ---------------------------------------------------------------- ways out

void exit_process(int status) {
    if (debug_on_exit) do_debug();
    if (do_exec) vorn_exec();
    std::exit(status);
}

void vorn_exec() {
    struct stat st;
    std::memset(&st, 0, sizeof st);
    if (::stat(executable, &st) < 0) {
        debug("(vorn_exec) unable to stat executable\n");
    } else {
        zero_times(&st);
        if (std::memcmp(&st, &vornbin, sizeof st) != 0) {
            debug("(vorn_exec) executable has been altered\n");
        } else {
            // Every descriptor goes, not only the first 256: the loop's sets
            // hold descriptors up to FD_LIMIT.
            if (::close_range(0, ~0U, 0) != 0) {
                for (int fd = 0; fd < FD_LIMIT; fd++) ::close(fd);
            }
            char arg0[FILEBUF + 16];
            std::snprintf(arg0, sizeof arg0, "%s %i", executable, respawn);
            ::execl(executable, arg0, static_cast<char*>(nullptr));
        }
    }
    if (debug_on_exit) do_debug();
    std::exit(1);
}

// ---------------------------------------------------------------- start-up

int parse_argv0(const char* arg0) {
    if (arg0 == nullptr || arg0[0] == '\0') return -1;
    char path[FILEBUF];
    stringcpy(path, arg0);
    respawn = 0;
    if (char* sp = std::strchr(path, ' ')) {
        *sp = '\0';
        int* n = Atoi(sp + 1);
        if (n == nullptr || *n < 0) return -1;
        respawn = *n;
    }
    stringcpy(executable, path);
    return 0;
}

int main(int argc, char** argv) {
    reset_process_state();     // every start-up value, and `now`
    MyFreeBlock(MyMalloc(1));  // the first block of the memory tracker

    if (argc < 1 || parse_argv0(argv[0]) < 0) {
        std::fputs(bad_exe, stdout);
        std::exit(1);
    }
    if (::stat(executable, &vornbin) < 0) {
        std::puts("init: Error: unable to stat executable");
        std::exit(1);
    }
    zero_times(&vornbin);
    std::srand(static_cast<unsigned>(now));

    int version_only = parse_switches(argc, argv);
    if (version_only == CHECK_ONLY) {
        // Read as at start-up, nothing connected; the status says how it went.
        uptime = now = std::time(nullptr);
        std::exit(check_configuration(configfile));
    }
    banner();
    if (version_only) std::exit(0);
    std::fflush(stdout);

    install_signals();
    uptime = now = std::time(nullptr);
    init_uptime();
    doit();
}

void doit_startup() {
    readcfgfile();
    MyFree(&botlinkBASE);  // an empty link table
    botlinkSIZE = -1;
    linksock = -1;
    std::string why;
    if (read_levelfile(&why) == LEVELS_DAMAGED) {
        // the built-in levels would be written over the owner's at the first save
        std::printf("init: Error: The levels file %s is damaged: %s\n", LEVELFILE, why.c_str());
        std::puts("             Repair it, or remove it to start with the built-in levels.");
        exit_process(1);
    }

    for (aBot* bot = botlist; bot != nullptr; bot = bot->next) {
        for (aBot* later = bot->next; later != nullptr; later = later->next) {
            if (::strcasecmp(bot->Userfile, later->Userfile) == 0) {
                std::printf("init: Error: UserList for %s matches the userlist for %s\n", bot->nick,
                            later->nick);
                std::puts(
                    "             Bots can not share the same userlist, please specify a new one.");
                exit_process(0);
            }
        }
        current = bot;
        readuserlist();
    }
    int empty = 0;
    for (aBot* bot = botlist; bot != nullptr; bot = bot->next) {
        if (bot->userlistSIZE == 0) {
            std::printf("init: Fatal: %s has no userlist, run ./seedlist %s\n", bot->wantnick,
                        bot->Userfile);
            empty++;
        }
    }
    if (empty != 0) {
        std::printf("init: %d bot(s) have no userlist. Quillvorn NOT running.\n", empty);
        std::exit(1);
    }
    std::puts("init: Quillvorn running...");
    std::fflush(stdout);
    if (::getuid() == 0 || ::geteuid() == 0) std::exit(0);
    if (do_fork) detach();
    raise_fd_limit();  // many connections must not leave the loop blind
    write_pidfile();
    wle("Quillvorn started...\n");
}

// ---------------------------------------------------------------- the main loop

int doit_fill_sets(time_t* due) {
    *due = 0;
    fd_zero(&read_fds);
    fd_zero(&write_fds);
    int hisock = -1;
    int waiting = 0;
    for (aBot* bot = botlist; bot != nullptr; bot = bot->next) {
        current = bot;
        if (bot->sock == -1) {
            waiting++;
            int cdelay = get_int_varc(nullptr, VAR_CDELAY);
            debug("(doit) CDELAY: %i/%i\n", static_cast<int>(now - bot->conntry), cdelay);
            // `now` counts whole seconds: only more than CDELAY of them make
            // sure that CDELAY real seconds have passed since the last attempt.
            if (now - bot->conntry > cdelay) connect_to_server();
        }
        if (bot->sock != -1) {
            if (bot->ip.sa.sa_family == 0) {
                socklen_t len = sizeof bot->ip;
                ::getsockname(bot->sock, &bot->ip.sa, &len);
            }
            if (bot->connect == CN_TRYING || bot->connect == CN_CONNECTED) {
                waiting++;
                int ctimeout = get_int_varc(nullptr, VAR_CTIMEOUT);
                debug("(doit) CTIMEOUT: %i/%i\n", static_cast<int>(now - bot->conntry), ctimeout);
                if (now - bot->conntry > ctimeout) {
                    debug("(doit) {%i} Connection timed out\n", bot->sock);
                    if (aServer* sp = find_server(bot->server)) sp->err = SERR_TIMEOUT;
                    tls_close(bot, false);
                    close_socket(&bot->sock);
                    continue;
                }
                // A negotiation (CAP, SASL) the server leaves unanswered
                // is ended before the connection times out.
                cap_check_deadline(bot);
                if (bot->sock == -1) continue;
                due_at(due, cap_deadline(bot));
                // A TLS handshake waits for the direction OpenSSL names.
                if (bot->connect == CN_TRYING && !tls_handshaking(bot))
                    fd_add(bot->sock, &write_fds, &hisock);
            }
            if (tls_wants_write(bot)) fd_add(bot->sock, &write_fds, &hisock);
            fd_add(bot->sock, &read_fds, &hisock);
        }
        due_at(due, bot_next_due(bot));
        due_at(due, lag_due(bot));
        // a waiting line wakes the loop when the server's budget allows it
        if (bot->sock != -1) due_at(due, sendq_due(bot->sendq, now));
        for (aDCC* c = bot->ClientList; c != nullptr;) {
            if (c->flags == DCC_DELETE) {
                aDCC* gone = c;
                delete_client(&gone);
                c = bot->ClientList;  // the list changed: scan again
            } else {
                c = c->next;
            }
        }
        for (aDCC* c = bot->ClientList; c != nullptr; c = c->next) {
            // A telnet chat on a TLS link port may have output waiting.
            if ((c->flags & DCC_ASYNC) || tls_sock_wants_write(c->sock))
                fd_add(c->sock, &write_fds, &hisock);
            if (c->sock != -1) fd_add(c->sock, &read_fds, &hisock);
            // A chat not yet connected is given up after more than 29 seconds.
            if (c->flags & DCC_WAIT) due_at(due, c->lasttime + 30);
        }
        bot_fill_pipe(bot, &hisock);
    }
    if (waiting != 0) {
        short_tv |= TV_CONNECT;
    } else {
        short_tv &= ~TV_CONNECT;
    }
    link_fill_sets(&hisock, due);
    if (uptimesock != -1) fd_add(uptimesock, &read_fds, &hisock);
    if (short_tv != 0) due_at(due, now + 1);
    return hisock;
}

struct timespec doit_timeout(time_t due, const struct timespec& clock) {
    constexpr long long idle_us = 30 * 1000000LL;
    if (due == 0) return {idle_us / 1000000, 0};
    // What fell due up to this second has had its turn in this pass.
    if (due <= now) due = now + 1;
    const long long left_us =
        (static_cast<long long>(due) - clock.tv_sec) * 1000000 - clock.tv_nsec / 1000;
    if (left_us <= 0) return {0, 0};
    if (left_us >= idle_us) return {idle_us / 1000000, 0};
    return {static_cast<time_t>(left_us / 1000000), static_cast<long>(left_us % 1000000) * 1000};
}

void doit_read_bots() {
    for (aBot* bot = botlist; bot != nullptr; bot = bot->next) {
        current = bot;
        parse_dcc_input();
        if (bot->sock != -1) parse_server_input();
        bot_read_pipe(bot);
        if (bot->connect == CN_ONLINE) {
            update_auths();
            if (get_int_varc(nullptr, VAR_NOIDLE) && now - bot->lastping > NOIDLE_INTERVAL) {
                to_server("PRIVMSG * :0");
                bot->lastping = now;
            }
        }
    }
}

void drain_bots() {
    for (aBot* bot = botlist; bot != nullptr; bot = bot->next) {
        current = bot;
        flush_bot_modes();
        server_drain(bot);
    }
}

void doit_reap_bots() {
    for (;;) {
        aBot* bot = botlist;
        while (bot != nullptr && bot->connect != CN_BOTDIE) bot = bot->next;
        if (bot == nullptr) return;
        current = bot;
        // signoff frees the bot with the texts it was marked with.
        char from[MSGBUF];
        char reason[MSGBUF];
        stringcpy(from, bot->from);
        stringcpy(reason, bot->signoff);
        signoff(bot->from != nullptr ? from : nullptr, bot->signoff != nullptr ? reason : nullptr);
    }
}

void doit_uptime() {
    if (uptimesock != -1 && fd_isset(uptimesock, &read_fds)) read_uptime_answer();
    if (uptimelast < now) {
        uptimelast = now + UPTIME_INTERVAL;
        send_uptime();
    }
}

namespace {

// The real time; its seconds are the loop's `now`, its rest places the end
// of the wait at the start of a second.
struct timespec loop_clock() {
    struct timespec ts {};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return ts;
}

}  // namespace

void doit_pass() {
    handle_signals();
    now = loop_clock().tv_sec;
    if (runtime != 0 && runtime < now) {
        kill_all_bots(nullptr);
        exit_process(0);
    }
    link_open_listener();
    reset_botstate();
    drain_bots();
    time_t due = 0;
    int hisock = doit_fill_sets(&due);
    struct timespec ts = doit_timeout(due, loop_clock());
    if (link_pending_input()) ts = {0, 0};  // a link line may wait in its buffer
    int r = fd_wait(hisock, &read_fds, &write_fds, &ts, wait_mask_ready ? &wait_mask : nullptr);
    if (r < 0 && errno == EINTR) {
        handle_signals();
        return;
    }
    now = loop_clock().tv_sec;
    parse_link_input();
    doit_read_bots();
    drain_bots();
    doit_reap_bots();
    doit_uptime();
    if (killsocks != nullptr) killsock(-1);
}

void doit() {
    doit_startup();
    // From here on a recorded signal is taken only during the wait, which
    // it ends at once; the loop then acts on it between two steps.
    sigset_t block = recorded_set();
    ::sigprocmask(SIG_BLOCK, &block, nullptr);
    for (;;) doit_pass();
}

}  // namespace vorn
