// Global process state: one instance of each for the whole process.
//
// `now` is the clock of every decision; only the main loop and the signal
// path write it (tests set it). `current` names the bot on whose behalf code
// runs; code that works on another bot uses BotSwitch.
#pragma once

#include <sys/stat.h>

#include <csignal>
#include <ctime>

#include "structs.h"

struct ssl_ctx_st;  // OpenSSL's SSL_CTX, opaque here

namespace vorn {

struct aTlsSock;  // net/tls.h

// ---------------------------------------------------------------- start-up values
// The values other than zero, null and -1 that start-up and
// reset_process_state() give the globals below.
inline constexpr const char* DEFAULT_CONFIGFILE = "./vorn.set";  // without -f
inline constexpr const char* LEVELFILE = "./vorn.levels";        // the command levels file
inline constexpr aWillWont START_WILL = {1, 1, 1, 0, 0, 0};      // seen, shellcmd, signals set
inline constexpr int DEFAULT_UPTIMEPORT = 9969;                  // the uptime server's port
inline constexpr int KILLSOCK_LIMIT = 10;                        // start of killsock_limit

// ---------------------------------------------------------------- bots
inline aBot* botlist = nullptr;  // head of the bot list; new bots go first
inline aBot* current = nullptr;  // the bot on whose behalf code runs
inline aBot* backup = nullptr;   // saved `current` while working on another bot

// ---------------------------------------------------------------- time
inline time_t now = 0;     // time of the current pass, in seconds
inline time_t uptime = 0;  // process start time

// ---------------------------------------------------------------- loop
inline aFdSet read_fds;                 // read set of the last wait
inline aFdSet write_fds;                // write set of the last wait
inline int short_tv = 0;                // TV_* bits: something waits, wake within a second
inline int cfg_last_server = -1;        // ident of the last SERVER line's server (SENDQ)
inline int batch_depth = 0;             // open ModeBatchScopes: modes and kicks wait for the end
inline aKillSock* killsocks = nullptr;  // sockets in lingering close
inline int incident_ident = 1;          // the id of the next wave incident
inline int killsock_limit = KILLSOCK_LIMIT;  // seconds the final lingering-close wait may last

// ---------------------------------------------------------------- TLS
inline ssl_ctx_st* tls_ctx = nullptr;       // client context of every TLS server (SSL_CTX_free)
inline char tls_cafile[FILEBUF] = {};       // TLSCAFILE; empty = the system trust store
inline ssl_ctx_st* tls_link_ctx = nullptr;  // context of every link-network TLS connection
inline char tls_linkcert[FILEBUF] = {};     // LINKCERT; empty = none
inline aTlsSock* tls_socks[FD_LIMIT] = {};  // TLS connection of a link socket, by descriptor
inline double killsock_deadline = 0;        // end of that wait (monotonic); 0 while none runs

// ---------------------------------------------------------------- servers, users
inline aServer* serverBASE = nullptr;  // the global server list
inline int serverSIZE = 0;             // slots in serverBASE
inline int serverident = 1;            // next server ident
inline int userident = 1;              // next userlist record ident
// The entry of the global server list with this ident, or null.
inline aServer* find_server(int ident) { return findstruct(serverBASE, serverSIZE, ident); }

// ---------------------------------------------------------------- login throttle
inline aThrottle throttle_table[THROTTLE_MAX] = {};  // failed logins by address
inline time_t throttle_second = 0;                   // the second the password-check budget counts
inline int throttle_spent = 0;                       // password checks started in that second
inline unsigned long throttle_seq = 0;  // the next entry's place in the order of making

// ---------------------------------------------------------------- the line being handled
inline aUser* CurrentUser = nullptr;    // userlist record of the sender
inline aUser* CurrentShit = nullptr;    // shitlist record of the sender
inline char CurrentNick[NAMEBUF] = {};  // nick of the sender
inline aChan* CurrentChan = nullptr;    // channel of the line
inline char msg_copy[SOCKBUF] = {};     // the line of the current dispatch, uncut (on_msg)
// The sender's services account while its line is handled (the account tag,
// an extended JOIN; parseline and parse_join set it), null when none.
inline const char* CurrentAccount = nullptr;
inline const char* CurrentTagFrom = nullptr;  // the sender that account is of

// ---------------------------------------------------------------- reply routing
inline int need_dcc = 0;           // the running command wants DCC-only output
inline int shell_cmd = 0;          // 1 while the hang-up command file runs
inline int telnet_cmd = 0;         // 1 while a line from a telnet login is handled
inline char* shellmask = nullptr;  // pseudo sender of the command file (owned)

// ---------------------------------------------------------------- process switches
inline aWillWont will = START_WILL;  // process switches (configuration file)
inline int sigmaster = 0;            // count of signal-master bots
inline time_t lastsave = 0;          // last save of the levels file

// ---------------------------------------------------------------- process control
inline char executable[FILEBUF] = {};  // program path from argv[0]
inline struct stat vornbin = {};       // its status at start, times zeroed
inline char configfile[FILEBUF] = {};  // configuration file path
inline char debugfile[FILEBUF] = {};   // debug output file (-o)
inline int respawn = 0;                // crash restarts so far
inline time_t runtime = 0;             // stop time (-r); 0 = for ever
inline int dodebug = 0;                // debug mode (-d)
inline int do_fork = 1;                // detach into the background
inline int do_exec = 0;                // re-execute on the way out
inline int debug_on_exit = 0;          // write the dump on the way out (-X)
inline int makecore = 0;               // leave SIGSEGV to the system (-c)

// Signals recorded by their handlers, acted on by the loop.
inline volatile sig_atomic_t pending_signals = 0;

// ---------------------------------------------------------------- uptime report
inline int uptimesock = -1;                  // the UDP socket
inline sockaddr_union uptime_so = {};        // destination address
inline char* uptimehost = nullptr;           // uptime server host (owned)
inline int uptimeport = DEFAULT_UPTIMEPORT;  // uptime server port
inline unsigned int uptimecookie = 0;        // cookie of the last report
inline int uptimecount = 0;                  // reports built so far
inline time_t uptimelast = 0;                // next scheduled report
inline PackUp upPack = {};                   // report header

// ---------------------------------------------------------------- link network
inline int linksock = -1;                  // link listener
inline int linkport = -1;                  // link port; -1 or 0 for none
inline int linktls = 0;                    // the link port is TLS ("+" before its number)
inline aBotLink* botlinkBASE = nullptr;    // link table
inline int botlinkSIZE = -1;               // its slots (-1 until the first record)
inline int botlinkident = 1;               // next link record ident
inline aLinkConf* linkconfBASE = nullptr;  // configured peers
inline int linkconfSIZE = 0;               // their slots
inline char* my_entity = nullptr;          // this process's entity name (owned)
inline char* my_pass = nullptr;            // password this process presents (owned)
inline time_t last_autolink = 0;           // last automatic-linking round
inline long LE_bytes = 0;           // bytes written to the link event log since it was opened
inline int LE = -1;                 // link event log descriptor
inline char* PUnick = nullptr;      // nick of a registering pipe user (owned)
inline int link_cmd_link = 0;       // ident of the connection whose $CMD runs now, or 0
inline int PUnick_owner = 0;        // ident of the link record that sent it, or 0
inline aBot* PUnick_bot = nullptr;  // once that record is a pipe user: its bot
inline int secret_read_sock = -1;   // the next line read on it is logged hidden

// ---------------------------------------------------------------- configuration and userlist files
// Reading state, valid while the configuration or a userlist file is read.
inline aChan* cfgChan = nullptr;  // channel the channel-scoped lines apply to
inline int cfgUser = 0;           // ident of the userlist record being filled

// ---------------------------------------------------------------- help
// Help search state, valid during one help-file scan.
inline char* dh_rest = nullptr;  // topic searched for
inline char* dh_from = nullptr;  // who asked
inline int dh_j = 0;             // non-zero once the topic's header was found
inline int dh_i = 0;             // number of topic lines sent

// ---------------------------------------------------------------- debug log
inline int debug_fd = -1;  // debug log descriptor

// ---------------------------------------------------------------- matching, random lines
inline int nummatch = 0;       // positions consumed by the last matches()
inline int r_ct = 0;           // random-line counter
inline char* r_str = nullptr;  // the chosen random line (owned)

// ---------------------------------------------------------------- tracked allocator
inline void* mallocdoer = nullptr;  // who asks for the next block; every allocation clears it
inline aMEA* mrrec = nullptr;       // head of the entry blocks; outlives every block, never reset

// Saves `current` and makes `bot` current; restores it at scope exit.
class BotSwitch {
public:
    explicit BotSwitch(aBot* bot) : saved_(current) {
        backup = current;
        current = bot;
    }
    BotSwitch(const BotSwitch&) = delete;
    BotSwitch& operator=(const BotSwitch&) = delete;
    ~BotSwitch() { current = saved_; }

private:
    aBot* saved_;
};

}  // namespace vorn
